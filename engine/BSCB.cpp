#include "BSCB.h"

#include "FileNames.h"
#include "RetryPolicy.h"
#include "StatusTexts.h"
#include "filedigest.h"
#include "protocol.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>

#include <cstring>
#include <ctime>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcJob, "velodrop.job", QtWarningMsg)

const QString kNoStatistics; // the empty statistics texts of a report
const QString kZero = QStringLiteral("0");

} // namespace

double TBSCB::Now() const {
    return Owner->Clock() ? Owner->Clock()() : NowAsDateTime();
}

double NowAsDateTime() {
    // Asked at every notification: localtime_r reads the zone once, where a local QDateTime
    // goes through mktime, which looks at the zone file each time.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    const double localMs =
        (double(ts.tv_sec) + double(local.tm_gmtoff)) * 1000.0 + double(ts.tv_nsec) / 1e6;
    // 25569 days lie between 30 December 1899 and the Unix epoch.
    return 25569.0 + localMs / 86400000.0;
}

TBSCB::TBSCB(const TInfo& info)
    : FInfo(info), FStartInfo(info), FRetryTimer(std::make_unique<QTimer>()) {
    FRetryTimer->setSingleShot(true);
    QObject::connect(FRetryTimer.get(), &QTimer::timeout, [this] { Restart(); });
    Owner = FInfo.Owner;
    FormatSettings = Owner->FormatSettingsForJobs();
    StartTime = Now();
    Timer = Owner->MakeInactivityTimer(FInfo.TimeOut, [this] { SetTimedOut(); });
    FTarget = std::make_unique<TTargetFile>(FInfo, static_cast<TTargetFile::THost&>(*this));
    if (FInfo.FileName.isEmpty())
        SetFileName(CrackURLFileName());
    if (FInfo.FileName.isEmpty())
        FMemoryStream = std::make_unique<TMemoryStream>();
}

const char* TBSCB::Name(TPhase phase) {
    switch (phase) {
    case TPhase::Created:
        return "Created";
    case TPhase::Starting:
        return "Starting";
    case TPhase::Binding:
        return "Binding";
    case TPhase::Waiting:
        return "Waiting";
    case TPhase::Done:
        return "Done";
    }
    return "?";
}

// The job's life in one place: which phase may follow which.
void TBSCB::MoveTo(TPhase next) {
    using P = TPhase;
    bool allowed = false;
    switch (FPhase) {
    case P::Created:
    case P::Waiting:
        allowed = next == P::Starting || next == P::Done;
        break;
    case P::Starting:
        // A synchronous binding ends inside its start.
        allowed = next == P::Binding || next == P::Done;
        break;
    case P::Binding:
        allowed = next == P::Waiting || next == P::Done;
        break;
    case P::Done:
        break;
    }
    if (!allowed) {
        qCWarning(lcJob) << "no way from" << Name(FPhase) << "to" << Name(next);
        Q_ASSERT_X(false, "TBSCB::MoveTo", "a phase change the job does not know");
        return;
    }
    qCDebug(lcJob) << this << Name(FPhase) << "->" << Name(next);
    TracePhase("job", Name(FPhase), Name(next));
    FPhase = next;
}

bool TBSCB::Start() {
    ReportStatus(0, true, 0, 0, QStringLiteral("Starting..."), kNoStatistics, kNoStatistics,
                 kNoStatistics, kNoStatistics, QStringLiteral("Starting..."));
    const bool started = BeginBinding();
    if (!started)
        MoveTo(TPhase::Done); // no binding will ever call this job
    return started;
}

bool TBSCB::BeginBinding() {
    // A synchronous binding runs inside this call, and the component may not free the job
    // before the call has returned, even when the binding has ended.
    FOnStack = true;
    MoveTo(TPhase::Starting);
    if (FInfo.TimeOut > 0) // a period of 0 never fires
        Timer->Restart();
    FTry.TimedOut = false;
    const bool started = AbortCheck() != E_ABORT && StartBinding();
    FOnStack = false;
    if (started && FPhase == TPhase::Starting)
        MoveTo(TPhase::Binding);
    return started;
}

void TBSCB::HurryRetry() {
    if (FRetryTimer->isActive())
        FRetryTimer->start(0); // the next try sees the cancel and ends the job
}

ComPtr<IBinding> TBSCB::RunningBinding() const {
    return Binding;
}

