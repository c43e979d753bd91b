#include "curltransfer.h"

#include "bufferpool.h"
#include "curlcookies.h"
#include "curlmulti.h"
#include "curlresults.h"
#include "hostconnections.h"
#include "httpheaders.h"
#include "requestsecrets.h"
#include "systemmessages.h"
#include "wininet.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcTransfer, "velodrop.transfer", QtWarningMsg)

// The receive buffer comes from the buffer pool.
static_assert(kCurlReceiveBuffer < long(BufferPool::kBlockSize));

std::atomic<uint64_t> gBytesReceived{0};

// The host of a URL, empty when it does not parse.
QString HostOf(const QString& url) {
    URL_COMPONENTS parts;
    return InternetCrackUrl(url, 0, &parts) ? parts.HostName : QString();
}

// A reference resolved against a base URL; empty when it does not parse.
QString ResolveUrl(const QString& base, const QByteArray& reference) {
    QString result;
    if (CURLU* u = curl_url()) {
        char* full = nullptr;
        if (curl_url_set(u, CURLUPART_URL, base.toUtf8().constData(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, reference.constData(),
                         CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
            result = QString::fromUtf8(full);
        curl_free(full);
        curl_url_cleanup(u);
    }
    return result;
}

// The bypass list as libcurl takes it: host names only; entries in angle brackets (such as
// "<local>") name no host.
QByteArray ProxyBypassHosts(const QString& bypass) {
    QStringList hosts;
    static const QRegularExpression kSeparators(QStringLiteral("[;,\\s]+"));
    for (const QString& entry : bypass.split(kSeparators, Qt::SkipEmptyParts))
        if (!entry.startsWith(QLatin1Char('<')))
            hosts << entry;
    return hosts.join(QLatin1Char(',')).toUtf8();
}

// The certificate authorities to trust: the process's setting, else the variables curl
// reads (CURL_CA_BUNDLE, then SSL_CERT_FILE; SSL_CERT_DIR), else the system's.
struct TTrust {
    QByteArray File;
    QByteArray Folder;
};
TTrust TrustOf(const TInternetSettings& settings) {
    TTrust trust;
    trust.File = settings.CaFile.toUtf8();
    trust.Folder = settings.CaPath.toUtf8();
    // A path's bytes as they stand; a variable that is not set costs nothing.
    const auto variable = [](const char* name) {
        return qEnvironmentVariableIsEmpty(name) ? QByteArray() : qgetenv(name);
    };
    if (trust.File.isEmpty())
        trust.File = variable("CURL_CA_BUNDLE");
    if (trust.File.isEmpty())
        trust.File = variable("SSL_CERT_FILE");
    if (trust.Folder.isEmpty())
        trust.Folder = variable("SSL_CERT_DIR");
    return trust;
}

// A verb is sent as it stands, so only an HTTP token may pass.
bool IsToken(const QString& verb) {
    if (verb.isEmpty())
        return false;
    for (QChar c : verb) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                        (u >= '0' && u <= '9') || QStringLiteral("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

bool IsRedirect(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

} // namespace

const char* TCurlTransfer::Name(TPhase phase) {
    switch (phase) {
    case TPhase::Created:
        return "Created";
    case TPhase::AwaitingSend:
        return "AwaitingSend";
    case TPhase::Requesting:
        return "Requesting";
    case TPhase::Receiving:
        return "Receiving";
    case TPhase::Paused:
        return "Paused";
    case TPhase::AwaitingRedirect:
        return "AwaitingRedirect";
    case TPhase::AwaitingCredentials:
        return "AwaitingCredentials";
    case TPhase::AwaitingSecurityAnswer:
        return "AwaitingSecurityAnswer";
    case TPhase::Ended:
        return "Ended";
    case TPhase::Cancelled:
        return "Cancelled";
    }
    return "?";
}

// The transfer's life in one place: which phase may follow which.
void TCurlTransfer::MoveTo(TPhase next) {
    using P = TPhase;
    bool allowed = false;
    switch (FPhase) {
    case P::Created:
        allowed = next == P::AwaitingSend || next == P::Requesting || next == P::Ended;
        break;
    case P::AwaitingSend:
    case P::AwaitingRedirect:
    case P::AwaitingSecurityAnswer:
        allowed = next == P::Requesting || next == P::Ended;
        break;
    case P::Requesting:
        allowed = next == P::Receiving || next == P::AwaitingRedirect ||
                  next == P::AwaitingCredentials || next == P::AwaitingSecurityAnswer ||
                  next == P::Ended;
        break;
    case P::Receiving:
        allowed = next == P::Paused || next == P::Ended;
        break;
    case P::Paused:
        allowed = next == P::Receiving || next == P::Ended;
        break;
    case P::AwaitingCredentials:
        // With credentials the request goes again; without, the refusal is the answer.
        allowed = next == P::Requesting || next == P::Receiving;
        break;
    case P::Ended:
    case P::Cancelled:
        break;
    }
    allowed = allowed || (next == P::Cancelled && FPhase != P::Cancelled);
    if (!allowed) {
        qCWarning(lcTransfer) << "no way from" << Name(FPhase) << "to" << Name(next);
        Q_ASSERT_X(false, "TCurlTransfer::MoveTo", "a phase change the transfer does not know");
        return;
    }
    qCDebug(lcTransfer) << this << Name(FPhase) << "->" << Name(next);
    TracePhase("transfer", Name(FPhase), Name(next));
    FPhase = next;
}

TCurlTransfer::TCurlTransfer(const TProtocolRequest& request, TProtocolSink* sink)
    : FRequest(request), FSink(sink) {
    const QString scheme = UrlScheme(request.URL);
    FIsHttp = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    FInsecure = CertificateProblemAccepted(request);
}

TCurlTransfer::~TCurlTransfer() {
    Detach();
    TCurlMulti::ForThisThread().Forget(this);
    curl_slist_free_all(FHeaderList);
}

void TCurlTransfer::Queue(TProtocolEvent::TKind kind, ULONG status, QString text, uint64_t progress,
                          uint64_t max) {
    TProtocolEvent e;
    e.Kind = kind;
    e.StatusCode = status;
    e.Text = std::move(text);
    e.ulProgress = progress;
    e.ulProgressMax = max;
    FSink->QueueEvent(std::move(e));
}

void TCurlTransfer::End(HRESULT result, const QString& reason) {
    MoveTo(TPhase::Ended);
    TProtocolEvent e;
    e.Kind = TProtocolEvent::Stop;
    e.Text = reason;
    // A WinINet error number is a failure too, so the binding ends with a FAILED result.
    e.Result = HResultFromWinInet(result);
    FSink->QueueEvent(std::move(e));
    FSink->Flush();
}

void TCurlTransfer::Start() {
    const QString host = HostOf(FRequest.URL);
    Queue(TProtocolEvent::Progress, BINDSTATUS_FINDINGRESOURCE, host);
    Queue(TProtocolEvent::Progress, BINDSTATUS_CONNECTING, host);
    if (FIsHttp) {
        MoveTo(TPhase::AwaitingSend);
        Queue(TProtocolEvent::BeginTransaction, 0, FRequest.URL);
        FSink->Flush();
    } else {
        FSink->Flush();
        Send(FRequest);
    }
}

void TCurlTransfer::Send(const TProtocolRequest& request) {
    FRequest = request;
    if (FRequest.BindVerb == BINDVERB_CUSTOM && !IsToken(FRequest.CustomVerb)) {
        End(INET_E_INVALID_REQUEST);
        return;
    }
    Setup();
}

void TCurlTransfer::SendSettled(const TProtocolRequest& request) {
    FAuthAsked = true;
    FInsecure = CertificateProblemAccepted(request);
    Send(request);
}

void TCurlTransfer::Setup() {
    Detach();
    FRawHeaders.clear();
    FBrokenHeaders = false;
    FSocketError = 0;
    FAnswer = TAnswer::None;
    FRedirectTo.clear();
    FContentLength = -1;
    FBytes = 0;
    FDataQueued = false;
    FEasy = curl_easy_init();
    if (!FEasy) {
        End(E_OUTOFMEMORY);
        return;
    }
    MoveTo(TPhase::Requesting);
    SetupConnection();
    if (FIsHttp)
        SetupHttpRequest();
    TCurlMulti::ForThisThread().Add(FEasy);
    FInMulti = true;
}

void TCurlTransfer::SetupConnection() {
    CURL* e = FEasy;
    const QByteArray url = FRequest.URL.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, url.constData()); // libcurl copies strings
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    const long buffer = FRequest.OwnConnection ? kCurlPieceBuffer : kCurlReceiveBuffer;
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, buffer);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L); // redirects go through the binding
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // Without a most size libcurl takes a Content-Length beyond its numbers for none and reads
    // on to the close: a cut body would pass for a whole one. With one it is refused.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, std::numeric_limits<curl_off_t>::max());
    const bool https = FRequest.URL.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    const TTransferLimits limits = CurrentTransferLimits();
    // These protocols only, whatever libcurl was built with; a redirect (which the binding
    // follows itself) only to http and https.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR,
                     limits.LocalFiles ? "http,https,ftp,ftps,file" : "http,https,ftp,ftps");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TCurlTransfer::WriteCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TCurlTransfer::HeaderCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &TCurlTransfer::PrereqCallback);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &TCurlTransfer::OpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    FTrace = CurrentHeaderTrace();
    if (FTrace) {
        curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &TCurlTransfer::DebugCallback);
        curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    }
    const TInternetSettings internet = CurrentInternetSettings();
    if ((internet.Flags & PROXY_TYPE_PROXY) && !internet.ProxyServer.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_PROXY, internet.ProxyServer.toUtf8().constData());
        curl_easy_setopt(e, CURLOPT_NOPROXY, ProxyBypassHosts(internet.ProxyBypass).constData());
    }
    // The tighter of the process's limit and this download's own.
    const int64_t speed = limits.MaxReceiveSpeed > 0 && FRequest.MaxReceiveSpeed > 0
                              ? std::min(limits.MaxReceiveSpeed, FRequest.MaxReceiveSpeed)
                              : std::max(limits.MaxReceiveSpeed, FRequest.MaxReceiveSpeed);
    if (limits.UseNetrc && FIsHttp) {
        curl_easy_setopt(e, CURLOPT_NETRC, long(CURL_NETRC_OPTIONAL));
        if (!limits.NetrcFile.isEmpty())
            curl_easy_setopt(e, CURLOPT_NETRC_FILE,
                             QFile::encodeName(limits.NetrcFile).constData());
    }
    static const QRegularExpression kRange(QStringLiteral("(^|\n)Range:"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (limits.Compressed && FIsHttp && !FRequest.OwnConnection &&
        !FRequest.AdditionalHeaders.contains(kRange))
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""); // all that libcurl can decode
    if (limits.Cookies && FIsHttp) {
        curl_easy_setopt(e, CURLOPT_SHARE, SharedCookies());
        // The file is read by the first transfer only: read again by each, it would put back
        // the old value of a cookie that an answer changed since. "" turns the engine on
        // without a file.
        static std::atomic<bool> read{false};
        const QByteArray file =
            read.exchange(true) ? QByteArray() : QFile::encodeName(limits.CookieFile);
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, file.constData());
    }
    // The download's own stall rule, else the process's.
    const bool ownStall = FRequest.LowSpeedBytes > 0 && FRequest.LowSpeedSeconds > 0;
    const long lowBytes = ownStall ? long(FRequest.LowSpeedBytes) : long(limits.LowSpeedBytes);
    const long lowSeconds =
        ownStall ? long(FRequest.LowSpeedSeconds) : long(limits.LowSpeedSeconds);
    if (lowBytes > 0 && lowSeconds > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, lowBytes);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, lowSeconds);
    }
    if (limits.IpVersion == 4 || limits.IpVersion == 6)
        curl_easy_setopt(e, CURLOPT_IPRESOLVE,
                         long(limits.IpVersion == 4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6));
    if (limits.ConnectTimeoutMs > 0)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(limits.ConnectTimeoutMs));
    if (limits.MaxTimeMs > 0)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limits.MaxTimeMs));
    // The limit is kept here, by pausing the receive, not by libcurl's own limiter: in 7.88
    // that one and a paused receive together can stall a transfer until a time-out.
    FRateLimit = speed;
    FRateBytes = 0;
    FRateClock.invalidate();
    if (speed > 0) {
        // What comes beyond the rate is waited off before the next receive: a receive of a
        // whole buffer at a low rate would be a wait of many seconds (as long as a stall). A
        // tenth of a second of data a receive keeps the rate even.
        const int64_t receive = std::clamp<int64_t>(speed / 10, 1024,
                                                    buffer); // libcurl's least
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, long(receive));
    }
    // A piece has a connection of its own. Any other request over TLS waits for a connection
    // being made to its origin, to share it over HTTP/2 (ALPN tells at the handshake); plain
    // HTTP is HTTP/1.1, where it would wait for the first whole answer.
    if (FRequest.OwnConnection)
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    else if (https)
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    const TTrust trust = TrustOf(internet);
    if (!trust.File.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, trust.File.constData());
    if (!trust.Folder.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAPATH, trust.Folder.constData());
    if (FInsecure) {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // The certificate the user accepted is that key's, and no other: a server that shows
    // another one fails as if nothing had been accepted.
    const QByteArray pinned = FRequest.PinnedPublicKey.toLatin1(); // libcurl copies it
    curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pinned.isEmpty() ? nullptr : pinned.constData());
}

