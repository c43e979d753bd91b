// One libcurl transfer of a binding: it queues the binding's events and waits for its
// answers, and never calls the job.
#pragma once

#include "protocol.h"
#include "segmentedtransfer.h"
#include "wininet.h"

#include <QElapsedTimer>
#include <QTimer>
#include <curl/curl.h>

// One receive of libcurl: large enough that a fast download costs few calls, small enough to
// stay in the processor's cache; each transfer holds one while it runs.
constexpr long kCurlReceiveBuffer = 256 << 10;
// A piece's connection is one of several, each slower than the link: a smaller receive does,
// and the budget for pieces ahead, which counts it, keeps room for more of them.
constexpr long kCurlPieceBuffer = 64 << 10;

// The bytes every transfer of the process has received, all threads together.
uint64_t BytesReceivedByAll();

class TCurlTransfer final : public TPieceConnection {
public:
    TCurlTransfer(const TProtocolRequest& request, TProtocolSink* sink);
    ~TCurlTransfer() override;

    void Start() override;
    void Send(const TProtocolRequest& request) override;
    void Redirect(const TProtocolRequest& request) override;
    void Credentials(const TProtocolRequest& request) override;
    void SecurityAnswer(const TProtocolRequest& request) override;
    void DataDelivered() override;
    void Cancel() override;
    void SetMaxReceiveSpeed(int64_t bytesPerSecond) override;
    uint64_t BytesReceived() const override { return FBytes; }
    // Sends this request at once, without a BeginTransaction: for a further connection of a
    // download whose request the binding has settled. Its credentials count as asked for, so
    // a refusal is the answer.
    void SendSettled(const TProtocolRequest& request) override;

    // Called by the multi handle outside libcurl's callbacks.
    void Finished(CURLcode result);
    void FlushData();

private:
    // The transfer's life. Every change goes through MoveTo, which knows the allowed ones.
    enum class TPhase {
        Created,
        AwaitingSend,           // BeginTransaction is queued; the binding answers with Send
        Requesting,             // the request is with libcurl; no final answer yet
        Receiving,              // the final answer (or a first datum) is announced
        Paused,                 // receiving, but not reading until the job reads the buffer
        AwaitingRedirect,       // a redirect is queued; the binding answers with Redirect
        AwaitingCredentials,    // a refusal is queued; the binding answers with Credentials
        AwaitingSecurityAnswer, // a certificate problem is queued; SecurityAnswer follows
        Ended,                  // the Stop is queued
        Cancelled,
    };
    // What the headers of the current response said: the facts libcurl reported.
    enum class TAnswer {
        None,
        Redirect,
        BadRedirect,  // a Location that does not parse
        Refusal,      // a first 401: the job is asked for credentials
        RefusalAgain, // a 401 after credentials: the answer, unless libcurl retries itself
        Final,
    };
    static const char* Name(TPhase phase);
    void MoveTo(TPhase next);

    static size_t WriteCallback(char* data, size_t size, size_t count, void* userp);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* userp);
    static int PrereqCallback(void* userp, char*, char*, int, int);
    static curl_socket_t OpenSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address);
    static int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* userp);
    void Setup();
    void SetupConnection();
    void SetupHttpRequest();
    void Detach();
    // Pauses the receive while the bytes so far are ahead of the speed limit.
    void KeepToRate(size_t received);
    void HeadersComplete();
    void AnnounceResponse();
    // The end of a transfer whose response was announced: the last data and the stop.
    void EndSuccessfully();
    // Queues the Stop with this result.
    // Queues the Stop, with the system's reason for a failure where there is one.
    void End(HRESULT result, const QString& reason = QString());
    void Queue(TProtocolEvent::TKind kind, ULONG status = 0, QString text = {},
               uint64_t progress = 0, uint64_t max = 0);
    uint64_t ProgressMax() const { return FContentLength > 0 ? uint64_t(FContentLength) : 0; }

    TProtocolRequest FRequest; // the binding's, as last given
    TProtocolSink* FSink;
    TPhase FPhase = TPhase::Created;
    TAnswer FAnswer = TAnswer::None;
    CURL* FEasy = nullptr;
    curl_slist* FHeaderList = nullptr;
    bool FIsHttp = false;
    bool FInMulti = false;    // FEasy is in the multi handle
    bool FDataQueued = false; // a Data event waits for the job
    // The speed limit (bytes a second; 0: none), what came since the first byte, and the
    // pause that waits off bytes ahead of the rate.
    int64_t FRateLimit = 0;
    int64_t FRateBytes = 0;
    QElapsedTimer FRateClock;
    bool FRateHeld = false;
    std::unique_ptr<QTimer> FRateTimer;
    bool FInsecure = false;
    bool FSecurityAsked = false;
    bool FAuthAsked = false;
    HRESULT FSecurityProblem = S_OK;
    QByteArray FRawHeaders;
    bool FBrokenHeaders = false; // the header block grew past any sense
    int FSocketError = 0;        // why the last socket could not be made
    THeaderTrace FTrace;         // verbose output's, when asked for
    QString FRedirectTo;
    long FAnswerCode = 0;
    int64_t FContentLength = -1;
    uint64_t FBytes = 0; // body bytes of the current response
};