bool TBSCB::RetryLater(HRESULT code) {
    // A stream's data have reached OnData already and would come twice; a synchronous
    // binding's caller is waiting for its end. Only an asynchronous file download retries.
    const TRetryPolicy policy(FInfo.Retries, FInfo.RetryDelay, FInfo.RetryMaxWait,
                              FInfo.RetryRefused);
    if (!(FInfo.BindFlags & BINDF_ASYNCHRONOUS) || FInfo.FileName.isEmpty() ||
        !policy.Allows(code, FAttempt) || Owner->CancelRequested() || Owner->Destroying())
        return false;
    const int64_t delayMs =
        policy.DelayMs(FAttempt + 1, FTry.RetryAfter, QDateTime::currentDateTimeUtc());
    // The wait comes out of the budget shared with the other downloads; one that does not
    // fit is no retry.
    if (FInfo.RetryBudget && !TRetryPolicy::TakeWait(*FInfo.RetryBudget, delayMs))
        return false;
    ++FAttempt;
    MoveTo(TPhase::Waiting);
    const QString text = QStringLiteral("Retrying (%1 of %2)...").arg(FAttempt).arg(FInfo.Retries);
    ReportStatus(code, true, 0, 0, text, kNoStatistics, kNoStatistics, kNoStatistics, kNoStatistics,
                 text);
    FRetryTimer->start(int(delayMs));
    // Told once the wait is set, so that a cancel from the handler ends it.
    if (Owner->OnRetry)
        Owner->OnRetry(this, code, FAttempt + 1, FInfo.Retries + 1, delayMs);
    return true;
}

void TBSCB::Restart() {
    if (Owner->CancelRequested() || Owner->Destroying()) {
        Complete(E_ABORT);
        return;
    }
    // As at the first start, from the settings it was made with: the resume step finds the
    // file the last try left.
    FInfo = FStartInfo;
    FTry = TTry();
    FTarget = std::make_unique<TTargetFile>(FInfo, static_cast<TTargetFile::THost&>(*this));
    DataStream.Clear();
    if (FInfo.FileName.isEmpty())
        SetFileName(CrackURLFileName());
    if (!BeginBinding())
        Complete(FTry.Failure != S_OK ? FTry.Failure : E_FAIL);
}

void TBSCB::Complete(HRESULT code) {
    Owner->JobStopped(this);
    Timer->Stop();
    if (Owner->OnComplete && !Owner->Destroying())
        Owner->OnComplete(this, FMemoryStream.get(), code);
    MoveTo(TPhase::Done);
    Owner->JobDone(this);
}

TBSCB::~TBSCB() {
    ReleaseBinding();
    Timer.reset();
    FTarget->Close();
    FMemoryStream.reset();
    DataStream.Clear();
}

bool TBSCB::StartBinding() {
    const QString url = FInfo.URL;
    HRESULT hr = CreateURLMoniker(nullptr, url, Moniker.Put());
    if (hr != S_OK) {
        ReportFailure(hr, QStringLiteral("Error creating Moniker."));
        return false;
    }
    hr = CreateAsyncBindCtx(0, this, nullptr, BindCtx.Put());
    if (hr != S_OK) {
        ReportFailure(hr, QStringLiteral("Error creating Async Bind."));
        return false;
    }
    if (IsValidURL(BindCtx.Get(), url, 0) != S_OK) {
        ReportFailure(MK_E_SYNTAX, QStringLiteral("Error in syntax."));
        return false;
    }
    // A synchronous binding ends inside this call, and its end lets go of the moniker and
    // the bind context; these copies keep both alive until the call has returned.
    ComPtr<IMoniker> moniker = Moniker;
    ComPtr<IBindCtx> context = BindCtx;
    IStream* stream = nullptr;
    hr = moniker->BindToStorage(context.Get(), nullptr, IID_IStream,
                                reinterpret_cast<void**>(&stream));
    if (stream) {
        if (!DataStream)
            DataStream = ComPtr<IStream>::Adopt(stream);
        else
            stream->Release();
    }
    if (hr == S_OK || hr == MK_S_ASYNCHRONOUS)
        return true;
    ReportFailure(hr, QStringLiteral("Error in Bind To Storage."));
    return false;
}

