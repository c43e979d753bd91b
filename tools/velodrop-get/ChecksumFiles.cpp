/*
 * Turns the checksum file named in the options into a parsed list that its holders share and
 * cannot change. The file, and a separate signature if one is named, are fetched first; with a
 * keyring gpgv then has to accept them, and only after that is the text parsed. Each step that
 * fails ends the run of steps at once with null, an exit code and a reason.
 */
#include "ChecksumFiles.h"

#include "ExitCodes.h"
#include "Request.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// A checksum file is a list of lines: more than this is none.
constexpr qint64 kMostBytes = 16 << 20;

} // namespace

std::shared_ptr<const TChecksumFile> LoadChecksumFile(const TOptions& o, int* code, QString* why) {
    // Removed with its contents on every return; the list is parsed from text in memory and does
    // not need the files afterwards.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        *code = ecLocalFile;
        *why = QStringLiteral("no temporary folder for the checksum file");
        return nullptr;
    }
    // An empty path means failure, and FetchForRun has been given code and why to report it.
    const QString sums = FetchForRun(o, o.ChecksumFile, folder.filePath("sums"), code, why);
    if (sums.isEmpty())
        return nullptr;
    QString signature;
    if (!o.ChecksumSignature.isEmpty()) {
        signature = FetchForRun(o, o.ChecksumSignature, folder.filePath("signature"), code, why);
        if (signature.isEmpty())
            return nullptr;
    }
    QByteArray text;
    if (!o.Keyring.isEmpty()) {
        // gpgv decides, with the keyring the user trusts and no other; a clear-signed file
        // gives the text it signs, which is the only text read.
        const QString gpgv = QStandardPaths::findExecutable(QStringLiteral("gpgv"));
        if (gpgv.isEmpty()) {
            *code = ecGeneric;
            *why = QStringLiteral("gpgv is not installed: the checksum file cannot be checked");
            return nullptr;
        }
        // The files after "--": a name that begins with a dash is a name.
        QStringList arguments{QStringLiteral("--keyring"), o.Keyring};
        // Without a separate signature the file carries its own, and gpgv writes the signed text
        // to standard output. With one, gpgv expects the signature first and the signed file
        // second.
        if (signature.isEmpty())
            arguments << QStringLiteral("--output") << QStringLiteral("-") << QStringLiteral("--")
                      << sums;
        else
            arguments << QStringLiteral("--") << signature << sums;
        QProcess check;
        check.start(gpgv, arguments);
        // False when gpgv did not start as well as when it is still running after 60 seconds; both
        // count as a failed check.
        const bool ran = check.waitForFinished(60000);
        const QByteArray said = check.readAllStandardError();
        if (!ran || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
            *code = ecDigest;
            // The output ends with a line break, so the last section is empty and the one before
            // it is the last line: "a\nb\n" gives "b".
            QString first = QString::fromUtf8(said).section(QLatin1Char('\n'), -2, -2).trimmed();
            *why = QStringLiteral("%1: the signature does not hold%2")
                       .arg(o.ChecksumFile, first.isEmpty()
                                                ? QString()
                                                : QStringLiteral(" (") + first + QLatin1Char(')'));
            return nullptr;
        }
        if (signature.isEmpty())
            text = check.readAllStandardOutput();
    }
    if (text.isEmpty()) {
        QFile file(sums);
        // The size is asked only once the file is open, so isOpen below tells the two failures
        // apart.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMostBytes) {
            *code = ecLocalFile;
            *why = QStringLiteral("%1: %2").arg(o.ChecksumFile,
                                                file.isOpen() ? QStringLiteral("more than 16 MiB")
                                                              : file.errorString());
            return nullptr;
        }
        text = file.readAll();
    }
    auto list = std::make_shared<TChecksumFile>();
    QString wrong;
    if (!list->Parse(text, &wrong)) {
        *code = ecGeneric;
        *why = QStringLiteral("%1: %2").arg(o.ChecksumFile, wrong);
        return nullptr;
    }
    return list;
}
