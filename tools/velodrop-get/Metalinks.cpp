#include "Metalinks.h"

#include "ExitCodes.h"
#include "Metalink.h"
#include "Request.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

bool IsMetalink(const QString& urlOrPath) {
    const QString path = IsAddress(urlOrPath) ? QUrl(urlOrPath).path() : urlOrPath;
    return path.endsWith(QLatin1String(".meta4"), Qt::CaseInsensitive);
}

bool ExpandMetalinks(TOptions* o, std::vector<std::pair<QString, TEntryOptions>>* files, int* code,
                     QString* why) {
    QStringList plain;
    for (const QString& given : o->Urls) {
        if (!IsMetalink(given)) {
            plain << given;
            continue;
        }
        QTemporaryDir folder;
        const QString path = FetchForRun(*o, given, folder.filePath("metalink"), code, why);
        if (path.isEmpty())
            return false;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > (16 << 20)) {
            *code = ecLocalFile;
            *why = QStringLiteral("%1: %2").arg(
                given, file.isOpen() ? QStringLiteral("more than 16 MiB") : file.errorString());
            return false;
        }
        std::vector<TMetalinkFile> described;
        QString wrong;
        if (!ParseMetalink(file.readAll(), &described, &wrong)) {
            *code = ecGeneric;
            *why = QStringLiteral("%1: %2").arg(given, wrong);
            return false;
        }
        for (TMetalinkFile& f : described) {
            TEntryOptions entry;
            entry.Name = f.Name;
            // The strongest digest the document gives is the one the file must have.
            for (const auto& [algorithm, value] : f.Hashes)
                if (entry.Checksum.isEmpty() || algorithm == QLatin1String("sha-512"))
                    entry.Checksum =
                        algorithm + QLatin1Char('=') + QString::fromLatin1(value.toHex());
            entry.Mirrored = true;
            for (const TMetalinkUrl& url : f.Urls)
                entry.Mirrors << url.Url;
            const QString first = entry.Mirrors.takeFirst();
            // Credentials and header lines go to the document's own origin, no other.
            entry.SecretsFor = IsAddress(given) ? given : QString();
            files->emplace_back(first, std::move(entry));
        }
    }
    o->Urls = plain;
    return true;
}
