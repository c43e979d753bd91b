// GoogleTest's entry with a Qt application object, so that tests can run event loops.
#include "TestEnvironment.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ClearNetworkEnvironment();
    const QTemporaryDir cache;
    KeepCacheIn(cache);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
