// TUrlDownload: the non-visual download component. It holds every transfer setting, completes
// the URL it is given, and hands each download to a new job (TBSCB) with a copy of its
// settings. The jobs report through its event slots and share its busy flag and cancel request.
#pragma once

#include "ChecksumFile.h"
#include "ProxySettings.h"
#include "classes.h"
#include "com.h"
#include "formatsettings.h"
#include "urlmon.h"

#include <QObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TBSCB;
class TStream;

enum TDownloadMethod { dlStream, dlFile, dlBoth };

enum class TBindVerbOption { Get, Post, Put, Custom };

enum class TCodePageOption { Ansi, OEM, Mac, ThreadsAnsi, Symbol, UTF7, UTF8 };

// Ordinal n stands for the bind flag 2 to the power n.
enum class TBindInfoOption {
    Asynchronous,
    AsyncStorage,
    NoProgressiveRendering,
    OfflineOperation,
    GetNewestVersion,
    NoWriteCache,
    NeedFile,
    PullData,
    IgnoreSecurityProblem,
    Resynchronize,
    Hyperlink,
    No_UI,
    SilentOperation,
    Pragma_No_Cache,
    GetClassObject,
    Reserved_1,
    Free_Threaded,
    Direct_Read,
    Forms_Submit,
    GetFromCache_If_Net_Fail,
    FromUrlmon,
    Fwd_Back,
    Reserved_2,
    Reserved_3,
};

enum class TUrlEncodeOption { PostData, ExtraInfo };

// A set of enumeration values held in 32 bits, bit n for ordinal n.
template <class E> class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values) {
        for (E v : values)
            FBits |= Bit(v);
    }
    static constexpr TSet FromBits(uint32_t bits) {
        TSet s;
        s.FBits = bits;
        return s;
    }
    constexpr bool Contains(E v) const { return (FBits & Bit(v)) != 0; }
    constexpr void Include(E v) { FBits |= Bit(v); }
    constexpr void Exclude(E v) { FBits &= ~Bit(v); }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr uint32_t Bits() const { return FBits; }
    friend constexpr bool operator==(TSet a, TSet b) { return a.FBits == b.FBits; }

private:
    static constexpr uint32_t Bit(E v) { return uint32_t(1) << static_cast<unsigned>(v); }
    uint32_t FBits = 0;
};

using TBindInfoOptions = TSet<TBindInfoOption>;
using TUrlEncodeOptions = TSet<TUrlEncodeOption>;

class TSecurity {
public:
    bool InheritHandle() const { return FInheritHandle; }
    void SetInheritHandle(bool v) { FInheritHandle = v; }
    const QString& Descriptor() const { return FDescriptor; }
    void SetDescriptor(const QString& v) { FDescriptor = v; }
    void Assign(const TSecurity& o) { *this = o; }

private:
    bool FInheritHandle = false;
    QString FDescriptor;
};

// The byte range asked for when a job has no target file. Offsets are 64-bit.
class TRange {
public:
    int64_t RangeBegin() const { return FRangeBegin; }
    void SetRangeBegin(int64_t v) { FRangeBegin = v; }
    int64_t RangeEnd() const { return FRangeEnd; }
    void SetRangeEnd(int64_t v) { FRangeEnd = v; }
    void Assign(const TRange& o) { *this = o; }

private:
    int64_t FRangeBegin = 0;
    int64_t FRangeEnd = 0;
};

// A job's inactivity timer: every sign of life restarts its period, and the call given at
// its making runs when a period passes without one. The component makes one per job, over
// a QTimer unless its user (a test) gives a maker of its own.
class TInactivityTimer {
public:
    virtual ~TInactivityTimer() = default;
    virtual void Restart() = 0;
    virtual void Stop() = 0;
};
using TInactivityTimerMaker = std::function<std::unique_ptr<TInactivityTimer>(
    int32_t periodMs, std::function<void()> onTimeOut)>;

