/*
 * Splits the given addresses into plain ones and Metalink documents, and turns each document into
 * the downloads it describes. The first document that fails ends the work with a code and a
 * reason.
 */
#include "Metalinks.h"

#include "ExitCodes.h"
#include "Metalink.h"
#include "MetalinkDownloads.h"
#include "Request.h"

#include <QFile>
#include <QTemporaryDir>

bool ExpandMetalinks(TOptions* o, std::vector<std::pair<QString, TEntryOptions>>* files, int* code,
                     QString* why) {
    QStringList plain;
    for (const QString& given : o->Urls) {
        if (!IsMetalinkName(given)) {
            plain << given;
            continue;
        }
        // Lives for one pass of the loop, so a fetched document is gone after it and must be read
        // whole before then.
        QTemporaryDir folder;
        const QString path = FetchForRun(*o, given, folder.filePath("metalink"), code, why);
        if (path.isEmpty())
            return false;
        QFile file(path);
        // The size is checked before readAll takes the whole document into memory.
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
        // Credentials and header lines go to the document's own origin, no other.
        for (auto& download :
             MetalinkDownloads(std::move(described), IsAddress(given) ? given : QString()))
            files->push_back(std::move(download));
    }
    // Replaced only when every document was read; after a failure the options still hold the
    // addresses as given, though files may already have entries.
    o->Urls = plain;
    return true;
}
