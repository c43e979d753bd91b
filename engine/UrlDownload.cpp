#include "UrlDownload.h"

#include "BSCB.h"
#include "FileNames.h"

#include "protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <sys/stat.h>

namespace {

const QString kAgentPrefix =
    QStringLiteral("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1) ");

constexpr uint32_t kCodePageNumbers[] = {CP_ACP,    CP_OEMCP, CP_MACCP, CP_THREAD_ACP,
                                         CP_SYMBOL, CP_UTF7,  CP_UTF8};

const TBindInfoOptions kDefaultOptions{TBindInfoOption::Asynchronous, TBindInfoOption::AsyncStorage,
                                       TBindInfoOption::GetNewestVersion,
                                       TBindInfoOption::NoWriteCache, TBindInfoOption::PullData};

class TQtInactivityTimer final : public TInactivityTimer {
public:
    TQtInactivityTimer(int32_t periodMs, std::function<void()> onTimeOut) {
        FTimer.setInterval(periodMs);
        QObject::connect(&FTimer, &QTimer::timeout, std::move(onTimeOut));
    }
    void Restart() override { FTimer.start(); }
    void Stop() override { FTimer.stop(); }

private:
    QTimer FTimer;
};

} // namespace

std::unique_ptr<TInactivityTimer>
TUrlDownload::MakeInactivityTimer(int32_t periodMs, std::function<void()> onTimeOut) const {
    if (FTimerMaker)
        return FTimerMaker(periodMs, std::move(onTimeOut));
    return std::make_unique<TQtInactivityTimer>(periodMs, std::move(onTimeOut));
}

TUrlDownload::TUrlDownload(TComponent* AOwner) : TComponent(AOwner) {
    FCodePage = TCodePageOption::Ansi;
    FProxySettings.SetPort(80);
    FUrlEncode = {};
    FDefaultProtocol = QStringLiteral("http://");
    FAdditionalHeader.Add(QStringLiteral("Content-Type: application/x-www-form-urlencoded "));
    FJobRefCount = 1;
    SetOptions(kDefaultOptions);
    SetMethod(TBindVerbOption::Get);
    SetCodePage(TCodePageOption::Ansi);
    ComposeUserAgent();
}

TUrlDownload::~TUrlDownload() {
    FBusy = false;
    FDestroying = true;
    // Each abort delivers OnStopBinding at once (no callback of the job is running), after
    // which the service holds no reference to the job; a binding that has not begun yet is
    // revoked when its job is freed.
    for (const std::unique_ptr<TBSCB>& job : FAllJobs)
        if (const ComPtr<IBinding> binding = job->RunningBinding())
            binding->Abort();
    FJobs.clear();
    FAllJobs.clear();
    if (FProxySettings.AutoLoadProxy())
        FProxySettings.ApplyProxy(QString(), QString());
}

void TUrlDownload::SetCodePage(TCodePageOption v) {
    FCodePage = v;
    FCodePageNumber = kCodePageNumbers[static_cast<size_t>(v)];
}

void TUrlDownload::SetDefaultProtocol(const QString& v) {
    FDefaultProtocol = v.isEmpty() ? QStringLiteral("http://") : v;
}

void TUrlDownload::SetMethod(TBindVerbOption v) {
    FMethod = v;
    FBindVerb = static_cast<uint32_t>(v); // BINDVERB_GET .. BINDVERB_CUSTOM in the same order
}

void TUrlDownload::SetOptions(TBindInfoOptions v) {
    FOptions = v;
    UpdateBindFlags();
}

void TUrlDownload::UpdateBindFlags() {
    FBindFlags = 0;
    if (FOptions.IsEmpty())
        return;
    // Ordinals 0 to 23 are all the options there are; a bind flag sits at 2 to the power of
    // its option's ordinal.
    for (unsigned n = 0; n <= 23; ++n)
        if (FOptions.Contains(static_cast<TBindInfoOption>(n)))
            FBindFlags += uint32_t(1) << n;
}

void TUrlDownload::ComposeUserAgent() {
    FUserAgentText = FUserAgentWhole ? FUserAgent : kAgentPrefix + FUserAgent;
}