// The running asynchronous jobs. The component owns every job; this list only names them.
using TBSCBList = std::vector<TBSCB*>;

using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TOnBindingEvent = std::function<void(TBSCB*& Sender, bool& Cancel)>;
using TOnErrorTextEvent = std::function<void(TBSCB* Sender, const QString& Text)>;
using TOnRespondTextEvent = std::function<void(TBSCB* Sender, const QString& Text)>;
using TOnStatusTextEvent = std::function<void(TBSCB* Sender, const QString& Text)>;
using TOnProgressEvent = std::function<void(
    TBSCB* Sender, uint64_t ulProgress, uint64_t ulProgressMax, uint32_t ulStatusCode,
    const QString& szStatusText, const QString& Downloaded, const QString& ElapsedTime,
    const QString& Speed, const QString& RemainingTime, const QString& Status)>;
using TOnResumeEvent =
    std::function<void(TBSCB* Sender, const QString& FileName, uint32_t& Action)>;
using TBeginningTransactionEvent =
    std::function<HRESULT(TBSCB* Sender, const QString& szURL, const QString& szHeaders,
                          uint32_t dwReserved, QString& szAdditionalHeaders)>;
using TOnResponseEvent =
    std::function<HRESULT(TBSCB* Sender, uint32_t dwResponseCode, const QString& szResponseHeaders,
                          const QString& szRequestHeaders, QString& szAdditionalRequestHeaders)>;
using TAuthenticateEvent =
    std::function<HRESULT(TBSCB* Sender, HWND& hwnd, QString& szUserName, QString& szPassword)>;
using TOnCompleteEvent = std::function<void(TBSCB* Sender, TStream* Stream, HRESULT Result)>;
using TOnDataEvent = std::function<void(TBSCB* Sender, uint8_t*& Buffer, uint32_t& BufLength)>;
using TGetWindowEvent =
    std::function<HRESULT(TBSCB* Sender, const GUID& GUIDReason, uint32_t& hwnd)>;
using TOnSecurityProblemEvent = std::function<HRESULT(TBSCB* Sender, uint32_t dwProblem)>;
// A download failed and tries again: which try comes (from 2), of how many at most, and how
// long it waits first.
using TOnRetryEvent = std::function<void(TBSCB* Sender, HRESULT Failure, int32_t Try, int32_t Tries,
                                         int64_t DelayMs)>;

class TUrlDownload : public TComponent {
public:
    explicit TUrlDownload(TComponent* AOwner = nullptr);
    // Aborts the bindings still running first; no job is called after it is freed, and no
    // event of this component fires during destruction.
    ~TUrlDownload() override;

    // Starts the download of one URL and answers its job. With a synchronous binding the
    // whole transfer runs inside this call. The job stays valid until control returns to the
    // event loop after its OnComplete (or after a failed start); the component frees it then.
    TBSCB* Download(const QString& AURL);
    // Asks every running job to abort at its next callback.
    void Cancel();
    // Cancel, and end every running binding now instead of at its next callback (for a
    // window that closes: a stalled server would otherwise hold it until its time-out).
    void CancelNow();
    void Loaded() override;
    // Fires OnBusyStateChange; descendants may do more.
    virtual void BusyStateChanged();

