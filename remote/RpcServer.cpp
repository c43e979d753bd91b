/*
 * Serves aria2's JSON-RPC over HTTP and WebSocket on a single port. The gate accepts each
 * connection, peeks at its first request head and either refuses it with a plain-text answer or
 * passes the socket, its bytes still unread, to the HTTP server or the WebSocket server. Both
 * servers check the origin again and give the request's text to the shared TAria2Rpc, whose answer
 * they send back, a second late when a token was missing or wrong. Notifications travel the other
 * way, from TAria2Rpc through Tell to the WebSocket clients whose first message was authorized.
 * The settings and the port actually bound are shared by these checks, so Listen has to succeed
 * before connections can come.
 */
#include "RpcServer.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <sys/socket.h>

namespace {

constexpr int kMostHead = 16 << 10;        // a request's line and header fields
constexpr int kHeadWaitMs = 10000;         // for them to come
constexpr int kUnauthorizedDelayMs = 1000; // a wrong secret is answered only so fast

// A header field of a request's head (the first line and "Name: value" lines), found
// without regard to case; empty when it is not there. Only to judge a connection before it
// is handed to the HTTP or the WebSocket server, which parse it in full.
QByteArray FieldOf(const QByteArray& head, const QByteArray& name) {
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// The host part of a Host field and its port (0 when none is given).
void SplitHost(const QByteArray& field, QByteArray* host, int* port) {
    *port = 0;
    // Lower case here lets RequestRefusal compare names directly; it lowers the configured hosts
    // in the same way.
    QByteArray h = field.trimmed().toLower();
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket. The brackets stay in the host: "[::1]:6800" gives "[::1]" and 6800, and
    // RequestRefusal compares with that bracketed form.
    if (h.startsWith('[')) { // [::1]:6800
        const qsizetype end = h.indexOf(']');
        if (end > 0 && h.size() > end + 2 && h[end + 1] == ':')
            *port = h.mid(end + 2).toInt();
        *host = h.left(end + 1);
        return;
    }
    if (const qsizetype colon = h.lastIndexOf(':'); colon > 0) {
        bool ok = false;
        *port = h.mid(colon + 1).toInt(&ok);
        // -1 is neither 0 (none given) nor a real port, so RequestRefusal turns the field down.
        // "localhost:" and "localhost:abc" both end here, while "localhost:6800" gives "localhost"
        // and 6800.
        if (!ok)
            *port = -1;
        h = h.left(colon);
    }
    *host = h;
}

// Judges an Origin value, for HTTP requests and WebSocket handshakes alike. The port has to be the
// one really bound, since the endpoint's own origins are built from it.
bool OriginAllowed(const QByteArray& origin, const TRpcSettings& s, uint16_t port) {
    if (origin.isEmpty())
        return true; // not a browser's page: a program, an extension's background page
    const QByteArray o = origin.trimmed().toLower();
    if (o.startsWith("chrome-extension://") || o.startsWith("moz-extension://"))
        return true;
    for (const char* own : {"http://127.0.0.1", "http://localhost", "http://[::1]",
                            "https://127.0.0.1", "https://localhost", "https://[::1]"})
        if (o == QByteArray(own) + ':' + QByteArray::number(port))
            return true;
    for (const QString& allowed : s.AllowOrigins)
        if (o == allowed.trimmed().toLower().toUtf8())
            return true;
    return false; // "null" (a sandboxed frame, a file) included
}

// Writes a complete HTTP answer by hand, because a connection refused at the gate never reaches
// the HTTP server. The length is taken after the newline is added, so it matches what is sent.
void WriteAndClose(QTcpSocket* socket, int status, const char* reason, const QByteArray& why) {
    const QByteArray body = why + '\n';
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // A close with the rest of a refused request unread would reset the connection, and the
    // answer with it: the sending side ends once the answer is out, what still comes is
    // read and dropped, and the socket goes when the peer closes or after two seconds.
    const auto finish = [socket] {
        // Only the sending side is shut, and only once Qt's buffer is empty; shutting it earlier
        // would cut the answer short. The peer then sees the end of the answer while its own bytes
        // can still be read.
        if (socket->bytesToWrite() == 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, finish);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    // The socket is the timer's context, so nothing fires if it has gone before. The abort also
    // raises disconnected, which the gate has tied to the socket's deletion.
    QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
    // Covers the case where nothing is left to write already and no further bytesWritten would
    // come.
    finish();
}

// Covers the statuses Judge refuses with; one added there needs its phrase here, or it goes out as
// "Bad Request".
const char* ReasonOf(int status) {
    switch (status) {
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Bad Request";
    }
}

} // namespace

// Judges the Host first, then the Origin; a Status of 0 means the request may go on. The gate and
// the HTTP server both call it, so a change here applies to both. On port 6800 the hosts
// "localhost" and "localhost:6800" pass and "localhost:80" gets 403. Text taken from the request
// is cut to 200 bytes before it is quoted back.
TRpcRefusal RequestRefusal(const QByteArray& hostField, const QByteArray& origin,
                           const TRpcSettings& s, uint16_t port) {
    QByteArray host;
    int given = 0;
    SplitHost(hostField, &host, &given);
    bool named = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
    for (const QString& h : s.Hosts)
        named = named || host == h.trimmed().toLower().toUtf8();
    // A page of another name that resolves to this machine (DNS rebinding) gives its own.
    if (!named || (given != 0 && given != port))
        return {403, QStringLiteral("the Host %1 is not this endpoint's name")
                         .arg(QString::fromUtf8(hostField.left(200)))};
    if (!OriginAllowed(origin, s, port))
        return {403, QStringLiteral("pages of %1 may not call this endpoint; "
                                    "--rpc-allow-origin allows one")
                         .arg(QString::fromUtf8(origin.left(200)))};
    return {};
}

// The HTTP server: after the gate, each request is judged again and answered.
class TRpcServer::THttp final : public QAbstractHttpServer {
public:
    explicit THttp(TRpcServer& server) : FServer(server) {}

    // Returning true tells the base class that the request was answered, and every path does so
    // after writing or scheduling its answer. The checks run from cheap to costly, and the body
    // reaches TAria2Rpc only after all of them.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        const QByteArray origin = request.value(QByteArrayLiteral("origin"));
        const TRpcRefusal refusal = RequestRefusal(request.value(QByteArrayLiteral("host")), origin,
                                                   FServer.FSettings, FServer.Port());
        QHttpServerResponder responder = makeResponder(request, socket);
        if (refusal.Status != 0) {
            Write(responder, refusal.Status, "text/plain; charset=utf-8", refusal.Why.toUtf8(), {});
            return true;
        }
        if (request.url().path() != QLatin1String("/jsonrpc")) {
            Write(responder, 404, "text/plain; charset=utf-8", "the endpoint is /jsonrpc", {});
            return true;
        }
        switch (request.method()) {
        case QHttpServerRequest::Method::Options: {
            // A page that may call asks first; only the allowed one is answered so.
            std::vector<std::pair<QByteArray, QByteArray>> cors;
            if (!origin.isEmpty()) {
                cors = {{"Access-Control-Allow-Origin", origin},
                        {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                        {"Access-Control-Allow-Headers", "Content-Type"},
                        {"Access-Control-Max-Age", "600"},
                        {"Vary", "Origin"}};
            }
            Write(responder, 204, QByteArray(), QByteArray(), cors);
            return true;
        }
        case QHttpServerRequest::Method::Post:
            break;
        default:
            Write(responder, 405, "text/plain; charset=utf-8",
                  "JSON-RPC comes as a POST; GET (and JSONP) is not served", {});
            return true;
        }
        // The gate judged the length the head declared; this measures the body that actually came.
        if (request.body().size() > kMostBody) {
            Write(responder, 413, "text/plain; charset=utf-8", "a body over 1 MiB is refused", {});
            return true;
        }
        const TRpcAnswer answer = FServer.FRpc.Answer(request.body());
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        // Without the first header a browser keeps the answer from the page. Echoing the origin is
        // right only because RequestRefusal has accepted it by now, and Vary keeps a cache from
        // giving one origin's answer to another.
        if (!origin.isEmpty())
            headers = {{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}};
        if (!answer.Unauthorized) {
            Write(responder, answer.HttpStatus, "application/json-rpc", answer.Body, headers);
            return true;
        }
        // A responder can be moved but not copied, so shared ownership lets the timer's lambda
        // keep it after this function returns. The wait holds up only this request, as the event
        // loop goes on, and with the socket as context the answer is dropped if the connection is
        // gone by then.
        auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
        QTimer::singleShot(kUnauthorizedDelayMs, socket, [later, answer, headers] {
            Write(*later, answer.HttpStatus, "application/json-rpc", answer.Body, headers);
        });
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        QHttpServerResponder responder = makeResponder(request, socket);
        Write(responder, 404, "text/plain; charset=utf-8", "the endpoint is /jsonrpc", {});
    }

    // Writes the status line, the headers and the body in the order HTTP sends them. An empty type
    // leaves out Content-Type, as the answer to OPTIONS needs.
    static void Write(QHttpServerResponder& responder, int status, const QByteArray& type,
                      const QByteArray& body,
                      const std::vector<std::pair<QByteArray, QByteArray>>& headers) {
        responder.writeStatusLine(QHttpServerResponder::StatusCode(status));
        if (!type.isEmpty())
            responder.writeHeader("Content-Type", type);
        responder.writeHeader("Content-Length", QByteArray::number(body.size()));
        responder.writeHeader("Cache-Control", "no-cache");
        responder.writeHeader("Connection", "close");
        for (const auto& [name, value] : headers)
            responder.writeHeader(name, value);
        // The disconnectFromHost that follows closes the socket only after the buffered bytes are
        // written, so the answer still goes out whole.
        responder.writeBody(body);
        // One request a connection: the next one passes the gate as this one did.
        if (QTcpSocket* socket = responder.socket())
            socket->disconnectFromHost();
    }

private:
    TRpcServer& FServer;
};

// The listening socket: each connection's first request head is read (not taken) and
// judged before the HTTP or the WebSocket server sees a byte of it.
class TRpcServer::TGate final : public QTcpServer {
public:
    TGate(TRpcServer& server, QSslConfiguration tls, bool secure)
        : FServer(server), FTls(std::move(tls)), FSecure(secure) {}

    // Puts a judged socket in the queue of pending connections and announces it, which is how the
    // bound HTTP server comes to take it. addPendingConnection is protected in QTcpServer, so
    // TRpcServer::Pass needs this way in.
    void Hand(QTcpSocket* socket) {
        addPendingConnection(socket);
        emit newConnection();
    }

protected:
    // Unlike the base class, this does not queue the new socket: it stays a child of the gate,
    // unseen by the HTTP server, until Judge passes it.
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = nullptr;
        if (FSecure) {
            auto* tls = new QSslSocket(this);
            tls->setSslConfiguration(FTls);
            socket = tls;
        } else {
            socket = new QTcpSocket(this);
        }
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The timer starts before any TLS handshake and is not restarted by arriving bytes, so
        // handshake and head together have ten seconds, however slowly they trickle in. As a child
        // of the socket it goes with it.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
        deadline->start(kHeadWaitMs);
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket, deadline] { Judge(socket, deadline); });
        // While the gate owns the socket, this is what frees it; Pass takes the connection off
        // again when the ownership changes.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
            QObject::connect(tls, &QSslSocket::sslErrors, tls, [tls] { tls->abort(); });
            // Encryption starts once the handlers are connected. Judge then peeks at decrypted
            // bytes, so it works the same for both kinds of socket.
            tls->startServerEncryption();
        }
    }

