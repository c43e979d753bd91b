#include "StartWindow.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velodrop"));
    QApplication::setApplicationVersion(QStringLiteral("1.3.0.0"));
    StartWindow window;
    window.show();
    return app.exec();
}