void TCurlTransfer::SetupHttpRequest() {
    CURL* e = FEasy;
    curl_slist_free_all(FHeaderList);
    FHeaderList = nullptr;
    // Split on CR and LF alike, so that no line can smuggle a header of its own.
    const QString& headers = FRequest.AdditionalHeaders;
    for (qsizetype begin = 0; begin < headers.size();) {
        qsizetype end = begin;
        while (end < headers.size() && headers[end] != QLatin1Char('\r') &&
               headers[end] != QLatin1Char('\n'))
            ++end;
        const QStringView line = QStringView(headers).sliced(begin, end - begin);
        if (line.indexOf(QLatin1Char(':')) > 0) // else it is no header line
            FHeaderList = curl_slist_append(FHeaderList, line.toUtf8().constData());
        begin = end + 1;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, FHeaderList);

    const QByteArray& body = FRequest.Body;
    switch (FRequest.BindVerb) {
    case BINDVERB_POST:
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.constData());
        break;
    case BINDVERB_PUT:
    case BINDVERB_CUSTOM: {
        const QByteArray verb =
            FRequest.BindVerb == BINDVERB_PUT ? QByteArray("PUT") : FRequest.CustomVerb.toUtf8();
        if (!body.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.constData());
        }
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.constData());
        break;
    }
    default:
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        break;
    }
    if (!FRequest.UserName.isEmpty() || !FRequest.Password.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, FRequest.UserName.toUtf8().constData());
        curl_easy_setopt(e, CURLOPT_PASSWORD, FRequest.Password.toUtf8().constData());
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
}

