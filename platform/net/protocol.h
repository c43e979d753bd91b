// Pluggable protocols: how a transfer of one scheme feeds a binding.
//
// A protocol transfer never calls the job. It appends body bytes and queues events on its
// TProtocolSink, and the binding delivers them to the job later, outside any transfer-library
// callback. Where the binding must answer (headers, redirect, credentials, certificate), the
// transfer waits until the binding calls it back.
#pragma once

#include "urlmon.h"

#include <QString>
#include <functional>
#include <memory>

// Unread bytes at which a transfer pauses until the job has read them, so that memory stays
// bounded when the job is slower than the network (or waits in a modal loop). It is also
// what one transfer takes in a turn of the event loop: with sixteen at full speed a turn
// stays short enough for a window to repaint in time.
constexpr uint64_t kPauseThreshold = 128u << 10;

// Everything a transfer sends. The binding owns it and decides every change (the redirect
// policy is FollowRedirect in requestsecrets.h); a transfer applies what it is given.
struct TProtocolRequest {
    QString URL;
    DWORD BindVerb = BINDVERB_GET;
    QString CustomVerb;
    QByteArray Body;           // sent for POST, PUT and custom verbs
    QString AdditionalHeaders; // CR LF separated lines from BeginningTransaction
    QString UserName;
    QString Password;
    bool IgnoreSecurityProblem = false; // the bind flags say so, for every origin
    // The origin whose certificate problem the job accepted (OnSecurityProblem answered
    // S_OK); a request anywhere else is checked, and asks, again.
    QString AcceptedCertificateOrigin;
    // Redirects followed so far, and the most there may be.
    int Redirects = 0;
    int MaxRedirects = 20;
    // The origin (scheme://host:port) the credentials and secret header lines are for, and
    // whether a redirect has left it, which drops them for good.
    QString SecretsOrigin;
    bool SecretsDropped = false;
    // The most connections the download may open (pieces of an HTTP GET; 1 is one).
    int Connections = 1;
    // The most bytes a second this download receives (0: none but the process-wide limit).
    int64_t MaxReceiveSpeed = 0;
    // Fewer than LowSpeedBytes a second over LowSpeedSeconds ends the transfer as timed out
    // (0: the process-wide rule, if any).
    uint32_t LowSpeedBytes = 0;
    uint32_t LowSpeedSeconds = 0;
    // A certificate problem accepted for this one key only ("sha256//BASE64"): any other key
    // the server shows fails the transfer.
    QString PinnedPublicKey;
    // A piece's request: on a connection of its own (HTTP/1.1), never as one more stream of
    // an HTTP/2 connection that the server would cap as one.
    bool OwnConnection = false;
    // The places to fetch the resource's pieces from (BINDINFO::pMirrors); null: URL alone.
    std::shared_ptr<const TMirrorPlan> Mirrors;
};

struct TProtocolEvent {
    enum TKind {
        Progress,         // OnProgress(ulProgress, ulProgressMax, StatusCode, Text)
        BeginTransaction, // BeginningTransaction for the request URL; the transfer waits for Send
        Response,         // OnResponse(StatusCode, Text = raw header block); ulProgressMax
                          // is the body's length where the transfer knows it, else 0
        Redirect,         // REDIRECTING to Text (StatusCode: the 3xx) and GetBindInfo; the
                          // transfer waits for Redirect
        Authenticate,     // Authenticate; the transfer waits for Credentials
        SecurityProblem,  // OnSecurityProblem(StatusCode); the transfer waits for SecurityAnswer
        Data,             // OnDataAvailable with the bytes appended before it was queued;
                          // Last ends the data
        Stop,             // OnStopBinding(Result, Text: the system's reason, when known)
    };
    TKind Kind = Progress;
    ULONG StatusCode = 0;
    uint64_t ulProgress = 0;
    uint64_t ulProgressMax = 0;
    QString Text;
    bool Last = false;
    bool WithProgress = false; // Data: follow with OnProgress(DOWNLOADINGDATA)
    HRESULT Result = S_OK;
};

class TProtocolSink {
public:
    // Safe inside a transfer library's callback: both only store.
    virtual void AppendData(const char* data, size_t size) = 0;
    virtual void QueueEvent(TProtocolEvent event) = 0;
    // Asks for delivery of the queued events from the event loop.
    virtual void Flush() = 0;
    // Bytes received and not yet read by the job.
    virtual uint64_t BufferedBytes() const = 0;

protected:
    ~TProtocolSink() = default;
};

class TProtocolTransfer {
public:
    virtual ~TProtocolTransfer() = default;
    // Starts the transfer; events follow on the sink.
    virtual void Start() = 0;
    // Answer to BeginTransaction: sends the request (now with its header lines).
    virtual void Send(const TProtocolRequest& request) = 0;
    // Answer to Redirect: sends the request that follows it.
    virtual void Redirect(const TProtocolRequest& request) = 0;
    // Answer to Authenticate: retries with the request's credentials, or takes the refusal
    // as the final response when it has none.
    virtual void Credentials(const TProtocolRequest& request) = 0;
    // Answer to SecurityProblem: retries without verification when the request accepts the
    // problems of its origin (CertificateProblemAccepted), else fails.
    virtual void SecurityAnswer(const TProtocolRequest& request) = 0;
    // A Data event has been delivered and the job has read the buffer down; a transfer that
    // paused for memory may go on.
    virtual void DataDelivered() = 0;
    // Stops at once; no further event is queued.
    virtual void Cancel() = 0;
    // The request's MaxReceiveSpeed changes while it runs (0: none of its own).
    virtual void SetMaxReceiveSpeed(int64_t bytesPerSecond) { (void)bytesPerSecond; }
    // The body's bytes received so far over all its connections, pieces fetched ahead
    // included (0 where a transfer does not count them).
    virtual uint64_t BytesReceived() const { return 0; }
};

class TProtocolHandler {
public:
    virtual ~TProtocolHandler() = default;
    virtual std::unique_ptr<TProtocolTransfer> CreateTransfer(const TProtocolRequest& request,
                                                              TProtocolSink* sink) = 0;
};

// Every change of phase of a binding or a transfer ("binding" or "transfer", the phase left,
// the phase entered), for tests and for reading a transfer's life; the changes are also
// logged (categories velodrop.binding and velodrop.transfer, debug level). Per process; an
// empty trace turns it off.
using TPhaseTrace = std::function<void(const char* machine, const char* from, const char* to)>;
void SetPhaseTrace(TPhaseTrace trace);
void TracePhase(const char* machine, const char* from, const char* to);

// Handlers by lower-case scheme name, per process. Registering replaces the handler of that
// scheme and answers the previous one, so that a test can put it back.
std::shared_ptr<TProtocolHandler> RegisterProtocol(const QString& scheme,
                                                   std::shared_ptr<TProtocolHandler> handler);
std::shared_ptr<TProtocolHandler> FindProtocol(const QString& scheme);

// The lower-case scheme word of a URL (the text before its first ":"); empty without one.
QString UrlScheme(const QString& url);