private:
    // Runs at each readyRead and looks at the head from its start again, until it can refuse or
    // pass the connection.
    void Judge(QTcpSocket* socket, QTimer* deadline) {
        // Peeking leaves the bytes in place for the server that gets the socket. The four extra
        // bytes are for the blank line that ends the head, so a head of exactly 16384 bytes still
        // fits.
        const QByteArray seen = socket->peek(kMostHead + 4);
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end < 0) {
            if (seen.size() > kMostHead)
                Refuse(socket, deadline, 431, "the request's head is over 16 KiB");
            return; // the rest of it is still to come
        }
        const QByteArray head = seen.left(end).replace('\r', QByteArray());
        // value() gives an empty array past the end, so a malformed first line fails the checks
        // below instead of reading out of range. "GET /jsonrpc?x=1 HTTP/1.1" gives the method
        // "GET" and the path "/jsonrpc".
        const QList<QByteArray> first = head.left(head.indexOf('\n')).split(' ');
        const QByteArray method = first.value(0);
        const QByteArray path = first.value(1).split('?').value(0);
        const TRpcRefusal refusal = RequestRefusal(FieldOf(head, "host"), FieldOf(head, "origin"),
                                                   FServer.FSettings, serverPort());
        const bool upgrade =
            FieldOf(head, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
        bool lengthOk = false;
        const QByteArray length = FieldOf(head, "content-length");
        // An absent or unreadable length leaves lengthOk false, which gets a POST 411; "0" is a
        // valid length and passes.
        const qint64 bytes = length.toLongLong(&lengthOk);
        // The first condition that holds decides, so the order matters: a foreign Host or Origin
        // gets 403 before anything about paths or methods is said, and OPTIONS passes before a
        // length is asked for. A body with Transfer-Encoding is refused because its size could not
        // be held against kMostBody in advance.
        if (refusal.Status != 0)
            Refuse(socket, deadline, refusal.Status, refusal.Why.toUtf8());
        else if (path != "/jsonrpc")
            Refuse(socket, deadline, 404, "the endpoint is /jsonrpc");
        else if (method == "GET" && upgrade)
            Pass(socket, deadline, true);
        else if (method == "OPTIONS")
            Pass(socket, deadline, false);
        else if (method != "POST")
            Refuse(socket, deadline, 405,
                   "JSON-RPC comes as a POST; GET (and JSONP) is not served");
        else if (!FieldOf(head, "transfer-encoding").isEmpty() || !lengthOk || bytes < 0)
            Refuse(socket, deadline, 411, "a POST gives its Content-Length");
        else if (bytes > kMostBody)
            Refuse(socket, deadline, 413, "a body over 1 MiB is refused");
        else
            Pass(socket, deadline, false);
    }

    // The old readyRead handler must go before WriteAndClose connects its own: the disconnect
    // removes every readyRead connection from the socket to itself, the draining one included. The
    // link from disconnected to deleteLater stays, since the gate still owns a refused socket.
    void Refuse(QTcpSocket* socket, QTimer* deadline, int status, const QByteArray& why) {
        deadline->stop();
        QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
        WriteAndClose(socket, status, ReasonOf(status), why);
    }

    // Cuts every tie between the gate and the socket before it is handed on. A deadline left
    // running would abort a healthy connection after ten seconds, and the deleteLater link or the
    // parent would let the gate free a socket that now belongs to another server.
    void Pass(QTcpSocket* socket, QTimer* deadline, bool webSocket) {
        delete deadline;
        QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
        QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->setParent(nullptr);
        FServer.Pass(socket, webSocket);
    }

    TRpcServer& FServer;
    QSslConfiguration FTls;
    bool FSecure;
};

