// Starts one of the scripted Python servers of tests/servers on an ephemeral port of
// 127.0.0.1 and stops it again.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

class TTestServer {
public:
    explicit TTestServer(const QString& script, const QStringList& arguments = {});
    ~TTestServer();
    bool Started() const { return FPort != 0; }
    int Port() const { return FPort; }
    // http://127.0.0.1:port/path, or https:// for a server started with a certificate.
    QString Url(const QString& path) const;

private:
    QProcess FProcess;
    int FPort = 0;
    bool FTls = false;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
int UnusedPort();

// A test suite whose tests share one scripted HTTP server (tests/servers/http_server.py),
// started before the first of them and stopped after the last; each suite (`Suite`, the
// class itself) has its own. `Base` is the gtest base, testing::TestWithParam<T> for a table.
template <class Suite, class Base = testing::Test> class TServedSuite : public Base {
protected:
    static void SetUpTestSuite() { FServer = new TTestServer("http_server.py"); }
    static void TearDownTestSuite() {
        delete FServer;
        FServer = nullptr;
    }
    static inline TTestServer* FServer = nullptr;
};
