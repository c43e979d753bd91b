/*
 * Turns a Metalink 4 XML document into a list of files in one forward pass. ParseMetalink checks
 * the root element and hands each file element to ReadFile, which hands a pieces element to
 * ReadPieces. All three move the same stream reader, and each must consume the whole element it
 * was given, or the caller's loop would go on inside it. Unusable values are dropped singly, while
 * an XML error met on the way fails the whole document.
 */
#include "Metalink.h"

#include "FileNames.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace {

const QString kNamespace = QStringLiteral("urn:ietf:params:xml:ns:metalink");
// Bounds for a document from anywhere.
constexpr size_t kMostFiles = 10000;
constexpr size_t kMostUrls = 1000;
// Unlike the limits above, which drop only the surplus, exceeding this one drops the whole list of
// pieces.
constexpr size_t kMostPieces = 1 << 20;

// The digest algorithms checked here, by their IANA names as Metalink gives them.
QString Algorithm(const QString& type) {
    const QString t = type.trimmed().toLower();
    return t == QLatin1String("sha-256") || t == QLatin1String("sha-512") ? t : QString();
}

size_t DigestBytes(const QString& algorithm) {
    return algorithm == QLatin1String("sha-512") ? 64 : 32;
}

// The bytes of a hexadecimal digest of that algorithm; empty for anything else.
QByteArray HexDigest(const QString& text, const QString& algorithm) {
    const QString hex = text.trimmed();
    if (size_t(hex.size()) != 2 * DigestBytes(algorithm))
        return QByteArray();
    // fromHex skips characters that are not hexadecimal digits, so without this check a text of
    // the right length could still give a digest that is too short.
    for (QChar c : hex)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))))
            return QByteArray();
    return QByteArray::fromHex(hex.toLatin1());
}

bool IsWebAddress(const QString& url) {
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

void ReadPieces(QXmlStreamReader& xml, TMetalinkFile* file) {
    const QString algorithm = Algorithm(xml.attributes().value(QLatin1String("type")).toString());
    bool ok = false;
    const qulonglong length = xml.attributes().value(QLatin1String("length")).toULongLong(&ok);
    std::vector<QByteArray> pieces;
    // Once false this stays false, but the loop still reads every child, to leave the reader at
    // the end of the element.
    bool whole = !algorithm.isEmpty() && ok && length > 0;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("hash") && xml.namespaceUri() == kNamespace) {
            const QByteArray digest = HexDigest(xml.readElementText(), algorithm);
            whole = whole && !digest.isEmpty() && pieces.size() < kMostPieces;
            if (whole)
                pieces.push_back(digest);
        } else {
            xml.skipCurrentElement();
        }
    }
    // Pieces of another algorithm than checked here, or with a digest that is none, are no
    // pieces at all: the file's own digest still holds.
    if (whole && !pieces.empty() && file->PieceType.isEmpty()) {
        // Only the first usable list is kept; a later one finds PieceType set.
        file->PieceType = algorithm;
        file->PieceLength = length;
        file->Pieces = std::move(pieces);
    }
}

bool ReadFile(QXmlStreamReader& xml, TMetalinkFile* file) {
    // A name may be a path below the download's folder: only its last segment is taken,
    // made safe, so no name leaves the folder.
    const QString name = xml.attributes().value(QLatin1String("name")).toString();
    // "a/b/c.iso" gives "c.iso"; without a slash lastIndexOf is -1 and the whole name is taken. A
    // name ending in a slash comes out empty, and the file is refused at the end.
    file->Name = SafeFileName(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1));
    while (xml.readNextStartElement()) {
        if (xml.namespaceUri() != kNamespace) {
            xml.skipCurrentElement();
            continue;
        }
        // A view into the reader's data: compare it before a branch reads on.
        const auto tag = xml.name();
        if (tag == QLatin1String("size")) {
            bool ok = false;
            const qlonglong size = xml.readElementText().trimmed().toLongLong(&ok);
            file->Size = ok && size >= 0 ? size : -1;
        } else if (tag == QLatin1String("hash")) {
            const QString algorithm =
                Algorithm(xml.attributes().value(QLatin1String("type")).toString());
            const QByteArray digest = HexDigest(xml.readElementText(), algorithm);
            if (!digest.isEmpty())
                file->Hashes.emplace_back(algorithm, digest);
        } else if (tag == QLatin1String("pieces")) {
            ReadPieces(xml, file);
        } else if (tag == QLatin1String("url")) {
            TMetalinkUrl url;
            bool ok = false;
            const int priority = xml.attributes().value(QLatin1String("priority")).toInt(&ok);
            // A missing, malformed or out-of-range priority leaves the default 999999, which sorts
            // last.
            if (ok && priority >= 1 && priority <= 999999)
                url.Priority = priority;
            url.Location = xml.attributes().value(QLatin1String("location")).toString().toLower();
            // This moves the reader to the end tag, so the attributes have to be read before it.
            url.Url = xml.readElementText().trimmed();
            if (IsWebAddress(url.Url) && file->Urls.size() < kMostUrls)
                file->Urls.push_back(std::move(url));
        } else {
            xml.skipCurrentElement();
        }
    }
    // Stable, so that addresses of equal priority keep the document's order.
    std::stable_sort(
        file->Urls.begin(), file->Urls.end(),
        [](const TMetalinkUrl& a, const TMetalinkUrl& b) { return a.Priority < b.Priority; });
    // Pieces that do not cover the size said are no pieces.
    if (!file->Pieces.empty() && file->Size >= 0 &&
        (uint64_t(file->Size) + file->PieceLength - 1) / file->PieceLength != file->Pieces.size()) {
        // The count is rounded up: 2500 bytes in pieces of 1000 need (2500 + 999) / 1000 = 3
        // digests. It is compared only here because the size may follow the pieces in the
        // document.
        file->PieceType.clear();
        file->PieceLength = 0;
        file->Pieces.clear();
    }
    return !file->Name.isEmpty() && !file->Urls.empty();
}

} // namespace

bool ParseMetalink(const QByteArray& document, std::vector<TMetalinkFile>* files, QString* error) {
    files->clear();
    QXmlStreamReader xml(document);
    const auto fail = [&](const QString& why) {
        files->clear();
        if (error)
            *error = why;
        return false;
    };
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("metalink") ||
        xml.namespaceUri() != kNamespace)
        return fail(QStringLiteral("not a Metalink 4 document"));
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("file") && xml.namespaceUri() == kNamespace) {
            TMetalinkFile file;
            // ReadFile stands first in the condition because it must consume the element even when
            // the file is then left out. Names are compared as made safe, so "a/x.iso" and
            // "b/x.iso" clash and the first usable one stays.
            if (ReadFile(xml, &file) && files->size() < kMostFiles &&
                std::none_of(files->begin(), files->end(),
                             [&](const TMetalinkFile& f) { return f.Name == file.Name; }))
                files->push_back(std::move(file));
        } else {
            xml.skipCurrentElement();
        }
    }
    // The loops end alike at a closing tag and at an XML error, so only this tells a broken
    // document from a finished one.
    if (xml.hasError())
        return fail(QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString()));
    if (files->empty())
        return fail(QStringLiteral("it describes no file with an http or https address"));
    return true;
}