QString TUrlDownload::CompletedURL(const QString& url) const {
    // A scheme counts only at the start and only when the service handles it: "host:8080/a"
    // or "example.com/wordpress/a.zip" are addresses without one.
    const QString scheme = UrlScheme(url);
    // A scheme's name: a letter, then letters, digits, "+", "." or "-" (RFC 3986).
    const auto isName = [](const QString& name) {
        if (name.isEmpty() || !(name[0] >= QLatin1Char('a') && name[0] <= QLatin1Char('z')))
            return false;
        return std::all_of(name.begin(), name.end(), [](QChar c) {
            return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                   (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
                   c == QLatin1Char('.') || c == QLatin1Char('-');
        });
    };
    if (isName(scheme) && FindProtocol(scheme))
        return url;
    return FDefaultProtocol + url;
}

void TUrlDownload::CheckURL() {
    FURL = CompletedURL(FURL);
}

bool TUrlDownload::Downloads(const QString& AURL) const {
    const QString url = CompletedURL(AURL);
    return std::any_of(FAllJobs.begin(), FAllJobs.end(), [&](const std::unique_ptr<TBSCB>& job) {
        return job->Running() && job->Info().URL == url;
    });
}

void TUrlDownload::SetBusy(TBSCB* job, bool busy) {
    // One job's end leaves the component busy while another runs, so Stop reaches it.
    FBusy = busy || std::any_of(FAllJobs.begin(), FAllJobs.end(),
                                [job](const std::unique_ptr<TBSCB>& other) {
                                    return other.get() != job && other->Running();
                                });
}

void TUrlDownload::FillJobInfo(TInfo& info) {
    info.Owner = this;
    info.DownloadDir = FDownloadDir;
    info.AdditionalHeaders.AddStrings(FAdditionalHeader);
    info.BindVerb = FBindVerb;
    info.BindFlags = FBindFlags;
    info.Password = FPassword;
    info.UserName = FUserName;
    info.CustomVerb = FCustomVerb;
    info.ExtraInfo = FExtraInfo;
    info.PostData = FPostData;
    info.PutFileName = FPutFileName;
    info.SecurityDescriptor = FSecurity.Descriptor();
    info.InheritHandle = FSecurity.InheritHandle();
    info.ResumeOffset = FRange.RangeBegin();
    info.RangeEnd = FRange.RangeEnd();
    info.BindInfoFlags = 0;
    info.CodePage = FCodePageNumber;
    info.TimeOut = FTimeOut;
    info.UserAgent = FUserAgentText;
    info.ContinueUnmarked = FContinueUnmarked;
    info.Connections = FConnections;
    info.MaxSpeed = FMaxSpeed;
    info.MinSpeed = FMinSpeed;
    info.PinnedPublicKey = FPinnedPublicKey;
    info.Mirrors = FMirrors;
    info.SyncSaved = FSyncSaved;
    info.Retries = FRetries;
    info.RetryDelay = FRetryDelay;
    info.RetryMaxWait = FRetryMaxWait;
    info.RetryRefused = FRetryRefused;
    info.RetryBudget = FRetryBudget;
    info.NameGiven = !SafeFileName(FTargetName).isEmpty();
    if (info.NameGiven)
        info.FileName = SafeFileName(FTargetName);
    if (!FChecksum.isEmpty()) {
        QString algorithm;
        QByteArray value;
        if (!ParseUserDigest(FChecksum, &algorithm, &value))
            algorithm = FChecksum; // no digest of that name: never matches
        info.ExpectedDigests.emplace_back(algorithm, value);
    }
    info.Checksums = FChecksums;
    info.ChecksumsRequired = FChecksumsRequired;
}

TBSCB* TUrlDownload::Download(const QString& AURL) {
    FCancelRequested = false;
    FURL = AURL;
    CheckURL();
    TInfo info;
    info.URL = FURL;
    FillJobInfo(info);

    // Owned from before its start, so that the component reaches the binding while a
    // synchronous one runs inside Start.
    FAllJobs.push_back(std::make_unique<TBSCB>(info));
    TBSCB* job = FAllJobs.back().get();
    const bool started = job->Start();
    // A job whose start failed never runs, so it never enters the running list.
    if (started && (FBindFlags & BINDF_ASYNCHRONOUS) && !job->Done())
        FJobs.push_back(job);
    if (job->Done())
        JobDone(job);
    return job;
}

void TUrlDownload::Cancel() {
    FCancelRequested = true;
    // A job between two tries has no callback coming that would see the request.
    for (const std::unique_ptr<TBSCB>& job : FAllJobs)
        job->HurryRetry();
}

void TUrlDownload::CancelNow() {
    Cancel();
    // An abort runs handlers, which may start downloads or free finished jobs: hold the
    // bindings themselves, not the jobs.
    std::vector<ComPtr<IBinding>> bindings;
    for (const std::unique_ptr<TBSCB>& job : FAllJobs)
        if (ComPtr<IBinding> binding = job->RunningBinding())
            bindings.push_back(std::move(binding));
    for (const ComPtr<IBinding>& binding : bindings)
        binding->Abort();
}

void TUrlDownload::SetMaxSpeed(int64_t v) {
    FMaxSpeed = std::max<int64_t>(v, 0);
    for (const std::unique_ptr<TBSCB>& job : FAllJobs)
        if (job->Running())
            job->SetMaxSpeed(FMaxSpeed);
}

void TUrlDownload::Loaded() {
    TComponent::Loaded();
    ComposeUserAgent();
    FBusy = false;
    if (FProxySettings.AutoLoadProxy() && !FProxySettings.Server().isEmpty())
        FProxySettings.ApplyProxy(FUserAgentText, FProxySettings.Server() + QLatin1Char(':') +
                                                      QString::number(FProxySettings.Port()));
}

void TUrlDownload::BusyStateChanged() {
    if (OnBusyStateChange)
        OnBusyStateChange(this);
}

void TUrlDownload::EnsureDownloadDir() {
    if (FDownloadDir.isEmpty())
        FDownloadDir = QCoreApplication::applicationDirPath() + QStringLiteral("/Downloads/");
    // One level only; a failure (the folder exists, most often) shows later, at the file.
    ::mkdir(QFile::encodeName(FDownloadDir).constData(), 0777);
}

void TUrlDownload::JobStopped(TBSCB* job) {
    FJobs.erase(std::remove(FJobs.begin(), FJobs.end(), job), FJobs.end());
}

void TUrlDownload::JobDone(TBSCB* job) {
    (void)job;
    if (FFreeScheduled || FDestroying)
        return;
    FFreeScheduled = true;
    QMetaObject::invokeMethod(
        &FFreeContext, [this] { FreeDoneJobs(); }, Qt::QueuedConnection);
}

void TUrlDownload::FreeDoneJobs() {
    FFreeScheduled = false;
    std::vector<std::unique_ptr<TBSCB>> done;
    for (auto it = FAllJobs.begin(); it != FAllJobs.end();) {
        if ((*it)->MayBeFreed()) {
            done.push_back(std::move(*it));
            it = FAllJobs.erase(it);
        } else {
            ++it;
        }
    }
    // Freed only now, after the list is consistent again.
}