void TCurlTransfer::Detach() {
    if (!FEasy)
        return;
    if (FInMulti)
        TCurlMulti::ForThisThread().Remove(FEasy);
    FInMulti = false;
    curl_easy_cleanup(FEasy);
    FEasy = nullptr;
}

curl_socket_t TCurlTransfer::OpenSocket(void* clientp, curlsocktype, curl_sockaddr* address) {
    // As libcurl would make it, but the reason a socket could not be made is kept.
    const curl_socket_t s =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s == CURL_SOCKET_BAD)
        static_cast<TCurlTransfer*>(clientp)->FSocketError = errno;
    return s;
}

int TCurlTransfer::PrereqCallback(void* userp, char*, char*, int, int) {
    auto* self = static_cast<TCurlTransfer*>(userp);
    if (self->FIsHttp) {
        self->Queue(TProtocolEvent::Progress, BINDSTATUS_SENDINGREQUEST, self->FRequest.URL);
        self->FSink->Flush();
    }
    return CURL_PREREQFUNC_OK;
}

namespace {
// The most bytes of one header block: far beyond what servers send, and below libcurl's own
// bound, past which it reports a failed receive instead.
constexpr qsizetype kMostHeaderBytes = 256 << 10;
} // namespace

int TCurlTransfer::DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
    auto* self = static_cast<TCurlTransfer*>(userp);
    if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN)
        return 0;
    // A request's header block comes whole, an answer's a line at a time.
    const char direction = type == CURLINFO_HEADER_OUT ? '>' : '<';
    for (const QByteArray& line : QByteArray(data, qsizetype(size)).split('\n')) {
        const QByteArray shown = line.endsWith('\r') ? line.chopped(1) : line;
        if (!shown.isEmpty())
            self->FTrace(direction, shown);
    }
    return 0;
}