void TBSCB::ReportStatus(int32_t Code, bool Busy, uint64_t ulProgress, uint64_t ulProgressMax,
                         const QString& szStatusText, const QString& Downloaded,
                         const QString& ElapsedTime, const QString& Speed,
                         const QString& RemainingTime, const QString& Status) {
    if (Owner->Destroying())
        return;
    TUrlDownload& o = *Owner;
    o.SetBusy(this, Busy);
    o.BusyStateChanged();
    if (Code >= 0 && Code < 99 && o.OnStatusText)
        o.OnStatusText(this, BindStatusToText(static_cast<uint32_t>(Code)));
    if ((Code == 0 || (Code >= 100 && Code <= 505)) && o.OnRespondText)
        o.OnRespondText(this, ResponseCodeToText(Code));
    if ((Code < -10000 || Code > 12000) && o.OnErrorText) {
        o.OnErrorText(this, ErrorCodeToText(Code));
        if (o.OnRespondText)
            o.OnRespondText(this, QString());
        if (o.OnStatusText)
            o.OnStatusText(this, QStringLiteral("Download Error."));
    }
    if (o.OnProgress)
        o.OnProgress(this, ulProgress, ulProgressMax, static_cast<uint32_t>(Code), szStatusText,
                     Downloaded, ElapsedTime, Speed, RemainingTime, Status);
}

void TBSCB::ReportFailure(int32_t code, const QString& message) {
    ReportStatus(code, false, 0, 0, message, kZero, kZero, kZero, kZero, message);
}

// ---- reference counting ---------------------------------------------------------------------

