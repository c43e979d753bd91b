// One libcurl transfer of a binding: it queues the binding's events and waits for its
// answers, and never calls the job.
#pragma once

#include "protocol.h"

#include <curl/curl.h>

class TCurlTransfer final : public TProtocolTransfer {
public:
    TCurlTransfer(const TProtocolRequest& request, TProtocolSink* sink);
    ~TCurlTransfer() override;

    void Start() override;
    void Send(const TProtocolRequest& request) override;
    void Redirect(const TProtocolRequest& request) override;
    void Credentials(const TProtocolRequest& request) override;
    void SecurityAnswer(bool ignore) override;
    void DataDelivered() override;
    void Cancel() override;

    // Called by the multi handle outside libcurl's callbacks.
    void Finished(CURLcode result);
    void FlushData();

private:
    enum class TAuth { None, Pending, Asked };

    static size_t WriteCallback(char* data, size_t size, size_t count, void* userp);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* userp);
    static int PrereqCallback(void* userp, char*, char*, int, int);
    void Setup();
    void Detach();
    void HeadersComplete();
    void AnnounceResponse();
    // The end of a transfer whose response was announced: the last data and the stop.
    void EndSuccessfully();
    void Queue(TProtocolEvent::TKind kind, ULONG status = 0, QString text = {},
               uint64_t progress = 0, uint64_t max = 0);
    void QueueStop(HRESULT result);
    uint64_t ProgressMax() const { return FContentLength > 0 ? uint64_t(FContentLength) : 0; }

    TProtocolRequest FRequest; // the binding's, as last given
    TProtocolSink* FSink;
    CURL* FEasy = nullptr;
    curl_slist* FHeaderList = nullptr;
    bool FIsHttp = false;
    bool FInMulti = false;
    bool FCancelled = false;
    bool FResponded = false; // the final response (or a non-HTTP first datum) was announced
    bool FPaused = false;
    bool FDataQueued = false;
    bool FInsecure = false;
    bool FSecurityAsked = false;
    TAuth FAuth = TAuth::None;
    bool FDiscardBody = false; // the body of a refusal that needs no reading
    bool FLast401 = false;     // a refusal that counts unless libcurl's own retry follows
    HRESULT FSecurityProblem = S_OK;
    int FRedirects = 0;
    QByteArray FRawHeaders;
    QString FRedirectTo;
    long FRedirectCode = 0;
    bool FRedirectUnusable = false; // a Location that does not parse
    int64_t FContentLength = -1;
    uint64_t FBytes = 0; // body bytes of the current response
};
