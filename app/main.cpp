// Velodrop: one running instance a user session. The first start shows the main window (or,
// with --headless, runs the list without any) and serves the application's interface on the
// session bus; a later start hands its addresses to it and ends. The remote endpoint serves
// aria2's JSON-RPC over the same list when it is enabled.
#include "BrowserHost.h"
#include "DesktopShell.h"
#include "DownloadList.h"
#include "Downloaddemo_U.h"
#include "HandOver.h"
#include "Headless.h"
#include "ListFile.h"
#include "RpcServer.h"
#include "RpcSettings.h"
#include "inifile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QLocale>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

// The secret given on the command line is not left for other users to read in the process
// list: its bytes are overwritten once it has been read.
void HideSecretArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* value = nullptr;
        if (std::strcmp(argv[i], "--rpc-secret") == 0 && i + 1 < argc)
            value = argv[i + 1];
        else if (std::strncmp(argv[i], "--rpc-secret=", 13) == 0)
            value = argv[i] + 13;
        if (value)
            std::memset(value, 'x', std::strlen(value));
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool headless = std::any_of(argv + 1, argv + argc, [](const char* a) {
        return std::strcmp(a, "--headless") == 0 || std::strcmp(a, "--print-secret") == 0 ||
               std::strcmp(a, "--install-browser-host") == 0;
    });
    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv); // no display is needed
    } else {
        QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setDesktopFileName(QLatin1String(kApplicationId));
    }
    QCoreApplication::setApplicationName(QStringLiteral("Velodrop"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELODROP_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarsel inc."));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A fast download manager. With a Velodrop running already, the "
                       "addresses are handed to it."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("Addresses to download."),
                                 QStringLiteral("[URL...]"));
    const QCommandLineOption lang(QStringLiteral("lang"),
                                  QStringLiteral("The windows' language: ru or en; without it, "
                                                 "Language in [Settings] of Options.ini, else "
                                                 "the locale's."),
                                  QStringLiteral("language"));
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QStringLiteral("Runs the list of downloads without windows (for a server); SIGTERM "
                       "ends it as a close does."));
    const QCommandLineOption printSecret(
        QStringLiteral("print-secret"),
        QStringLiteral("Prints the secret of the remote endpoint (made on the first start) "
                       "and ends."));
    const QCommandLineOption enableRpc(
        QStringLiteral("enable-rpc"),
        QStringLiteral("Serves aria2's JSON-RPC at /jsonrpc (HTTP POST and WebSocket)."));
    const QCommandLineOption rpcPort(QStringLiteral("rpc-listen-port"),
                                     QStringLiteral("The endpoint's port (default 6800)."),
                                     QStringLiteral("port"));
    const QCommandLineOption rpcSecret(
        QStringLiteral("rpc-secret"),
        QStringLiteral("The endpoint's secret, instead of the one in Options.ini."),
        QStringLiteral("token"));
    const QCommandLineOption rpcAll(
        QStringLiteral("rpc-listen-all"),
        QStringLiteral("Serves every address of the machine, not only loopback; over TLS only."));
    const QCommandLineOption rpcOrigin(
        QStringLiteral("rpc-allow-origin"),
        QStringLiteral("A web page's origin that may call the endpoint (repeatable)."),
        QStringLiteral("origin"));
    const QCommandLineOption rpcCertificate(QStringLiteral("rpc-certificate"),
                                            QStringLiteral("The endpoint's TLS certificate (PEM)."),
                                            QStringLiteral("file"));
    const QCommandLineOption rpcKey(QStringLiteral("rpc-private-key"),
                                    QStringLiteral("The key of that certificate (PEM)."),
                                    QStringLiteral("file"));
    const QCommandLineOption installHost(
        QStringLiteral("install-browser-host"),
        QStringLiteral("Writes the browsers' manifests of velodrop-host for this user (Firefox, "
                       "Chromium, Chrome) and ends."));
    parser.addOptions({lang, headlessOption, printSecret, installHost, enableRpc, rpcPort,
                       rpcSecret, rpcAll, rpcOrigin, rpcCertificate, rpcKey});
    parser.process(*app);
    HideSecretArgument(argc, argv);
    const QStringList urls = parser.positionalArguments();

    if (parser.isSet(installHost)) {
        // Beside this program once installed; in a build tree, where the build puts it.
        const QDir here(QCoreApplication::applicationDirPath());
        QString host = here.filePath(QStringLiteral("velodrop-host"));
        if (!QFileInfo::exists(host))
            host = QDir::cleanPath(
                here.filePath(QStringLiteral("../tools/velodrop-host/velodrop-host")));
        QStringList written;
        QString why;
        if (!QFileInfo(host).isExecutable() ||
            !InstallBrowserHost(QDir::homePath(), host, &written, &why)) {
            std::fprintf(stderr, "velodrop: %s\n",
                         (why.isEmpty() ? QStringLiteral("no velodrop-host beside velodrop") : why)
                             .toLocal8Bit()
                             .constData());
            return 1;
        }
        for (const QString& path : written)
            std::printf("%s\n", path.toLocal8Bit().constData());
        return 0;
    }

    const QString settingsFile = DefaultSettingsFile();
    TRpcSettings rpc = ReadRpcSettings(settingsFile);
    if (parser.isSet(printSecret)) {
        QString why;
        if (!MakeRpcSecret(settingsFile, rpc, &why)) {
            std::fprintf(stderr, "velodrop: %s\n", why.toLocal8Bit().constData());
            return 1;
        }
        std::printf("%s\n", rpc.Secret.toUtf8().constData());
        return 0;
    }
    rpc.Enabled = rpc.Enabled || parser.isSet(enableRpc);
    if (parser.isSet(rpcPort)) {
        bool ok = false;
        const int port = parser.value(rpcPort).toInt(&ok);
        if (!ok || port < 0 || port > 65535) {
            std::fprintf(stderr, "velodrop: --rpc-listen-port takes a port from 1 to 65535 "
                                 "(0: any free one)\n");
            return 2;
        }
        rpc.Port = uint16_t(port);
    }
    if (parser.isSet(rpcSecret)) {
        rpc.Secret = parser.value(rpcSecret);
        if (rpc.Secret.isEmpty()) {
            std::fprintf(stderr, "velodrop: --rpc-secret takes a secret that is not empty\n");
            return 2;
        }
    }
    rpc.ListenAll = rpc.ListenAll || parser.isSet(rpcAll);
    rpc.AllowOrigins += parser.values(rpcOrigin);
    if (parser.isSet(rpcCertificate))
        rpc.Certificate = parser.value(rpcCertificate);
    if (parser.isSet(rpcKey))
        rpc.PrivateKey = parser.value(rpcKey);
    if (rpc.Enabled) {
        if (QString why; !MakeRpcSecret(settingsFile, rpc, &why))
            std::fprintf(stderr, "velodrop: the endpoint's secret is not kept: %s\n",
                         why.toLocal8Bit().constData());
        if (const QString why = RpcSettingsRefusal(rpc); !why.isEmpty()) {
            std::fprintf(stderr, "velodrop: the remote endpoint is not opened: %s\n",
                         why.toLocal8Bit().constData());
            return 2;
        }
    }

    // SIGTERM and SIGINT end the program as a close does: settings and list are written.
    // Caught from the start: a signal that comes as soon as the bus name is taken counts.
    std::function<void()> terminate;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, app.get());
        QObject::connect(notifier, &QSocketNotifier::activated, app.get(), [&terminate] {
            char byte;
            [[maybe_unused]] const ssize_t n = read(gSignalPipe[0], &byte, 1);
            if (terminate)
                terminate(); // the loop runs only once it is there
        });
        struct sigaction action = {};
        action.sa_handler = OnTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART; // the handler only writes a byte for the loop
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    // The first of the session serves; the object is ready before the name is taken, and its
    // calls wait in the bus until the event loop runs.
    TApplicationService service;
    if (!ServeApplication(&service)) {
        switch (HandOverToRunning(urls)) {
        case THandOver::Delivered:
            return 0;
        case THandOver::Failed:
            std::fprintf(stderr, "velodrop: the running Velodrop does not answer on the "
                                 "session bus\n");
            return 1;
        case THandOver::NoOwner: // it has just ended: this one serves in its place, or runs alone
            ServeApplication(&service);
            break;
        case THandOver::NoBus: // no session bus: this one runs alone
            break;
        }
    }

    QString listFile =
        ListFileFor(settingsFile, QCoreApplication::applicationDirPath(),
                    QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    // Without a bus a second Velodrop is not handed over to the first: it keeps no list
    // rather than write the one the first keeps.
    const TListLock listLock(listFile);
    QString listRefused;
    if (!listLock.Held()) {
        listRefused = QStringLiteral("The list %1 is not kept by this Velodrop: %2.")
                          .arg(QDir::toNativeSeparators(listFile), listLock.Why());
        std::fprintf(stderr, "velodrop: %s\n", listRefused.toLocal8Bit().constData());
        listFile.clear();
    }
    if (headless) {
        THeadless shell(settingsFile, listFile, rpc.Folders);
        terminate = [] { QCoreApplication::quit(); };
        service.OnOpen = [&](const QStringList& handed) { shell.Open(handed); };
        service.OnAddDownload = [&](const QJsonObject& d) {
            return AddBrowserDownload(*shell.List, d);
        };
        std::unique_ptr<TRpcServer> endpoint;
        if (rpc.Enabled) {
            endpoint = std::make_unique<TRpcServer>(*shell.List, rpc);
            endpoint->OnShutdown = [] { QCoreApplication::quit(); };
            if (QString why; !endpoint->Listen(&why)) {
                std::fprintf(stderr, "velodrop: %s\n", why.toLocal8Bit().constData());
                return 1;
            }
        }
        if (!urls.isEmpty())
            shell.Open(urls);
        const int code = app->exec();
        terminate = nullptr;
        return code;
    }

    QString language = parser.isSet(lang) ? parser.value(lang)
                                          : TIniFile(settingsFile)
                                                .ReadString(QStringLiteral("Settings"),
                                                            QStringLiteral("Language"), QString());
    if (language.trimmed().isEmpty())
        language = DefaultLanguage(QLocale::system());
    if (!UseLanguage(language.trimmed().toLower()))
        std::fprintf(stderr, "velodrop: no %s texts; the Russian ones are shown\n",
                     language.toLocal8Bit().constData());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velodrop/velodrop.svg")));
    TDesktopShell desktop(QString(), listFile, rpc.Folders);
    if (!listRefused.isEmpty())
        desktop.Form1->ShowProblem(listRefused);
    terminate = [&desktop] { desktop.Terminate(); };
    service.OnOpen = [&](const QStringList& handed) { desktop.Open(handed); };
    service.OnActivate = [&] { desktop.Activate(); };
    service.OnAddDownload = [&](const QJsonObject& d) {
        if (d.value(QStringLiteral("ask")).toBool()) {
            // The user chooses where it goes: the window opens from the event loop, the
            // browser's call is answered now.
            TEntryOptions options;
            if (QString why = BrowserDownloadOptions(d, &options); !why.isEmpty())
                return why;
            if (QString why = AddressRefusal(d.value(QStringLiteral("url")).toString());
                !why.isEmpty())
                return why;
            const QStringList url{d.value(QStringLiteral("url")).toString().trimmed()};
            QTimer::singleShot(0, &desktop.Context(),
                               [&desktop, url, options] { desktop.ShowAdd(url, &options); });
            return QString();
        }
        const QString why = AddBrowserDownload(*desktop.List, d);
        if (why.isEmpty())
            desktop.ShowDownloads();
        return why;
    };
    std::unique_ptr<TRpcServer> endpoint;
    const auto serve = [&](const TRpcSettings& settings) {
        endpoint.reset();
        if (!settings.Enabled)
            return;
        if (const QString why = RpcSettingsRefusal(settings); !why.isEmpty()) {
            desktop.Form1->ShowProblem(why);
            return;
        }
        endpoint = std::make_unique<TRpcServer>(*desktop.List, settings);
        endpoint->OnShutdown = [&desktop] { desktop.Quit(); };
        if (QString why; !endpoint->Listen(&why)) {
            std::fprintf(stderr, "velodrop: %s\n", why.toLocal8Bit().constData());
            desktop.Form1->ShowProblem(why);
            endpoint.reset();
        }
    };
    serve(rpc);
    // The window's settings of the endpoint take effect at once; every address and its TLS
    // stay as the command line or the file gave them.
    desktop.NewRpcSecret = [] { return NewRpcSecret(); };
    desktop.OnRemoteSettingsSaved = [&] {
        TRpcSettings now = ReadRpcSettings(settingsFile);
        now.ListenAll = rpc.ListenAll;
        now.Certificate = rpc.Certificate;
        now.PrivateKey = rpc.PrivateKey;
        serve(now);
    };

    desktop.Form1->show();
    if (!urls.isEmpty())
        desktop.Open(urls);
    const int code = app->exec();
    endpoint.reset(); // before the list it serves
    terminate = nullptr;
    return code;
}
