// Velodrop: the main window, then the About window (hidden), then the message loop; an
// address on the command line is downloaded at once.
#include "AboutForm.h"
#include "Downloaddemo_U.h"
#include "inifile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>
#include <QIcon>

#include <cstdio>

int main(int argc, char** argv) {
    // The metric-compatible free faces stand in for the Windows ones.
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velodrop"));
    QApplication::setApplicationVersion(QStringLiteral(VELODROP_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Tarsel inc."));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A fast download manager."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("An address to download."),
                                 QStringLiteral("[URL]"));
    const QCommandLineOption lang(QStringLiteral("lang"),
                                  QStringLiteral("The windows' language: ru (the default) or en; "
                                                 "without it, Language in [Settings] of "
                                                 "Options.ini."),
                                  QStringLiteral("language"));
    parser.addOption(lang);
    parser.process(app);
    const QString language =
        parser.isSet(lang)
            ? parser.value(lang)
            : TIniFile(DefaultSettingsFile())
                  .ReadString(QStringLiteral("Settings"), QStringLiteral("Language"), QString());
    if (!UseLanguage(language.trimmed().toLower()))
        std::fprintf(stderr, "velodrop: no %s texts; the Russian ones are shown\n",
                     language.toLocal8Bit().constData());
    TForm1 Form1;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velodrop/velodrop.svg")));
    Form1.AboutF = new TAboutF(&Form1);
    Form1.show();
    // A link handed over by a browser or a file manager (the desktop file's %U).
    if (!parser.positionalArguments().isEmpty())
        Form1.StartLater(parser.positionalArguments().constFirst());
    return app.exec();
}