    // Published properties.
    TDownloadMethod DownloadMethod() const { return FDownloadMethod; }
    void SetDownloadMethod(TDownloadMethod v) { FDownloadMethod = v; }
    int32_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(int32_t v) { FTimeOut = v; }
    const QString& ExtraInfo() const { return FExtraInfo; }
    void SetExtraInfo(const QString& v) { FExtraInfo = v; }
    const QString& CustomVerb() const { return FCustomVerb; }
    void SetCustomVerb(const QString& v) { FCustomVerb = v; }
    TCodePageOption CodePage() const { return FCodePage; }
    void SetCodePage(TCodePageOption v);
    const QString& DefaultProtocol() const { return FDefaultProtocol; }
    void SetDefaultProtocol(const QString& v);
    TBindVerbOption Method() const { return FMethod; }
    void SetMethod(TBindVerbOption v);
    TBindInfoOptions Options() const { return FOptions; }
    void SetOptions(TBindInfoOptions v);
    TUrlEncodeOptions UrlEncode() const { return FUrlEncode; }
    void SetUrlEncode(TUrlEncodeOptions v) { FUrlEncode = v; }
    TSecurity& Security() { return FSecurity; }
    TRange& Range() { return FRange; }
    const QString& Password() const { return FPassword; }
    void SetPassword(const QString& v) { FPassword = v; }
    const QString& UserName() const { return FUserName; }
    void SetUserName(const QString& v) { FUserName = v; }
    const QString& PutFileName() const { return FPutFileName; }
    void SetPutFileName(const QString& v) { FPutFileName = v; }
    TStrings& AdditionalHeader() { return FAdditionalHeader; }
    void SetAdditionalHeader(const TStrings& v) { FAdditionalHeader.Assign(v); }
    const QString& PostData() const { return FPostData; }
    void SetPostData(const QString& v) { FPostData = v; }
    const QString& UserAgent() const { return FUserAgent; }
    void SetUserAgent(const QString& v) { FUserAgent = v; }
    // Whether UserAgent is sent as it is, without the component's prefix (default no).
    bool UserAgentWhole() const { return FUserAgentWhole; }
    void SetUserAgentWhole(bool v) { FUserAgentWhole = v; }
    const QString& DownloadDir() const { return FDownloadDir; }
    void SetDownloadDir(const QString& v) { FDownloadDir = v; }
    const QString& URL() const { return FURL; }
    void SetURL(const QString& v) { FURL = v; }
    TProxySettings& ProxySettings() { return FProxySettings; }
    // A digest the saved file must give, "sha-256=HEX" or "sha-512=HEX"; empty for none. A
    // file that does not give it fails its download, and so does a download that saves no
    // file (dlStream); a text that cannot be read as a digest never matches.
    // Tries after a transient failure (a connection failure or reset, a time-out, 408, 429,
    // 500, 502, 503, 504) of an asynchronous download into a file, each resuming what the
    // last left, after RetryDelay milliseconds doubled with every try (or the server's
    // Retry-After). 0, the default, is none.
    int32_t Retries() const { return FRetries; }
    void SetRetries(int32_t v) { FRetries = std::max(v, 0); }
    int32_t RetryDelay() const { return FRetryDelay; }
    void SetRetryDelay(int32_t ms) { FRetryDelay = std::max(ms, 0); }
    // The longest one wait before a retry may be, whatever Retry-After asks (default an hour).
    int64_t RetryMaxWait() const { return FRetryMaxWait; }
    void SetRetryMaxWait(int64_t ms) { FRetryMaxWait = std::max<int64_t>(ms, 0); }
    // Whether a refused connection is tried again (default yes); a time-out always is.
    bool RetryRefused() const { return FRetryRefused; }
    void SetRetryRefused(bool v) { FRetryRefused = v; }
    // Milliseconds that the retries of every download given this budget may still wait, all
    // together; a retry whose wait does not fit is not made. Null, the default, is no bound.
    void SetRetryBudget(std::shared_ptr<std::atomic<int64_t>> budget) {
        FRetryBudget = std::move(budget);
    }
    // Whether a file of the download's name that carries no mark is resumed as if it were
    // this download's unfinished one (wget's --continue); only a 206 that continues it
    // exactly, or a 416 for its size, is taken, and any other answer leaves it alone.
    bool ContinueUnmarked() const { return FContinueUnmarked; }
    void SetContinueUnmarked(bool v) { FContinueUnmarked = v; }
    // The name new downloads save under, in place of the URL's and the server's (empty:
    // theirs). It is cut to a safe base name like any other.
    const QString& TargetName() const { return FTargetName; }
    void SetTargetName(const QString& v) { FTargetName = v; }
    // The most connections one download opens (1, the default, to 16). With more than one, a
    // download of a server that answers ranges with a validator is fetched in pieces at once;
    // the job still gets its bytes in order, so reports and statistics count as with one.
    int32_t Connections() const { return FConnections; }
    void SetConnections(int32_t v) { FConnections = std::clamp(v, 1, kMostConnections); }
    // The most bytes a second one download of this component receives (0, the default: no
    // limit but the process-wide one). It holds at once for the running downloads too,
    // without a new request; a download limited from its start keeps one connection.
    int64_t MaxSpeed() const { return FMaxSpeed; }
    void SetMaxSpeed(int64_t v);
    // A download that receives fewer bytes a second than this over TimeOut has stalled and
    // ends as timed out, as one that receives nothing (0, the default: only that rule).
    // The one server key ("sha256//BASE64" of its public key) whose certificate is taken
    // despite its problem, with OnSecurityProblem accepting the problem; empty: none.
    const QString& PinnedPublicKey() const { return FPinnedPublicKey; }
    void SetPinnedPublicKey(const QString& v) { FPinnedPublicKey = v; }
    // The places of the same resource (the address among them) and the digests of its pieces:
    // a download of a plan with a size takes its pieces from all of them at once, each piece
    // checked before it is written; null (the default): the address alone.
    const std::shared_ptr<const TMirrorPlan>& Mirrors() const { return FMirrors; }
    void SetMirrors(std::shared_ptr<const TMirrorPlan> v) { FMirrors = std::move(v); }
    int32_t MinSpeed() const { return FMinSpeed; }
    void SetMinSpeed(int32_t v) { FMinSpeed = std::max<int32_t>(v, 0); }
    // Whether a saved file is synced to the disk before its mark goes and it is called saved
    // (false, the default: the file system writes it out in its own time).
    bool SyncSaved() const { return FSyncSaved; }
    void SetSyncSaved(bool v) { FSyncSaved = v; }
    const QString& Checksum() const { return FChecksum; }
    void SetChecksum(const QString& v) { FChecksum = v; }
    // A checksum file whose digest for the saved file's name the data must have; required:
    // a name it does not list fails.
    void SetChecksums(std::shared_ptr<const TChecksumFile> list, bool required) {
        FChecksums = std::move(list);
        FChecksumsRequired = required;
    }