// The settings parameter is moved from first, so FRpc is built from the member FSettings, which
// therefore has to be declared before FRpc. The WebSocket server runs in non-secure mode even
// under TLS, because the gate's QSslSocket has already dealt with the encryption; it does not
// listen itself and gets its sockets from Pass.
TRpcServer::TRpcServer(TDownloadList& list, TRpcSettings settings, QObject* parent)
    : QObject(parent), FSettings(std::move(settings)),
      FRpc(list, TRpcRules{FSettings.Secret, FSettings.Folders}),
      FHttp(std::make_unique<THttp>(*this)),
      FWebSockets(std::make_unique<QWebSocketServer>(QStringLiteral("Velodrop"),
                                                     QWebSocketServer::NonSecureMode)) {
    FWebSockets->setMaxPendingConnections(64);
    // The handshake is judged by the same origin rule as the gate, with the port read at that
    // moment rather than at construction.
    connect(FWebSockets.get(), &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* asked) {
                asked->setAllowed(OriginAllowed(asked->origin().toUtf8(), FSettings, Port()));
            });
    connect(FWebSockets.get(), &QWebSocketServer::newConnection, this, [this] {
        // Takes all the connections that are waiting, until nextPendingConnection returns null.
        while (QWebSocket* socket = FWebSockets->nextPendingConnection()) {
            socket->setParent(this);
            socket->setMaxAllowedIncomingMessageSize(quint64(kMostBody));
            auto client = std::make_unique<TClient>();
            client->Socket = socket;
            // The handlers may keep this raw pointer because FClients owns each client through a
            // unique_ptr: growth of the vector moves the pointers, not the clients.
            TClient* c = client.get();
            FClients.push_back(std::move(client));
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, c](const QString& message) { AnswerMessage(*c, message); });
            // The socket is deleted later because it is still emitting this signal. Erasing the
            // client comes last, as c points to nothing afterwards.
            connect(socket, &QWebSocket::disconnected, this, [this, c] {
                if (c->Socket)
                    c->Socket->deleteLater();
                std::erase_if(FClients, [c](const auto& one) { return one.get() == c; });
            });
        }
    });
    connect(&FRpc, &TAria2Rpc::Notify, this, &TRpcServer::Tell);
    connect(&FRpc, &TAria2Rpc::ShutdownAsked, this, [this] {
        if (OnShutdown)
            OnShutdown();
    });
}