size_t TCurlTransfer::HeaderCallback(char* data, size_t size, size_t count, void* userp) {
    auto* self = static_cast<TCurlTransfer*>(userp);
    const size_t n = size * count;
    if (!self->FIsHttp)
        return n;
    const QByteArrayView line(data, static_cast<qsizetype>(n));
    if (self->FRawHeaders.size() + qsizetype(n) > kMostHeaderBytes && !line.startsWith("HTTP/")) {
        self->FBrokenHeaders = true;
        return 0; // ends the transfer
    }
    // A line HTTP does not allow (a field name that is no token, a control character, a
    // status line that is none) breaks the answer in every timing: libcurl reads the bytes
    // around such a line one way or another depending on how they were cut up on the way.
    if (!IsWellFormedHeaderLine(line)) {
        self->FBrokenHeaders = true;
        return 0; // ends the transfer
    }
    if (line.startsWith("HTTP/")) {
        // A new response begins (after 1xx, say); most blocks fit the first room.
        self->FRawHeaders.clear();
        self->FRawHeaders.reserve(1024);
        self->FRawHeaders += line;
        self->FAnswer = TAnswer::None;
    } else {
        self->FRawHeaders += line;
    }
    if (line == "\r\n" || line == "\n")
        self->HeadersComplete();
    return n;
}

