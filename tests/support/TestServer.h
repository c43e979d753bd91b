// Starts one of the scripted Python servers of tests/servers on an ephemeral port of
// 127.0.0.1 and stops it again.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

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
