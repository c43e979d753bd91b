// GoogleTest's entry with a Qt application object, so that tests can run event loops.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Every request of the tests goes to 127.0.0.1 directly, whatever the environment says.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