void TCurlTransfer::HeadersComplete() {
    long code = 0;
    curl_easy_getinfo(FEasy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200)
        return; // an interim answer; the real one follows
    FAnswerCode = code;
    // Later downloads from the host share this connection: the cap counts it once (without a
    // cap nothing is counted).
    long version = 0;
    if (HostConnections::Capped() &&
        curl_easy_getinfo(FEasy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
        version >= CURL_HTTP_VERSION_2_0 && !FRequest.OwnConnection)
        HostConnections::Multiplexed(HostConnections::HostOf(FRequest.URL));
    if (IsRedirect(code)) {
        // libcurl resolves the target only at the end of a transfer it does not follow itself,
        // so the Location header is resolved against the request URL here.
        THttpHeaders headers;
        headers.Parse(QString::fromUtf8(FRawHeaders));
        QByteArray location;
        if (headers.Find("Location", &location) && !location.isEmpty()) {
            FRedirectTo = ResolveUrl(FRequest.URL, location);
            FAnswer = FRedirectTo.isEmpty() ? TAnswer::BadRedirect : TAnswer::Redirect;
            return;
        }
    }
    if (code == 401) {
        // The job is asked for credentials before a first refusal counts; with credentials,
        // libcurl may still retry with another method. A refusal's body is never stored.
        FAnswer = FAuthAsked ? TAnswer::RefusalAgain : TAnswer::Refusal;
        return;
    }
    FAnswer = TAnswer::Final;
    AnnounceResponse();
}

void TCurlTransfer::AnnounceResponse() {
    long code = 0;
    curl_easy_getinfo(FEasy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(FEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    FContentLength = length;
    char* type = nullptr;
    curl_easy_getinfo(FEasy, CURLINFO_CONTENT_TYPE, &type);
    MoveTo(TPhase::Receiving);
    Queue(TProtocolEvent::Response, static_cast<ULONG>(code), QString::fromUtf8(FRawHeaders), 0,
          ProgressMax());
    Queue(TProtocolEvent::Progress, BINDSTATUS_MIMETYPEAVAILABLE,
          type ? QString::fromUtf8(type) : QString());
    Queue(TProtocolEvent::Progress, BINDSTATUS_BEGINDOWNLOADDATA, FRequest.URL, 0, ProgressMax());
    FSink->Flush();
}

uint64_t BytesReceivedByAll() {
    return gBytesReceived.load(std::memory_order_relaxed);
}

size_t TCurlTransfer::WriteCallback(char* data, size_t size, size_t count, void* userp) {
    auto* self = static_cast<TCurlTransfer*>(userp);
    const size_t n = size * count;
    switch (self->FAnswer) {
    case TAnswer::Redirect:
    case TAnswer::BadRedirect:
    case TAnswer::Refusal:
        return 0; // this body is not wanted (the refusal is complete enough): end it
    case TAnswer::RefusalAgain:
        return n; // unless libcurl retries, the refusal is the answer; never stored
    case TAnswer::None:
    case TAnswer::Final:
        break;
    }
    if (self->FPhase == TPhase::Requesting) {
        // Protocols without a response announce the start of the data with the first bytes.
        self->MoveTo(TPhase::Receiving);
        self->Queue(TProtocolEvent::Progress, BINDSTATUS_BEGINDOWNLOADDATA, self->FRequest.URL);
    }
    self->FSink->AppendData(data, n);
    self->FBytes += n;
    gBytesReceived.fetch_add(n, std::memory_order_relaxed);
    TCurlMulti::ForThisThread().MarkDirty(self);
    if (self->FRateLimit > 0)
        self->KeepToRate(n);
    if (self->FPhase == TPhase::Receiving && self->FSink->BufferedBytes() >= kPauseThreshold) {
        // Take the rest of this receive too and stop reading: answering PAUSE instead would
        // make libcurl keep a copy of everything it has not handed over yet.
        self->MoveTo(TPhase::Paused);
        curl_easy_pause(self->FEasy, CURLPAUSE_RECV);
    }
    return n;
}

void TCurlTransfer::FlushData() {
    if (FPhase == TPhase::Ended || FPhase == TPhase::Cancelled)
        return; // the end has queued the last data
    if (!FDataQueued && FSink->BufferedBytes() > 0) {
        TProtocolEvent e;
        e.Kind = TProtocolEvent::Data;
        e.WithProgress = true;
        e.ulProgressMax = ProgressMax();
        FSink->QueueEvent(std::move(e));
        FDataQueued = true;
    }
    FSink->Flush();
}

void TCurlTransfer::DataDelivered() {
    FDataQueued = false;
    if (FPhase == TPhase::Paused && FEasy) {
        MoveTo(TPhase::Receiving);
        if (!FRateHeld)
            curl_easy_pause(FEasy, CURLPAUSE_CONT); // may hand over held data at once
    }
    FlushData();
}

void TCurlTransfer::SetMaxReceiveSpeed(int64_t bytesPerSecond) {
    FRequest.MaxReceiveSpeed = std::max<int64_t>(bytesPerSecond, 0);
    const int64_t process = CurrentTransferLimits().MaxReceiveSpeed;
    const int64_t own = FRequest.MaxReceiveSpeed;
    FRateLimit = process > 0 && own > 0 ? std::min(process, own) : std::max(process, own);
    // The rate is counted afresh from now on; a receive held for the old one goes on.
    FRateBytes = 0;
    FRateClock.invalidate();
    if (FRateHeld) {
        if (FRateTimer)
            FRateTimer->stop();
        FRateHeld = false;
        if (FPhase == TPhase::Receiving && FEasy)
            curl_easy_pause(FEasy, CURLPAUSE_CONT);
    }
}

void TCurlTransfer::KeepToRate(size_t received) {
    if (!FRateClock.isValid())
        FRateClock.start();
    FRateBytes += int64_t(received);
    // When the bytes so far are due at the rate, against the time gone.
    const int64_t due = FRateBytes * 1000 / FRateLimit;
    const int64_t ahead = due - FRateClock.elapsed();
    if (ahead <= 0 || FRateHeld)
        return;
    FRateHeld = true;
    curl_easy_pause(FEasy, CURLPAUSE_RECV);
    if (!FRateTimer) {
        FRateTimer = std::make_unique<QTimer>();
        FRateTimer->setSingleShot(true);
        FRateTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(FRateTimer.get(), &QTimer::timeout, [this] {
            FRateHeld = false;
            // Unless the job has not read what came: it lets go once it has.
            if (FPhase == TPhase::Receiving && FEasy)
                curl_easy_pause(FEasy, CURLPAUSE_CONT);
        });
    }
    FRateTimer->start(int(std::min<int64_t>(ahead, INT32_MAX)));
}

void TCurlTransfer::Finished(CURLcode result) {
    if (FPhase == TPhase::Cancelled)
        return;
    long verify = 0;
    curl_easy_getinfo(FEasy, CURLINFO_SSL_VERIFYRESULT, &verify);
    if (FInMulti)
        TCurlMulti::ForThisThread().Remove(FEasy);
    FInMulti = false;

    switch (FAnswer) {
    case TAnswer::Redirect:
    case TAnswer::BadRedirect:
        // Whether it is followed is the binding's decision (FollowRedirect); a Location that
        // does not parse goes as none.
        MoveTo(TPhase::AwaitingRedirect);
        Queue(TProtocolEvent::Redirect, ULONG(FAnswerCode), FRedirectTo);
        FSink->Flush();
        return;
    case TAnswer::Refusal:
        MoveTo(TPhase::AwaitingCredentials);
        Queue(TProtocolEvent::Authenticate);
        FSink->Flush();
        return;
    default:
        break;
    }
    if (IsCertificateProblem(result) && !FInsecure && !FSecurityAsked) {
        FSecurityAsked = true;
        FSecurityProblem = HResultFromCurl(result, verify);
        MoveTo(TPhase::AwaitingSecurityAnswer);
        Queue(TProtocolEvent::SecurityProblem, static_cast<ULONG>(FSecurityProblem));
        FSink->Flush();
        return;
    }
    if (result != CURLE_OK) {
        // A header block that does not parse (a NUL byte, a negative length), a header line
        // too long for libcurl to hold (which it calls out of memory), or more header lines
        // than anyone sends: a broken answer of the server, which another try would only
        // meet again.
        const bool broken =
            FBrokenHeaders || result == CURLE_WEIRD_SERVER_REPLY ||
            (result == CURLE_OUT_OF_MEMORY && FIsHttp && FPhase == TPhase::Requesting);
        // The system's reason why a connection could not be made ("Connection refused").
        long error = 0;
        QString reason;
        if (result == CURLE_COULDNT_CONNECT &&
            curl_easy_getinfo(FEasy, CURLINFO_OS_ERRNO, &error) == CURLE_OK && error != 0)
            reason = QString::fromLocal8Bit(std::strerror(int(error)));
        // No descriptor left for a socket: this process's limit, not the network's (libcurl
        // keeps no errno for a socket it could not make; its maker here does).
        if (result == CURLE_COULDNT_CONNECT && (FSocketError == EMFILE || FSocketError == ENFILE)) {
            End(HResultFromErrno(FSocketError),
                QString::fromLocal8Bit(std::strerror(FSocketError)));
            return;
        }
        End(broken ? INET_E_DATA_NOT_AVAILABLE : HResultFromCurl(result, verify), reason);
        return;
    }
    if (FAnswer == TAnswer::RefusalAgain && FPhase == TPhase::Requesting)
        AnnounceResponse(); // libcurl did not retry: the refusal is the answer
    if (FIsHttp && FPhase == TPhase::Requesting) {
        // The connection closed inside the header block: no answer came at all, and no
        // file may be made of it.
        End(INET_E_DOWNLOAD_FAILURE);
        return;
    }
    EndSuccessfully();
}

void TCurlTransfer::EndSuccessfully() {
    if (FPhase == TPhase::Requesting) {
        MoveTo(TPhase::Receiving);
        Queue(TProtocolEvent::Progress, BINDSTATUS_BEGINDOWNLOADDATA, FRequest.URL);
    }
    FlushData(); // bytes that arrived with the end still get their own notification
    Queue(TProtocolEvent::Progress, BINDSTATUS_ENDDOWNLOADDATA, FRequest.URL, FBytes,
          ProgressMax());
    TProtocolEvent last;
    last.Kind = TProtocolEvent::Data;
    last.Last = true;
    FSink->QueueEvent(std::move(last));
    End(S_OK);
}

void TCurlTransfer::Redirect(const TProtocolRequest& request) {
    FRequest = request;
    FIsHttp = true;
    // Another origin's certificate is checked, and its problem asked about, anew.
    FInsecure = CertificateProblemAccepted(request);
    FSecurityAsked = false;
    Setup();
}

void TCurlTransfer::Credentials(const TProtocolRequest& request) {
    FAuthAsked = true;
    FRequest = request;
    if (!request.UserName.isEmpty() || !request.Password.isEmpty()) {
        Setup(); // the same request again, once, with the credentials
        return;
    }
    // No credentials: the refusal is the answer.
    AnnounceResponse();
    EndSuccessfully();
}

void TCurlTransfer::SecurityAnswer(const TProtocolRequest& request) {
    FRequest = request;
    if (!CertificateProblemAccepted(request)) {
        End(FSecurityProblem);
        return;
    }
    FInsecure = true;
    Setup();
}

void TCurlTransfer::Cancel() {
    if (FPhase != TPhase::Cancelled)
        MoveTo(TPhase::Cancelled);
    Detach();
}
