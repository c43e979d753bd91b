#include "FileNames.h"

#include "wininet.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace {

// The longest name a Linux file system takes, in bytes.
constexpr qsizetype kMaxNameBytes = 255;
// An extension longer than this is no extension: the name is cut at its end.
constexpr qsizetype kMaxExtensionBytes = 32;

bool IsSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// A Content-Disposition value read as RFC 6266 writes it: a type, then "; name=value"
// parameters whose value is a token or a quoted string.
class TDispositionReader {
public:
    explicit TDispositionReader(const QString& text) : FText(text) {}

    // The next parameter; none at the end. A value that is not there is null.
    bool Next(QString* name, QString* value) {
        for (;;) {
            SkipSpace();
            if (FAt >= FText.size())
                return false;
            if (FText[FAt] == QLatin1Char(';')) {
                ++FAt;
                continue;
            }
            break;
        }
        const qsizetype start = FAt;
        while (FAt < FText.size() && FText[FAt] != QLatin1Char('=') &&
               FText[FAt] != QLatin1Char(';') && !IsSpace(FText[FAt]))
            ++FAt;
        *name = FText.mid(start, FAt - start).toLower();
        SkipSpace();
        *value = QString();
        if (FAt >= FText.size() || FText[FAt] != QLatin1Char('='))
            return true; // a word without a value: the type, or noise
        ++FAt;
        SkipSpace();
        *value = FAt < FText.size() && FText[FAt] == QLatin1Char('"') ? Quoted() : Token();
        return true;
    }

private:
    void SkipSpace() {
        while (FAt < FText.size() && IsSpace(FText[FAt]))
            ++FAt;
    }
    // A quoted string with its escapes undone; an unended one runs to the end.
    QString Quoted() {
        QString value = QStringLiteral("");
        for (++FAt; FAt < FText.size(); ++FAt) {
            const QChar c = FText[FAt];
            if (c == QLatin1Char('"')) {
                ++FAt;
                break;
            }
            if (c == QLatin1Char('\\') && FAt + 1 < FText.size())
                ++FAt;
            value += FText[FAt];
        }
        return value;
    }
    // Up to the next ";", without the space around it; null when nothing is there.
    QString Token() {
        const qsizetype start = FAt;
        while (FAt < FText.size() && FText[FAt] != QLatin1Char(';'))
            ++FAt;
        const QString value = FText.mid(start, FAt - start).trimmed();
        return value.isEmpty() ? QString() : value;
    }

    const QString& FText;
    qsizetype FAt = 0;
};

// An RFC 8187 value: charset'language'percent-encoded bytes, UTF-8 or ISO-8859-1. None when
// it is not one.
std::optional<QString> ExtendedValue(const QString& value) {
    const qsizetype first = value.indexOf(QLatin1Char('\''));
    const qsizetype second = first < 0 ? -1 : value.indexOf(QLatin1Char('\''), first + 1);
    if (second < 0)
        return std::nullopt;
    const QString charset = value.left(first).toLower();
    const QString encoded = value.mid(second + 1);
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const QChar c = encoded[i];
        if (c == QLatin1Char('%')) {
            bool ok = false;
            const int byte = encoded.mid(i + 1, 2).toInt(&ok, 16);
            if (!ok || i + 2 >= encoded.size())
                return std::nullopt;
            bytes += char(byte);
            i += 2;
        } else if (c.unicode() > 0x20 && c.unicode() < 0x7F) {
            bytes += char(c.unicode());
        } else {
            return std::nullopt;
        }
    }
    if (charset == QLatin1String("iso-8859-1"))
        return QString::fromLatin1(bytes);
    if (charset != QLatin1String("utf-8"))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The byte length of text in UTF-8.
qsizetype Utf8Size(const QString& text) {
    return text.toUtf8().size();
}

// The longest start of text that is at most `bytes` long in UTF-8, cut between characters.
QString CutToBytes(const QString& text, qsizetype bytes) {
    qsizetype used = 0, end = 0;
    while (end < text.size()) {
        const qsizetype step = text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const qsizetype size = Utf8Size(text.mid(end, step));
        if (used + size > bytes)
            break;
        used += size;
        end += step;
    }
    return text.left(end);
}

bool IsControl(char16_t u) {
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

} // namespace

bool IsInvisibleFormat(char16_t u) {
    return (u >= 0x200B && u <= 0x200F) || u == 0x061C || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

QString UrlPath(const QString& URL) {
    URL_COMPONENTS parts;
    if (InternetCrackUrl(URL, ICU_ESCAPE | ICU_DECODE, &parts))
        return parts.UrlPath;
    // A path that the URL parser will not decode (it holds %00) is decoded here; the control
    // characters it gives are taken out of a name like any other.
    if (parts = URL_COMPONENTS(); InternetCrackUrl(URL, ICU_ESCAPE, &parts))
        return QString::fromUtf8(QByteArray::fromPercentEncoding(parts.UrlPath.toUtf8()));
    // No URL at all ("file.txt"): the text up to its query, decoded.
    const QString path = URL.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    return QString::fromUtf8(QByteArray::fromPercentEncoding(path.toUtf8()));
}

QString UrlPathName(const QString& URL) {
    const QString path = UrlPath(URL);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString FileNameFromURL(const QString& URL) {
    const QString name = UrlPathName(URL);
    return name.isEmpty() ? QStringLiteral("index.html") : name;
}

QString FileNameFromContentDisposition(const QString& value) {
    QString plain, extended;
    bool havePlain = false, haveExtended = false;
    TDispositionReader reader(value);
    QString name, text;
    while (reader.Next(&name, &text)) {
        if (text.isNull())
            continue;
        if (name == QLatin1String("filename") && !havePlain) {
            plain = text;
            havePlain = true;
        } else if (name == QLatin1String("filename*") && !haveExtended) {
            // An extended value that does not decode is ignored, as if it were not there.
            if (const std::optional<QString> decoded = ExtendedValue(text)) {
                extended = *decoded;
                haveExtended = true;
            }
        }
    }
    if (haveExtended)
        return extended;
    return havePlain ? plain : QString();
}

QString SafeFileName(const QString& name) {
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString base;
    // Neither control characters nor the invisible ones that turn the direction of text or
    // hide in it: "report<RLO>txt.exe" must not read as "reportexe.txt".
    for (QChar c : name.mid(cut + 1))
        if (!IsControl(c.unicode()) && !IsInvisibleFormat(c.unicode()))
            base += c;
    base = base.trimmed();
    if (base == QLatin1String(".") || base == QLatin1String(".."))
        return QString();
    // A name from outside never makes a hidden file (".bashrc", or a mark's own file).
    if (base.startsWith(QLatin1Char('.')))
        base[0] = QLatin1Char('_');
    return FitFileName(base);
}

QString FitFileName(const QString& name, qsizetype room) {
    const qsizetype most = kMaxNameBytes - room;
    if (Utf8Size(name) <= most)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    if (extension.isEmpty() || Utf8Size(extension) > kMaxExtensionBytes)
        return CutToBytes(name, most);
    return CutToBytes(name.left(dot), most - Utf8Size(extension)) + extension;
}

QString JoinPath(const QString& folder, const QString& name) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString NameInPath(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
