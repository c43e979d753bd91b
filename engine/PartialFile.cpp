#include "PartialFile.h"

#include "FileNames.h"
#include "filemark.h"

#include <QUrl>

#include <cerrno>

namespace {

const QByteArray kPrefix = "velodrop";
const QByteArray kUrlKey = "url";
// Numbered names are tried this far; a folder that full is an error of its own.
constexpr int kMaxNumber = 9999;

} // namespace

QString MarkedURL(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.password().isEmpty())
        return url;
    return parsed.adjusted(QUrl::RemovePassword).toString(QUrl::FullyEncoded);
}

std::optional<TPartialMark> ReadPartialMark(const QString& path) {
    const std::optional<TFileMarkValues> values = ReadFileMark(path, kPrefix, kUrlKey);
    if (!values)
        return std::nullopt;
    const auto text = [&](const char* key) {
        const auto it = values->find(key);
        return it == values->end() ? QString() : QString::fromUtf8(it->second);
    };
    TPartialMark mark;
    mark.URL = text("url");
    mark.Validator = text("validator");
    bool ok = false;
    mark.Length = text("length").toLongLong(&ok);
    if (!ok || mark.Length < 0)
        mark.Length = -1;
    mark.ServerName = text("name");
    mark.Restart = text("restart") == QLatin1String("1");
    return mark;
}

bool WritePartialMark(const TFileStream& file, const TPartialMark& mark, int* error) {
    const TFileMarkValues values{
        {"url", MarkedURL(mark.URL).toUtf8()},
        {"validator", mark.Validator.toUtf8()},
        {"length", mark.Length >= 0 ? QByteArray::number(qlonglong(mark.Length)) : QByteArray()},
        {"name", mark.ServerName.toUtf8()},
        {"restart", mark.Restart ? QByteArray("1") : QByteArray()},
    };
    return WriteFileMark(file.Handle(), file.FileName(), kPrefix, values, kUrlKey, error);
}

void RemovePartialMark(const TFileStream& file) {
    RemoveFileMark(file.Handle(), file.FileName(), kPrefix);
}

QString FindPartialFile(const QString& folder, const QString& name, const QString& url,
                        TPartialMark* mark) {
    const QString wanted = MarkedURL(url);
    const auto ours = [&](const QString& candidate) {
        std::optional<TPartialMark> found = ReadPartialMark(JoinPath(folder, candidate));
        if (!found || found->URL != wanted)
            return false;
        *mark = *found;
        return true;
    };
    if (!name.isEmpty() && ours(name))
        return name;
    // A download named by its server has a name that its address does not tell.
    for (const QString& candidate : MarkedFilesIn(folder, kPrefix, kUrlKey))
        if (candidate != name && ours(candidate))
            return candidate;
    return QString();
}

QString NumberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QStringLiteral(" (%1)").arg(n);
    return dot > 0 ? name.left(dot) + number + name.mid(dot) : name + number;
}

std::unique_ptr<TFileStream> CreateTargetFile(const QString& folder, const QString& name,
                                              QString* created, int* error) {
    for (int n = 0; n <= kMaxNumber; ++n) {
        const QString candidate = n == 0 ? name : NumberedName(name, n);
        std::unique_ptr<TFileStream> file =
            TFileStream::Open(JoinPath(folder, candidate), TFileStream::fmCreateNew, error);
        if (file) {
            file->TryLock(); // nobody else can have it open yet
            *created = candidate;
            return file;
        }
        if (*error != EEXIST)
            return nullptr;
    }
    *error = EEXIST;
    return nullptr;
}
