#include "ChecksumFiles.h"
#include "Downloader.h"
#include "ExitCodes.h"
#include "MetalinkDownloads.h"
#include "Metalinks.h"
#include "Options.h"
#include "OutputFile.h"
#include "ProgressLine.h"
#include "wininet.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

std::atomic<bool> gInterrupted{false};
std::atomic<int> gInterruptSignal{0};

namespace {

void OnSignal(int signal) {
    gInterruptSignal = signal;
    gInterrupted = true;
}

} // namespace

int main(int argc, char** argv) {
    // Qt's own event dispatcher wakes its loop once for a burst of posted events; the GLib one
    // writes its wake-up descriptor for every event, several times a download step.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velodrop-get"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.3.0.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Downloads each URL into a folder, several at once, resuming a partial "
                       "file.\n\n") +
        QString::fromLatin1(ExitCodeHelp()));
    parser.addPositionalArgument(QStringLiteral("URL"),
                                 QStringLiteral("what to download; a Metalink document "
                                                "(NAME.meta4, an address or a file, or an "
                                                "answer as application/metalink4+xml) stands "
                                                "for the files it describes"),
                                 QStringLiteral("URL..."));
    const TOptionSet set;
    parser.addOptions(set.All());
    const auto fail = [](int code, const QString& why) {
        std::fprintf(stderr, "velodrop-get: %s\n", ForTerminal(why).toLocal8Bit().constData());
        return code;
    };
    // A wrong command line is a usage error (2), as the exit codes say; help and the version
    // go to standard output.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(ecUsage, parser.errorText() + QStringLiteral(" (see --help)"));
    if (parser.isSet(set.Help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ecSaved;
    }
    if (parser.isSet(set.Version)) {
        std::printf("velodrop-get %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return ecSaved;
    }

    TOptions o;
    const QString wrong = ReadOptions(parser, set, &o);
    if (!wrong.isEmpty())
        return fail(ecUsage, wrong);
    const QString folder = MakeFolder(o.Folder);
    if (!folder.isEmpty())
        return fail(ecLocalFile, folder);
    SetCertificateAuthorities(o.CaFile, o.CaPath);
    TTransferLimits limits;
    limits.ConnectTimeoutMs = o.ConnectTimeoutMs;
    limits.MaxTimeMs = o.MaxTimeMs;
    limits.MaxReceiveSpeed = o.LimitRate;
    limits.MaxRedirects = o.MaxRedirects;
    limits.MaxPiecesAhead = o.MaxPiecesAhead;
    limits.IpVersion = o.IpVersion;
    limits.Cookies = !o.LoadCookies.isEmpty() || !o.SaveCookies.isEmpty();
    limits.CookieFile = o.LoadCookies;
    limits.Compressed = o.Compressed;
    limits.LocalFiles = true; // as curl: the user's own command line may name a local file
    limits.UseNetrc = o.UseNetrc;
    limits.NetrcFile = o.NetrcFile;
    limits.LowSpeedBytes = o.SpeedLimit;
    limits.LowSpeedSeconds = (o.TimeOut + 999) / 1000;
    SetTransferLimits(limits);
    if (o.Insecure)
        std::fprintf(stderr, "velodrop-get: --insecure: server certificates are not checked\n");

    // Without SA_RESTART: an open or a write that blocks (a FIFO without a reader, or one
    // that never reads) returns at the signal instead of going on waiting.
    struct sigaction interrupt = {};
    interrupt.sa_handler = OnSignal;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &interrupt, nullptr);
    SetOutputInterruptFlag(&gInterrupted);
    // A reader that went away (-o - into a closed pipe) is a failed write, said and counted
    // as a local one, not a death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    // The checksum file holds before any download begins.
    if (!o.ChecksumFile.isEmpty()) {
        int code = ecGeneric;
        QString why;
        o.Checksums = LoadChecksumFile(o, &code, &why);
        if (!o.Checksums)
            return fail(code, why);
    }
    // A Metalink stands for the files it describes.
    std::vector<std::pair<QString, TEntryOptions>> metalinked;
    if (std::any_of(o.Urls.begin(), o.Urls.end(), IsMetalinkName)) {
        int code = ecGeneric;
        QString why;
        if (!ExpandMetalinks(&o, &metalinked, &code, &why))
            return fail(code, why);
    }
    TProgressLine line(stderr, o.Quiet);
    TDownloader downloader(o, line, std::move(metalinked));
    int code = downloader.Run();
    QString why;
    if (!o.SaveCookies.isEmpty() && !SaveCookies(o.SaveCookies, &why)) {
        line.Say(QStringLiteral("velodrop-get: ") + why); // the old jar stays as it was
        code = std::max<int>(code, ecLocalFile);
    }
    return code;
}
