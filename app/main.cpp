// Velodrop: the main window, then the About window (hidden), then the message loop; an
// address on the command line is downloaded at once.
#include "AboutForm.h"
#include "Downloaddemo_U.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>
#include <QIcon>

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
    parser.process(app);
    TForm1 Form1;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velodrop/velodrop.svg")));
    Form1.AboutF = new TAboutF(&Form1);
    Form1.show();
    // A link handed over by a browser or a file manager (the desktop file's %U).
    if (!parser.positionalArguments().isEmpty())
        Form1.StartLater(parser.positionalArguments().constFirst());
    return app.exec();
}