TRpcServer::~TRpcServer() {
    for (auto& c : FClients)
        if (c->Socket)
            c->Socket->abort();
    FClients.clear();
}

// Reads the certificate when TLS is needed, opens the gate and binds the HTTP server to it. On
// failure it returns false with the reason in *error, which must not be null, and FGate is left as
// it was.
bool TRpcServer::Listen(QString* error) {
    QSslConfiguration tls;
    // Listening on all interfaces and TLS go together: with ListenAll the certificate and key are
    // required, without it the endpoint speaks plain HTTP on the loopback address only.
    const bool secure = FSettings.ListenAll;
    if (secure) {
        QFile certificate(FSettings.Certificate), key(FSettings.PrivateKey);
        if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            *error =
                QStringLiteral("the endpoint's certificate or key cannot be read: %1")
                    .arg(!certificate.isOpen() ? certificate.errorString() : key.errorString());
            return false;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certificate, QSsl::Pem);
        // The key is tried as RSA, then as elliptic curve. The first try has read the file to its
        // end, so without the seek back to 0 the second would get no data.
        QSslKey privateKey(&key, QSsl::Rsa, QSsl::Pem);
        if (privateKey.isNull())
            privateKey = QSslKey(key.seek(0) ? key.readAll() : QByteArray(), QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || privateKey.isNull()) {
            *error = QStringLiteral("the endpoint's certificate or key is not PEM");
            return false;
        }
        tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(privateKey);
        // Clients are not asked for a certificate; callers identify themselves with the token.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    auto* gate = new TGate(*this, tls, secure);
    const QHostAddress address = FSettings.ListenAll ? QHostAddress::Any : QHostAddress::LocalHost;
    // The gate has no parent yet, so a failed one is deleted here, after its error text has been
    // read. It must be listening before bind, which expects that.
    if (!gate->listen(address, FSettings.Port)) {
        *error = QStringLiteral("the endpoint cannot listen on port %1: %2")
                     .arg(FSettings.Port)
                     .arg(gate->errorString());
        delete gate;
        return false;
    }
    FHttp->bind(gate);
    FGate = gate;
    std::fprintf(stderr, "velodrop: aria2 JSON-RPC at %s://%s:%u/jsonrpc\n",
                 secure ? "https" : "http", secure ? "0.0.0.0" : "127.0.0.1",
                 unsigned(gate->serverPort()));
    return true;
}

