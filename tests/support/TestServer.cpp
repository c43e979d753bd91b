/*
 * Runs a Python script as a child process and learns its port from an output line such as "PORT
 * 40123". FPort stays 0 when python3 does not start or no such line comes, so Started() must be
 * checked before Url() is of use. The destructor ends the child through its closed input and kills
 * it if it is still there after three seconds.
 */
#include "TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TTestServer::TTestServer(const QString& script, const QStringList& arguments)
    : FTls(arguments.contains(QStringLiteral("--tls"))) {
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(QStringLiteral("python3"),
                   QStringList{QStringLiteral(VELODROP_TEST_SERVERS_DIR "/") + script} + arguments);
    if (!FProcess.waitForStarted(10000))
        return;
    while (FProcess.waitForReadyRead(10000)) {
        while (FProcess.canReadLine()) {
            const QByteArray line = FProcess.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                FPort = line.mid(5).toInt();
                return;
            }
        }
    }
}

TTestServer::~TTestServer() {
    FProcess.closeWriteChannel(); // the server exits when its input closes
    if (!FProcess.waitForFinished(3000)) {
        FProcess.kill();
        FProcess.waitForFinished(3000);
    }
}

QString TTestServer::Url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(FTls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(FPort)
        .arg(path);
}

int UnusedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel pick a free one, which getsockname reads back in network
    // byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}
