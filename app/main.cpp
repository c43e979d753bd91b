// Velodrop: one running instance a user session. The first start shows the main window and
// serves the application's interface on the session bus; a later start hands its addresses
// to it and ends.
#include "DesktopShell.h"
#include "Downloaddemo_U.h"
#include "HandOver.h"
#include "inifile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>
#include <QIcon>
#include <QLocale>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velodrop"));
    QApplication::setApplicationVersion(QStringLiteral(VELODROP_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Tarsel inc."));
    QApplication::setDesktopFileName(QLatin1String(kApplicationId));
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
    parser.addOption(lang);
    parser.process(app);
    const QStringList urls = parser.positionalArguments();

    // SIGTERM and SIGINT end the program as a close does: settings and list are written.
    // Caught from the start: a signal that comes as soon as the bus name is taken counts.
    TDesktopShell* shell = nullptr;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&shell] {
            char byte;
            [[maybe_unused]] const ssize_t n = read(gSignalPipe[0], &byte, 1);
            if (shell)
                shell->Terminate(); // the loop runs only once it is there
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

    QString language = parser.isSet(lang) ? parser.value(lang)
                                          : TIniFile(DefaultSettingsFile())
                                                .ReadString(QStringLiteral("Settings"),
                                                            QStringLiteral("Language"), QString());
    if (language.trimmed().isEmpty())
        language = DefaultLanguage(QLocale::system());
    if (!UseLanguage(language.trimmed().toLower()))
        std::fprintf(stderr, "velodrop: no %s texts; the Russian ones are shown\n",
                     language.toLocal8Bit().constData());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velodrop/velodrop.svg")));
    TDesktopShell desktop;
    shell = &desktop;
    service.OnOpen = [&](const QStringList& handed) { desktop.Open(handed); };
    service.OnActivate = [&] { desktop.Activate(); };

    desktop.Form1->show();
    if (!urls.isEmpty())
        desktop.Open(urls);
    const int code = app.exec();
    shell = nullptr;
    return code;
}