    // State read by users and jobs.
    bool Busy() const { return FBusy; }
    bool CancelRequested() const { return FCancelRequested; }
    const QString& UserAgentText() const { return FUserAgentText; }
    uint32_t BindVerb() const { return FBindVerb; }
    uint32_t BindFlags() const { return FBindFlags; }
    uint32_t CodePageNumber() const { return FCodePageNumber; }
    const TBSCBList& Jobs() const { return FJobs; }

    // Event slots; an empty one is skipped.
    TOnBindingEvent OnBinding;
    TNotifyEvent OnBusyStateChange;
    TOnErrorTextEvent OnErrorText;
    TOnRespondTextEvent OnRespondText;
    TOnStatusTextEvent OnStatusText;
    TOnProgressEvent OnProgress;
    TOnResumeEvent OnResume;
    TBeginningTransactionEvent OnBeginningTransaction;
    TOnResponseEvent OnResponse;
    TAuthenticateEvent OnAuthenticate;
    TOnCompleteEvent OnComplete;
    TOnDataEvent OnData;
    TGetWindowEvent OnGetWindow;
    TOnSecurityProblemEvent OnSecurityProblem;
    TOnRetryEvent OnRetry;

    // Where new jobs take the time from (days since 30 December 1899); empty: the system
    // clock. And the format settings they copy at their start; unset: the user's locale.
    using TClock = std::function<double()>;
    const TClock& Clock() const { return FClock; }
    void SetClock(TClock clock) { FClock = std::move(clock); }
    void SetFormatSettings(const TFormatSettings& settings) { FFormatSettings = settings; }
    // Where new jobs take their inactivity timer from; empty: a QTimer.
    void SetInactivityTimerMaker(TInactivityTimerMaker maker) { FTimerMaker = std::move(maker); }
    std::unique_ptr<TInactivityTimer> MakeInactivityTimer(int32_t periodMs,
                                                          std::function<void()> onTimeOut) const;
    TFormatSettings FormatSettingsForJobs() const {
        return FFormatSettings ? *FFormatSettings : DefaultFormatSettings();
    }