HRESULT TBSCB::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback)
        *ppvObject = static_cast<IBindStatusCallback*>(this);
    else if (riid == IID_IHttpSecurity)
        *ppvObject = static_cast<IHttpSecurity*>(this);
    else if (riid == IID_IAuthenticate)
        *ppvObject = static_cast<IAuthenticate*>(this);
    else if (riid == IID_IHttpNegotiate)
        *ppvObject = static_cast<IHttpNegotiate*>(this);
    else {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// The count lives in the component and starts at 1 there, so it never reaches zero while the
// component lives; the component frees finished jobs itself.
ULONG TBSCB::AddRef() {
    return Owner->AddJobReference();
}
ULONG TBSCB::Release() {
    return Owner->ReleaseJobReference();
}

// ---- abort check, timer, end of binding -----------------------------------------------------

HRESULT TBSCB::AbortCheck() {
    if (!Owner->CancelRequested())
        return S_OK;
    if (Binding)
        Binding->Abort(); // OnStopBinding follows once this callback has returned
    ReportFailure(E_ABORT, QStringLiteral("Aborted."));
    return E_ABORT;
}

void TBSCB::SetTimedOut() {
    FTry.TimedOut = true;
    // A stalled transfer is ended here; OnStopBinding turns the abort into a time-out.
    if (Binding)
        Binding->Abort();
}

void TBSCB::RestartTimer() {
    if (FInfo.TimeOut > 0)
        Timer->Restart();
}

void TBSCB::ReleaseBinding() {
    if (Binding)
        Binding->Abort();
    // A binding that has not reached OnStartBinding yet must not call this job any more.
    if (BindCtx)
        RevokeBindStatusCallback(BindCtx.Get(), this);
    Moniker.Clear();
    BindCtx.Clear();
    PostDataHandle.clear(); // the block belongs to the service once handed over
    BytesRead = 0;
    FirstDataTime = 0;
}

HRESULT TBSCB::OnStartBinding(DWORD dwReserved, IBinding* pib) {
    (void)dwReserved;
    if (AbortCheck() == E_ABORT)
        return E_FAIL;
    Binding = pib;
    NameFromContentDisposition();
    if (Owner->DownloadMethod() == dlStream) // read live, as the component's design says
        SetFileName(QString());              // stream mode writes no file
    else if (FInfo.FileName.isEmpty())
        SetFileName(FileNameFromURL(FInfo.URL));
    if (Owner->OnBinding && !Owner->Destroying()) {
        TBSCB* sender = this; // a replaced Sender has no effect
        bool cancel = false;
        Owner->OnBinding(sender, cancel);
        return cancel ? E_FAIL : S_OK;
    }
    return S_OK;
}

HRESULT TBSCB::GetPriority(int32_t* pnPriority) {
    (void)pnPriority;
    return AbortCheck();
}

HRESULT TBSCB::OnLowResource(DWORD) {
    return S_OK;
}

HRESULT TBSCB::OnObjectAvailable(REFIID, IUnknown*) {
    return S_OK;
}

HRESULT TBSCB::OnStopBinding(HRESULT hresult, const QString& szError) {
    FTry.SystemReason = FAILED(hresult) ? szError : QString();
    QueryCustomHeader("Retry-After", &FTry.RetryAfter); // the binding goes before the retry
    QueryCustomHeader("Content-Type", &FTry.ContentType);
    // Only a transfer that did not complete counts as timed out; a failure of the job's own
    // (its file) tells more than the abort it caused.
    HRESULT code = hresult;
    if (FAILED(hresult) && FTry.Failure != S_OK)
        code = FTry.Failure;
    else if (FTarget->CompleteAlready() && FTry.Failure == S_OK && !Owner->CancelRequested())
        code = S_OK; // the binding was ended because nothing was left to fetch
    else if (FAILED(hresult) && FTry.TimedOut)
        code = INET_E_CONNECTION_TIMEOUT;
    else if (code == S_OK && FTry.HttpFailure != S_OK)
        code = FTry.HttpFailure;
    if (code == S_OK && FInfo.SyncSaved && (FInfo.BindFlags & BINDF_ASYNCHRONOUS)) {
        // Saved means on the disk: the data are synced on a thread of their own, and the try
        // ends once they are, while the event loop goes on.
        code = FTarget->FinishWriting();
        if (code == S_OK) {
            Binding.Clear();
            ReleaseBinding();
            Timer->Stop();
            FTarget->SyncInBackground([this](HRESULT synced) {
                EndTry(synced == S_OK ? FTarget->FinishClosing() : synced);
            });
            return S_OK;
        }
    } else if (code == S_OK) {
        code = FTarget->Finish();
    }
    EndTry(code);
    return S_OK;
}

void TBSCB::SetMaxSpeed(int64_t bytesPerSecond) {
    FInfo.MaxSpeed = FStartInfo.MaxSpeed = bytesPerSecond;
    if (Binding)
        Binding->SetMaxReceiveSpeed(bytesPerSecond);
}

QString TBSCB::ReasonOf(HRESULT result) const {
    if (!FTry.FailureDetail.isEmpty())
        return FTry.FailureDetail;
    const uint32_t code = IsHttpStatusFailure(result) ? HttpStatusOf(result) : ResponseCode();
    if (code >= 400)
        return QStringLiteral("HTTP %1 %2").arg(code).arg(ResponseCodeToText(int32_t(code)));
    return ErrorCodeToText(result);
}

void TBSCB::EndTry(HRESULT code) {
    // After a transient failure the job goes on after a pause: no OnComplete yet, and it
    // stays a running job.
    const bool retry = FAILED(code) && RetryLater(code);
    if (!retry && code == S_OK)
        ReportStatus(0, false, 0, 0, QStringLiteral("Ready"), kNoStatistics, kNoStatistics,
                     kNoStatistics, kNoStatistics, QStringLiteral("Finished"));
    else if (!retry)
        ReportStatus(code, false, 0, 0, QStringLiteral("Error"), kNoStatistics, kNoStatistics,
                     kNoStatistics, kNoStatistics, ErrorCodeToText(code));
    FTarget->Close();
    Binding.Clear();
    ReleaseBinding();
    Timer->Stop();
    if (!retry)
        Complete(code);
}

// ---- header answers ----------------------------------------------------------------------

// The header answers of the running binding, when it has them.
static ComPtr<IWinInetHttpInfo> HttpInfoOf(const ComPtr<IBinding>& binding) {
    void* p = nullptr;
    if (!binding || binding->QueryInterface(IID_IWinInetHttpInfo, &p) != S_OK)
        return {};
    return ComPtr<IWinInetHttpInfo>::Adopt(static_cast<IWinInetHttpInfo*>(p));
}

bool TBSCB::QueryHeaderText(DWORD option, QString* text) {
    return QueryHeader(option, nullptr, text);
}

bool TBSCB::QueryCustomHeader(const char* name, QString* text) {
    return QueryHeader(HTTP_QUERY_CUSTOM, name, text);
}

bool TBSCB::QueryHeader(DWORD option, const char* name, QString* text) {
    text->clear();
    const ComPtr<IWinInetHttpInfo> info = HttpInfoOf(Binding);
    char buffer[2049] = {};
    if (name) // a custom header is named in the buffer itself
        std::strncpy(buffer, name, sizeof(buffer) - 1);
    DWORD size = sizeof(buffer);
    if (!info || info->QueryInfo(option, buffer, &size, nullptr, nullptr) != S_OK)
        return false;
    *text = QString::fromUtf8(buffer);
    return true;
}
