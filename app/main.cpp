// Velodrop: the main window, then the About window (hidden), then the message loop.
#include "AboutForm.h"
#include "Downloaddemo_U.h"

#include <QApplication>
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
    TForm1 Form1;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velodrop/velodrop.svg")));
    Form1.AboutF = new TAboutF(&Form1);
    Form1.show();
    return app.exec();
}
