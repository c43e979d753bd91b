// TRpcServer: the remote endpoint. aria2's JSON-RPC at /jsonrpc, as an HTTP POST and over a
// WebSocket, on loopback (every address only over TLS), for the callers a browser's page
// cannot pretend to be: each connection's first request is judged before anything of it is
// parsed (its Host must name this endpoint, its Origin be an extension's, the endpoint's own
// or one the user allowed, its body at most 1 MiB), every request again, and a wrong secret
// is answered only after a second. Each connection carries one HTTP request.
#pragma once

#include "Aria2Rpc.h"
#include "RpcSettings.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class TDownloadList;

// Why a request with this Host and Origin may not be served (the HTTP status and the
// reason); status 0 when it may.
struct TRpcRefusal {
    int Status = 0;
    QString Why;
};
TRpcRefusal RequestRefusal(const QByteArray& host, const QByteArray& origin,
                           const TRpcSettings& settings, uint16_t port);

class TRpcServer final : public QObject {
    Q_OBJECT

public:
    // The most a request's body (or a WebSocket message) may hold.
    static constexpr qint64 kMostBody = 1 << 20;

    TRpcServer(TDownloadList& list, TRpcSettings settings, QObject* parent = nullptr);
    ~TRpcServer() override;

    // Opens the endpoint; false and why when it cannot (a port in use, a certificate that
    // does not load).
    bool Listen(QString* error);
    uint16_t Port() const;
    // aria2.shutdown was called.
    std::function<void()> OnShutdown;

private:
    class THttp;
    class TGate;
    struct TClient {
        QPointer<QWebSocket> Socket;
        bool Judged = false;     // its first call has come
        bool Authorized = false; // and gave the secret: notifications go to it
    };
    // A connection whose first request has passed the gate.
    void Pass(QTcpSocket* socket, bool webSocket);
    void AnswerMessage(TClient& client, const QString& message);
    void Tell(const QByteArray& notification);

    TRpcSettings FSettings;
    TAria2Rpc FRpc;
    std::unique_ptr<THttp> FHttp;
    TGate* FGate = nullptr; // the HTTP server's child
    std::unique_ptr<QWebSocketServer> FWebSockets;
    std::vector<std::unique_ptr<TClient>> FClients;
};
