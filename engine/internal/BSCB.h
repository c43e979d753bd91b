// TBSCB: one download job, from the start of its binding to OnComplete. It is the callback
// object of its binding and turns the service's callbacks into its component's events.
#pragma once

#include "JobInfo.h"
#include "TargetFile.h"
#include "UrlDownload.h"
#include "bufferpool.h"
#include "formatsettings.h"
#include "urlmon.h"
#include "wininet.h"

#include <QTimer>

#include <memory>

class TMemoryStream;

class TBSCB final : public IHttpSecurity,
                    public IAuthenticate,
                    public IHttpNegotiate,
                    public IBindStatusCallback,
                    private TTargetFile::THost {
public:
    // Builds the job; nothing is called or reported yet.
    explicit TBSCB(const TInfo& info);
    ~TBSCB();
    // Reports "Starting..." and starts the binding (with a synchronous one, the whole
    // transfer runs inside this call). False when the binding did not start; the failure
    // is reported, not thrown.
    bool Start();
    // The binding has stopped and OnComplete has returned, or the start failed.
    bool Done() const { return FPhase == TPhase::Done; }
    // Started (or starting), waiting for its next try, and not done.
    bool Running() const { return FPhase != TPhase::Created && FPhase != TPhase::Done; }
    // Whether the component may free the job now: done, and no call of it on the stack.
    bool MayBeFreed() const { return Done() && !FOnStack; }
    // The binding while it runs, for the component to abort; null otherwise.
    ComPtr<IBinding> RunningBinding() const;
    // A job that waits to try again after a cancel request ends now, not after its pause.
    void HurryRetry();
    TBSCB(const TBSCB&) = delete;
    TBSCB& operator=(const TBSCB&) = delete;

    // The last HTTP response code.
    uint32_t ResponseCode() const { return FTry.ResponseCode; }
    // What a file operation that ended the job said ("cannot write PATH: No space left on
    // device"); empty when none did.
    const QString& FailureDetail() const { return FTry.FailureDetail; }
    // The system's reason for the last failed transfer ("Connection refused"); empty when
    // the transfer gave none.
    const QString& SystemReason() const { return FTry.SystemReason; }
    // The final answer's media type (its Content-Type), kept past the binding's end.
    const QString& ContentType() const { return FTry.ContentType; }
    // Why the job ended with `result`, in a line: the file operation that failed, the server's
    // status ("HTTP 404 Not Found"), else the result's own text.
    QString ReasonOf(HRESULT result) const;
    // The body's bytes of this try received so far on the wire, pieces fetched ahead of what
    // was handed on included; 0 where the transfer does not count them.
    uint64_t BytesOnTheWire() const { return Binding ? Binding->BytesReceived() : 0; }
    // The most bytes a second from now on, for this try (at once) and the next.
    void SetMaxSpeed(int64_t bytesPerSecond);
    // The Retry-After of the last try's final answer, as the server wrote it; empty for none.
    const QString& RetryAfter() const { return FTry.RetryAfter; }
    const TInfo& Info() const { return FInfo; }
    TMemoryStream* MemoryStream() const { return FMemoryStream.get(); }

    // The single reporting routine: busy flag, text events, then OnProgress.
    void ReportStatus(int32_t Code, bool Busy, uint64_t ulProgress, uint64_t ulProgressMax,
                      const QString& szStatusText, const QString& Downloaded,
                      const QString& ElapsedTime, const QString& Speed,
                      const QString& RemainingTime, const QString& Status);

    // IUnknown: one count shared by all jobs of the component.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IHttpSecurity
    HRESULT GetWindow(REFGUID rguidReason, HWND* phwnd) override;
    HRESULT OnSecurityProblem(DWORD dwProblem) override;
    // IAuthenticate
    HRESULT Authenticate(HWND* phwnd, QString* pszUsername, QString* pszPassword) override;
    // IHttpNegotiate
    HRESULT BeginningTransaction(const QString& szURL, const QString& szHeaders, DWORD dwReserved,
                                 QString* pszAdditionalHeaders) override;
    HRESULT OnResponse(DWORD dwResponseCode, const QString& szResponseHeaders,
                       const QString& szRequestHeaders,
                       QString* pszAdditionalRequestHeaders) override;
    // IBindStatusCallback
    HRESULT OnStartBinding(DWORD dwReserved, IBinding* pib) override;
    HRESULT GetPriority(int32_t* pnPriority) override;
    HRESULT OnLowResource(DWORD reserved) override;
    HRESULT OnProgress(uint64_t ulProgress, uint64_t ulProgressMax, ULONG ulStatusCode,
                       const QString& szStatusText) override;
    HRESULT OnStopBinding(HRESULT hresult, const QString& szError) override;
    HRESULT GetBindInfo(DWORD* grfBINDF, BINDINFO* pbindinfo) override;
    HRESULT OnDataAvailable(DWORD grfBSCF, uint64_t dwSize, FORMATETC* pformatetc,
                            STGMEDIUM* pstgmed) override;
    HRESULT OnObjectAvailable(REFIID riid, IUnknown* punk) override;

private:
    // The job's life. Every change goes through MoveTo, which knows the allowed ones.
    enum class TPhase {
        Created,  // made; nothing called yet
        Starting, // the binding is being started (a synchronous one runs all of it here)
        Binding,  // the binding runs
        Waiting,  // between tries: the pause before the next one
        Done,     // OnComplete has returned, or the start failed
    };
    static const char* Name(TPhase phase);
    void MoveTo(TPhase next);

    // Creates the moniker and the bind context and binds; false, reported, when the binding
    // did not start.
    bool StartBinding();
    HRESULT AbortCheck();
    void ReleaseBinding();
    void SetTimedOut();
    void RestartTimer();
    void ReportFailure(int32_t code, const QString& message); // statistics "0"
    bool QueryHeaderText(DWORD option, QString* text);
    // A header that has no option of its own, by its name.
    bool QueryCustomHeader(const char* name, QString* text);
    bool QueryHeader(DWORD option, const char* name, QString* text);
    void SetFileName(const QString& name);
    // Data reception and the target file.
    QString CrackURLFileName();
    void NameFromContentDisposition();
    // Before the request headers: this download's own unfinished file and the offset to
    // resume it from. False when OnResume cancelled or another job is writing that file.
    bool ResumeStep();
    // What the target file asks of the job.
    bool AnswerHeader(const char* name, QString* text) override;
    void EnsureComponentFolder() override;
    QString ComponentFolder() override;
    void NameFile(const QString& name) override;
    // Ends the binding with a failed file operation; the final report names the operation,
    // the file and the system's reason.
    void FileFailed(const char* operation, const QString& path, int error) override;
    void RangeFailed() override;
    void Failed(HRESULT failure) override;
    void FileOpened(const QString& path) override;
    // Ends the binding with an error of the job's own (a file that cannot be opened or
    // written); the final report names it instead of the abort.
    void FailWith(HRESULT failure);
    // After a transient failure: a new try later, when the component allows more. True when
    // one is set.
    bool RetryLater(HRESULT code);
    // The end of a try with its result: tried again later, or the job completes.
    void EndTry(HRESULT code);
    // The next try, as the first one began.
    void Restart();
    // The inactivity timer and the binding, for the first try and every next one; false when
    // the binding did not start.
    bool BeginBinding();
    // The end of a job whose binding did not start again.
    void Complete(HRESULT code);

    // The component's clock, or the system's.
    double Now() const;

    std::unique_ptr<TInactivityTimer> Timer;
    double FirstDataTime = 0;
    double StartTime = 0;
    ComPtr<IBindCtx> BindCtx;
    ComPtr<IStream> DataStream;
    ComPtr<IMoniker> Moniker;
    TUrlDownload* Owner = nullptr;
    QByteArray PostDataHandle;
    uint64_t PostDataSize = 0;
    uint64_t BytesRead = 0;
    TFormatSettings FormatSettings;
    URL_COMPONENTS URLParts;
    QString URLFileName;
    std::unique_ptr<TMemoryStream> FMemoryStream;
    ComPtr<IBinding> Binding;
    TInfo FInfo;

    TPoolBlock FReadBlock; // reused by every notification, unless written behind
    // What belongs to one try of the download; each next try starts with a new one.
    struct TTry {
        bool TimedOut = false;   // the inactivity timer ended the transfer
        bool Redirected = false; // a redirect was followed: the verb is GET from then on
        bool Responded = false;  // OnResponse has run (HTTP)
        uint32_t ResponseCode = 0;
        HRESULT HttpFailure = S_OK; // the server's refusal, in stream mode
        HRESULT Failure = S_OK;     // the job's own reason for ending the binding
        QString FailureDetail;      // the file operation behind Failure
        QString SystemReason;       // the system's words for a failed transfer, if any
        QString RetryAfter;         // the final answer's, kept past the binding's end
        QString ContentType;        // the same
    };
    TTry FTry;
    std::unique_ptr<TTargetFile> FTarget; // where the data of this try go
    TPhase FPhase = TPhase::Created;
    bool FOnStack = false;               // a start of the binding is on the stack
    TInfo FStartInfo;                    // the settings the job was made with, for each new try
    int FAttempt = 0;                    // the tries after the first
    std::unique_ptr<QTimer> FRetryTimer; // the pause before the next try
};

// Now as a date-time: days since 30 December 1899 with the time of day as the fraction.
double NowAsDateTime();
