// GoogleTest's entry with a Qt Widgets application on the offscreen platform.
#include "TestEnvironment.h"
#include <QApplication>
#include <QFont>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ClearNetworkEnvironment();
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velodrop"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
