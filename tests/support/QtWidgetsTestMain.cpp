// GoogleTest's entry with a Qt Widgets application on the offscreen platform.
#include "TestEnvironment.h"
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ClearNetworkEnvironment();
    const QTemporaryDir cache;
    KeepCacheIn(cache);
    // The user's own folders stay as they were: what the windows keep and the trash they
    // fill are this run's.
    QTemporaryDir home;
    for (const char* folder : {"data", "config"})
        QDir().mkpath(home.filePath(QString::fromLatin1(folder)));
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velodrop"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
