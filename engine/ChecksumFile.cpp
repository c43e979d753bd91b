#include "ChecksumFile.h"

#include <QRegularExpression>

namespace {

// The algorithm of a digest of this many hexadecimal digits, among those checked.
QString AlgorithmOfLength(qsizetype digits) {
    return digits == 64    ? QStringLiteral("sha-256")
           : digits == 128 ? QStringLiteral("sha-512")
                           : QString();
}

bool IsHex(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// GNU's escaped name: "\\" for a backslash, "\n" for a line break, "\r" for a return.
QByteArray Unescaped(QByteArrayView name) {
    QByteArray plain;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) {
            const char next = name[++i];
            plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            plain += name[i];
        }
    }
    return plain;
}

// The last path segment of a listed name.
QString BaseName(const QString& name) {
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

bool TChecksumFile::Parse(const QByteArray& text, QString* error) {
    FByName.clear();
    static const QRegularExpression kBsd(
        QStringLiteral("^(SHA256|SHA512) ?\\((.+)\\) ?= ?([0-9A-Fa-f]+)$"));
    qsizetype number = 0;
    for (const QByteArray& whole : text.split('\n')) {
        QByteArrayView line(whole);
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        QString name;
        QString algorithm;
        QByteArray hex;
        if (const QRegularExpressionMatch bsd = kBsd.match(QString::fromUtf8(line));
            bsd.hasMatch()) {
            algorithm = bsd.captured(1) == QLatin1String("SHA256") ? QStringLiteral("sha-256")
                                                                   : QStringLiteral("sha-512");
            name = bsd.captured(2);
            hex = bsd.captured(3).toLatin1();
            if (AlgorithmOfLength(hex.size()) != algorithm)
                continue; // a digest of another length is no such digest
        } else {
            // GNU: an optional "\" (the name is escaped), the digest, a space, then " " or "*"
            // (text or binary mode) and the name.
            const bool escaped = line.startsWith('\\');
            const QByteArrayView rest = escaped ? line.sliced(1) : line;
            const qsizetype space = rest.indexOf(' ');
            if (space <= 0 || space + 2 > rest.size() || !IsHex(rest.first(space)) ||
                (rest[space + 1] != ' ' && rest[space + 1] != '*')) {
                if (error)
                    *error = QStringLiteral("line %1 is no checksum line").arg(number);
                FByName.clear();
                return false;
            }
            algorithm = AlgorithmOfLength(space);
            if (algorithm.isEmpty())
                continue; // MD5, SHA-1 and the like: not checked
            hex = rest.first(space).toByteArray();
            const QByteArrayView listed = rest.sliced(space + 2);
            name = QString::fromUtf8(escaped ? Unescaped(listed) : listed.toByteArray());
        }
        if (name.isEmpty())
            continue;
        const QByteArray value = QByteArray::fromHex(hex);
        // Two files of one name in two folders with two digests: that name matches neither,
        // and a file of it fails its check rather than pass on the wrong line.
        for (const QString& key : {name, BaseName(name)}) {
            TDigestList& digests = FByName[key];
            if (std::none_of(digests.begin(), digests.end(), [&](const auto& d) {
                    return d.first == algorithm && d.second == value;
                }))
                digests.emplace_back(algorithm, value);
        }
    }
    if (FByName.isEmpty()) {
        if (error)
            *error = QStringLiteral("it lists no SHA-256 or SHA-512 digest");
        return false;
    }
    return true;
}

TDigestList TChecksumFile::Of(const QString& fileName) const {
    if (const auto it = FByName.constFind(fileName); it != FByName.constEnd())
        return it.value();
    // "a (1).iso": the folder's number for a name that was taken, before the extension.
    static const QRegularExpression kNumbered(QStringLiteral("^(.*) \\(\\d+\\)(\\.[^.]*)?$"));
    if (const QRegularExpressionMatch m = kNumbered.match(fileName); m.hasMatch())
        if (const auto it = FByName.constFind(m.captured(1) + m.captured(2));
            it != FByName.constEnd())
            return it.value();
    return {};
}