// After Listen this is the port really bound, which differs from the setting when that is 0 and
// the system picks one. The Host and Origin checks depend on the real number.
uint16_t TRpcServer::Port() const {
    return FGate ? FGate->serverPort() : FSettings.Port;
}

void TRpcServer::Pass(QTcpSocket* socket, bool webSocket) {
    if (webSocket) {
        FWebSockets->handleConnection(socket);
    } else {
        FGate->Hand(socket);
    }
    // The bytes the gate peeked at have had their readyRead already. Without this one, a request
    // that had arrived whole would lie unread, as no further data would come to announce it.
    emit socket->readyRead(); // what came already is read by its new owner
}

void TRpcServer::AnswerMessage(TClient& client, const QString& message) {
    // Only the address is kept for the check after the call, because the client itself may be
    // freed while Answer runs.
    const TClient* asking = &client;
    const TRpcAnswer answer = FRpc.Answer(message.toUtf8());
    // The call may have ended this very connection (its notifications are sent meanwhile).
    if (std::none_of(FClients.begin(), FClients.end(),
                     [asking](const auto& c) { return c.get() == asking; }))
        return;
    // The first message settles for good whether this connection gets notifications. A batch with
    // one right and one wrong token sets both flags and so does not count as authorized.
    if (!client.Judged) {
        client.Judged = true;
        client.Authorized = answer.Authorized && !answer.Unauthorized;
    }
    QPointer<QWebSocket> socket = client.Socket;
    if (!socket)
        return;
    if (!answer.Unauthorized) {
        socket->sendTextMessage(QString::fromUtf8(answer.Body));
        return;
    }
    // The same delay as over HTTP. The body is copied into the lambda, since answer is gone by the
    // time it runs.
    QTimer::singleShot(kUnauthorizedDelayMs, socket, [socket, body = answer.Body] {
        if (socket)
            socket->sendTextMessage(QString::fromUtf8(body));
    });
}

void TRpcServer::Tell(const QByteArray& notification) {
    const QString text = QString::fromUtf8(notification);
    // A send may end a connection, and with it its client: the sockets are gathered first.
    std::vector<QPointer<QWebSocket>> told;
    for (const auto& c : FClients)
        if (c->Authorized && c->Socket)
            told.push_back(c->Socket);
    // A QPointer turns null when its socket is deleted, so a socket lost to an earlier send in
    // this loop is skipped.
    for (const QPointer<QWebSocket>& socket : told)
        if (socket)
            socket->sendTextMessage(text);
}
