// GoogleTest's entry with a Qt GUI application on the offscreen platform, for tests that
// draw text; system colours come from the fixed classic scheme so pictures are the same
// everywhere.
#include "TestEnvironment.h"
#include "graphics.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ClearNetworkEnvironment();
    const QTemporaryDir cache;
    KeepCacheIn(cache);
    QGuiApplication app(argc, argv);
    UseClassicSystemColors(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