    // Whether a running job downloads that address (completed as Download completes it).
    bool Downloads(const QString& AURL) const;
    // The address with DefaultProtocol in front unless it begins with a scheme the service
    // handles and ":".
    QString CompletedURL(const QString& url) const;

    // Internal, for the jobs.
    void CheckURL();
    void EnsureDownloadDir();
    // A job reports its busy state; the component stays busy while any other job runs.
    void SetBusy(TBSCB* job, bool busy);
    // The component is being destroyed: its jobs fire no events.
    bool Destroying() const { return FDestroying; }
    // The one reference count of all jobs; it starts at 1, so it never reaches 0 while the
    // component lives.
    ULONG AddJobReference() { return static_cast<ULONG>(++FJobRefCount); }
    ULONG ReleaseJobReference() { return static_cast<ULONG>(--FJobRefCount); }
    // A job's binding has stopped: it is no longer a running job.
    void JobStopped(TBSCB* job);
    // A job is done with: its binding has stopped and OnComplete has returned, or its start
    // failed. It is freed from the event loop, never while one of its calls is running.
    void JobDone(TBSCB* job);

private:
    void ComposeUserAgent();
    void UpdateBindFlags();
    void FillJobInfo(struct TInfo& info);
    void FreeDoneJobs();

    TDownloadMethod FDownloadMethod = dlStream;
    int32_t FTimeOut = 0;
    QString FExtraInfo;
    QString FCustomVerb;
    TCodePageOption FCodePage = TCodePageOption::Ansi;
    QString FDefaultProtocol;
    TBindVerbOption FMethod = TBindVerbOption::Get;
    TBindInfoOptions FOptions;
    TUrlEncodeOptions FUrlEncode;
    TSecurity FSecurity;
    TRange FRange;
    QString FPassword;
    QString FUserName;
    QString FPutFileName;
    TStrings FAdditionalHeader;
    QString FPostData;
    QString FUserAgent;
    bool FUserAgentWhole = false;
    QString FDownloadDir;
    QString FURL;
    TProxySettings FProxySettings;
    QString FChecksum;
    std::shared_ptr<const TChecksumFile> FChecksums;
    bool FChecksumsRequired = false;
    int32_t FRetries = 0;
    bool FContinueUnmarked = false;
    QString FTargetName;
    int32_t FRetryDelay = 1000;
    int64_t FRetryMaxWait = int64_t(3600) * 1000;
    bool FRetryRefused = true;
    std::shared_ptr<std::atomic<int64_t>> FRetryBudget;
    int32_t FConnections = 1;
    int64_t FMaxSpeed = 0;
    int32_t FMinSpeed = 0;
    QString FPinnedPublicKey;
    std::shared_ptr<const TMirrorPlan> FMirrors;
    bool FSyncSaved = false;

    bool FBusy = false;
    bool FCancelRequested = false;
    bool FDestroying = false;
    QString FUserAgentText;
    uint32_t FBindVerb = 0;
    uint32_t FBindFlags = 0;
    uint32_t FCodePageNumber = 0;
    std::atomic<int32_t> FJobRefCount{0};
    TBSCBList FJobs;
    std::vector<std::unique_ptr<TBSCB>> FAllJobs;
    TClock FClock;
    TInactivityTimerMaker FTimerMaker;
    std::optional<TFormatSettings> FFormatSettings;
    QObject FFreeContext; // target of the deferred freeing; dropped with the component
    bool FFreeScheduled = false;
};
