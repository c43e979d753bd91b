#include "JobRunner.h"

#include "BSCB.h"
#include "ExitCodes.h"
#include "FileNames.h"
#include "Messages.h"
#include "OutputFile.h"
#include "PartialFile.h"
#include "RetryPolicy.h"
#include "Statistics.h"
#include "StatusTexts.h"
#include "UrlDownload.h"
#include "requestsecrets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cstdio>

namespace {

void Configure(TUrlDownload& d, const TOptions& o) {
    // To standard output or a named file the data only pass through OnData; the component
    // stores nothing.
    d.SetDownloadMethod(o.ToStdout || !o.OutputFile.isEmpty() ? dlStream : dlFile);
    // Asynchronous bindings: several run at once on the event loop.
    d.SetOptions({TBindInfoOption::Asynchronous, TBindInfoOption::GetNewestVersion,
                  TBindInfoOption::NoWriteCache, TBindInfoOption::PullData});
    d.SetDownloadDir(o.Folder);
    const QString method = o.Method.toUpper();
    if (method.isEmpty() || method == QLatin1String("GET")) {
        d.SetMethod(o.Data.isEmpty() ? TBindVerbOption::Get : TBindVerbOption::Post);
    } else if (method == QLatin1String("POST")) {
        d.SetMethod(TBindVerbOption::Post);
    } else if (method == QLatin1String("PUT")) {
        d.SetMethod(TBindVerbOption::Put);
    } else {
        d.SetMethod(TBindVerbOption::Custom);
        d.SetCustomVerb(o.Method);
    }
    d.SetPostData(o.Data);
    d.SetPutFileName(o.UploadFile);
    for (const QString& h : o.Headers)
        d.AdditionalHeader().Add(h);
    d.SetUserName(o.User);
    d.SetPassword(o.Password);
    d.Range().SetRangeBegin(o.RangeBegin);
    d.Range().SetRangeEnd(o.RangeEnd);
    d.SetTimeOut(o.TimeOut);
    d.SetChecksum(o.Checksum);
    d.SetRetries(o.Retries);
    d.SetConnections(o.Connections);
    d.SetSyncSaved(o.Fsync);
    d.SetContinueUnmarked(o.Continue);
    d.SetTargetName(o.TargetName);
    d.SetRetryDelay(o.RetryDelayMs);
    d.SetRetryMaxWait(o.RetryMaxWaitMs);
    d.SetRetryRefused(o.RetryConnRefused);
    d.SetUserAgent(!o.UserAgent.isEmpty()
                       ? o.UserAgent
                       : QStringLiteral("velodrop-get/") + QCoreApplication::applicationVersion());
    d.SetUserAgentWhole(true); // an honest name, not a browser's
    if (!o.Referer.isEmpty())
        d.AdditionalHeader().Add(QStringLiteral("Referer: ") + o.Referer);
    if (!o.ProxyHost.isEmpty()) {
        d.ProxySettings().SetAutoLoadProxy(true);
        d.ProxySettings().SetServer(o.ProxyHost);
        d.ProxySettings().SetPort(o.ProxyPort);
    }
    d.Loaded(); // takes the agent text and applies the proxy
}

// The finished file of the URL's own name in the folder: a regular file without the mark of
// an unfinished download; empty when there is none.
QString FinishedFileOf(const QString& url, const QString& folder) {
    const QString name = SafeFileName(FileNameFromURL(url)); // as the download names it
    if (name.isEmpty())
        return QString();
    const QString path = JoinPath(folder, name);
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || ReadPartialMark(path))
        return QString();
    return path;
}

// An HTTP date ("Tue, 22 Dec 2026 10:00:00 GMT"), in English whatever the locale.
QString HttpDate(const QDateTime& when) {
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

} // namespace

TRunShared::TRunShared(const QStringList& urls, int64_t retryWaitMs, QObject* gatherer)
    : FQueue(urls.begin(), urls.end()),
      FRetryBudget(std::make_shared<std::atomic<int64_t>>(retryWaitMs)), FGatherer(gatherer) {}

bool TRunShared::Take(QString* url) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FQueue.empty() || gInterrupted)
        return false;
    *url = std::move(FQueue.front());
    FQueue.pop_front();
    ++FTaken;
    return true;
}

void TRunShared::Post(std::function<void()> what) {
    QMetaObject::invokeMethod(FGatherer, std::move(what), Qt::QueuedConnection);
}

TJobRunner::TJobRunner(const TOptions& options, TRunShared& shared, int share, bool liveLine,
                       TOutputFile* output)
    : FOptions(options), FShared(shared), FSlots(share), FLiveLine(liveLine), FOutput(output),
      FDownload(std::make_unique<TUrlDownload>()) {
    Configure(*FDownload, FOptions);
    FDownload->SetRetryBudget(FShared.RetryBudget());
    Connect();
    // A signal handler can only set a flag; the timer looks at it.
    QObject::connect(&FInterrupt, &QTimer::timeout, [this] {
        if (gInterrupted) {
            FDownload->Cancel();
            if (FRetryWait.isActive()) { // an interrupted wait for a retry ends the run now
                FRetryWait.stop();
                FStartPending = false;
            }
        }
        EndIfDone();
    });
    FRetryWait.setSingleShot(true);
    QObject::connect(&FRetryWait, &QTimer::timeout, [this] {
        FStartPending = false;
        StartOne(FRetryUrl, FRetryCount);
        EndIfDone();
    });
}

TJobRunner::~TJobRunner() = default;

QString TJobRunner::Proxy() const {
    return FOptions.ProxyHost.isEmpty()
               ? QString()
               : QStringLiteral("%1:%2").arg(FOptions.ProxyHost).arg(FOptions.ProxyPort);
}

TJobRunner::TJob& TJobRunner::StateOf(TBSCB* job) {
    auto it = FJobs.find(job);
    if (it == FJobs.end()) // the first event of the job being started
        it = FJobs.emplace(job, FIncoming).first;
    return it->second;
}

void TJobRunner::Connect() {
    TUrlDownload& d = *FDownload;
    if (FLiveLine)
        d.OnProgress = [this](TBSCB* job, uint64_t done, uint64_t total, uint32_t code,
                              const QString&, const QString&, const QString&, const QString&,
                              const QString&, const QString& status) {
            TJob& s = StateOf(job);
            s.LastStatus = status;
            Overlap(s, code);
            if (code != BINDSTATUS_DOWNLOADINGDATA)
                return;
            s.Done = done;
            s.Total = total;
            if (OnProgress && (!FSinceProgress.isValid() || FSinceProgress.elapsed() >= 100)) {
                FSinceProgress.start();
                TellProgress(job);
            }
        };
    else // nothing is drawn: only what a failure's line may name is kept
        d.OnProgress = [this](TBSCB* job, uint64_t done, uint64_t, uint32_t code, const QString&,
                              const QString&, const QString&, const QString&, const QString&,
                              const QString& status) {
            TJob& s = StateOf(job);
            s.LastStatus = status;
            Overlap(s, code);
            if (code == BINDSTATUS_DOWNLOADINGDATA)
                s.Done = done;
        };
    d.OnErrorText = [this](TBSCB* job, const QString& text) { StateOf(job).ErrorText = text; };
    if (FOptions.Insecure) // asked for on the command line, for this run only
        d.OnSecurityProblem = [](TBSCB*, uint32_t) -> HRESULT { return S_OK; };
    if (FOutput)
        d.OnData = [this](TBSCB* job, uint8_t*& buffer, uint32_t& length) {
            // A refusal's page is no data of the resource.
            TJob& s = StateOf(job);
            if (job->ResponseCode() >= 400 || length == 0 || s.WriteFailed)
                return;
            if (!FOutput->Write(buffer, length)) {
                s.WriteFailed = true;
                FDownload->CancelNow();
            }
        };
    d.OnResume = [this](TBSCB* job, const QString& name, uint32_t&) {
        if (FOptions.Quiet)
            return;
        OnSay(QStringLiteral("%1: resuming %2 at %3")
                  .arg(StateOf(job).Shown, name,
                       BinarySize(QFileInfo(JoinPath(FOptions.Folder, name)).size())));
    };
    d.OnComplete = [this](TBSCB* job, TStream*, HRESULT hr) { Finished(job, hr, true); };
    if (FOptions.Timestamping)
        d.OnResponse = [this](TBSCB* job, uint32_t, const QString& headers, const QString&,
                              QString&) -> HRESULT {
            for (const QString& line : headers.split(QLatin1Char('\n')))
                if (line.startsWith(QLatin1String("Last-Modified:"), Qt::CaseInsensitive))
                    StateOf(job).LastModified = line.mid(14).trimmed();
            return S_OK;
        };
    d.OnRetry = [this](TBSCB* job, HRESULT failure, int32_t next, int32_t tries, int64_t delayMs) {
        SayRetry(StateOf(job), failure, next, tries, delayMs, job->SystemReason());
    };
}

void TJobRunner::TellProgress(TBSCB* job) {
    TRunnerProgress p;
    bool known = true;
    for (const auto& [running, s] : FJobs) {
        if (s.Ending)
            continue;
        ++p.Running;
        p.Done += s.Done;
        p.Total += s.Total;
        known = known && s.Total > 0;
        const double seconds = s.Started.elapsed() / 1000.0;
        if (seconds > 0)
            p.Speed += double(s.Done) / seconds;
        if (running == job) {
            p.Name = job->Info().FileName;
            p.Seconds = seconds;
        }
    }
    if (!known)
        p.Total = 0;
    OnProgress(p);
}

void TJobRunner::Start() {
    FInterrupt.start(50);
    StartNext();
    EndIfDone();
}

void TJobRunner::Overlap(TJob& s, uint32_t code) {
    if (FOutput) // one output takes one download's bytes after the other's
        return;
    if (code == BINDSTATUS_ENDDOWNLOADDATA && !s.Ending) {
        // Every byte is in: the next download's request goes out while this one closes its
        // file, drops its mark and says what it came to.
        s.Ending = true;
        StartNext();
    } else if (code != BINDSTATUS_ENDDOWNLOADDATA) { // it tries again
        s.Ending = false;
    }
}

int TJobRunner::Running() const {
    return int(std::count_if(FJobs.begin(), FJobs.end(),
                             [](const auto& job) { return !job.second.Ending; }));
}

void TJobRunner::StartNext() {
    if (FStarting)
        return; // the loop below goes on
    FStarting = true;
    QString url;
    while (Running() < FSlots && FShared.Take(&url))
        StartOne(url, 0);
    FStarting = false;
}

void TJobRunner::StartOne(const QString& url, int retries) {
    FIncoming = TJob();
    FIncoming.Url = url;
    FIncoming.Shown = UrlWithoutPassword(url); // every line names the URL so
    FIncoming.Retries = retries;
    FIncoming.Started.start();
    // -N: a finished file of the URL's name is fetched again only when the server's is
    // newer than it (its time is the server's, from when it was saved).
    const QString existing =
        FOptions.Timestamping ? FinishedFileOf(url, FOptions.Folder) : QString();
    if (!existing.isEmpty()) {
        FIncoming.Existing = existing;
        FDownload->AdditionalHeader().Add(QStringLiteral("If-Modified-Since: ") +
                                          HttpDate(QFileInfo(existing).lastModified()));
    }
    TBSCB* job = FDownload->Download(url);
    if (!existing.isEmpty()) // the job took its copy of the headers
        FDownload->AdditionalHeader().Delete(FDownload->AdditionalHeader().Count() - 1);
    StateOf(job);
    // A start that failed calls OnComplete never: its end is told here.
    if (job->Done() && FJobs.count(job))
        Finished(job, E_FAIL, false);
}

void TJobRunner::SayRetry(const TJob& s, HRESULT failure, int next, int tries, int64_t delayMs,
                          const QString& reason) {
    if (FOptions.Quiet)
        return;
    QString why = FailureText(failure, s.Url, Proxy(), reason);
    if (why.isEmpty())
        why = s.ErrorText;
    OnSay(QStringLiteral("%1: retrying in %2 s (%3 of %4): %5")
              .arg(s.Shown)
              .arg(double(delayMs) / 1000.0, 0, 'g', 3)
              .arg(next)
              .arg(tries)
              .arg(why));
}

bool TJobRunner::RetryIntoFile(const TJob& s, HRESULT result, const QString& reason,
                               const QString& retryAfter) {
    // A file of the user's naming is written beside it, so another try starts it over; what
    // went to standard output cannot be taken back.
    const TRetryPolicy policy(FOptions.Retries, FOptions.RetryDelayMs, FOptions.RetryMaxWaitMs,
                              FOptions.RetryConnRefused);
    if (!FOutput || !FOutput->Replaces() || s.WriteFailed || gInterrupted ||
        !policy.Allows(result, s.Retries))
        return false;
    const int64_t delayMs =
        policy.DelayMs(s.Retries + 1, retryAfter, QDateTime::currentDateTimeUtc());
    if (!TRetryPolicy::TakeWait(*FShared.RetryBudget(), delayMs))
        return false;
    FOutput->Cancel();
    if (!FOutput->Open())
        return false;
    SayRetry(s, result, s.Retries + 2, FOptions.Retries + 1, delayMs, reason);
    FStartPending = true;
    FRetryUrl = s.Url;
    FRetryCount = s.Retries + 1;
    FRetryWait.start(int(delayMs));
    return true;
}

void TJobRunner::Finished(TBSCB* job, HRESULT result, bool completed) {
    const auto it = FJobs.find(job);
    if (it == FJobs.end())
        return;
    const TJob s = it->second;
    FJobs.erase(it);
    if (FLiveLine && OnProgress) // the line no longer counts it
        TellProgress(nullptr);
    if (completed && FAILED(result) &&
        RetryIntoFile(s, result, job->SystemReason(), job->RetryAfter()))
        return;
    OnResult(ResultOf(job, s, result, completed));
    if (!FStarting) {
        StartNext();
        EndIfDone();
        return;
    }
    // A start that failed at once: the next one starts once the loop of StartNext is left,
    // so that a long list of such never nests.
    FStartPending = true;
    QTimer::singleShot(0, &FInterrupt, [this] {
        FStartPending = false;
        StartNext();
        EndIfDone();
    });
}

TJobResult TJobRunner::ResultOf(TBSCB* job, const TJob& s, HRESULT result, bool completed) {
    TJobResult r;
    const QString output =
        FOptions.ToStdout ? QStringLiteral("standard output") : FOptions.OutputFile;
    if (s.WriteFailed) {
        FOutput->Cancel(); // a file that was there stays
        r.ExitCode = ecLocalFile;
        r.Line = QStringLiteral("velodrop-get: %1: cannot write %2: %3")
                     .arg(s.Shown, output, FOutput->ErrorString());
    } else if (completed && result == S_OK && FOutput && !FOutput->Commit()) {
        r.ExitCode = ecLocalFile;
        r.Line = QStringLiteral("velodrop-get: %1: cannot save %2: %3")
                     .arg(s.Shown, output, FOutput->ErrorString());
    } else if (completed && !s.Existing.isEmpty() && IsHttpStatusFailure(result) &&
               HttpStatusOf(result) == 304) {
        r.Saved = true; // nothing newer: the file stays as it is
        if (!FOptions.Quiet)
            r.Line = QStringLiteral("%1: unchanged %2").arg(s.Shown, s.Existing);
    } else if (completed && result == S_OK) {
        r.Saved = true;
        QString saved =
            FOutput ? FOptions.OutputFile : JoinPath(FOptions.Folder, job->Info().FileName);
        if (FOptions.Timestamping && !FOutput) {
            // The newer version, whole, takes the old one's place, and the server's time.
            if (!s.Existing.isEmpty() && saved != s.Existing &&
                std::rename(QFile::encodeName(saved).constData(),
                            QFile::encodeName(s.Existing).constData()) == 0)
                saved = s.Existing;
            const QDateTime modified = ParseHttpDate(s.LastModified);
            if (modified.isValid()) {
                QFile file(saved);
                if (file.open(QIODevice::ReadWrite))
                    file.setFileTime(modified, QFileDevice::FileModificationTime);
            }
        }
        r.Bytes = s.Done; // of the file, a resumed one's first part too
        if (!FOptions.Quiet && !FOptions.ToStdout)
            r.Line = QStringLiteral("%1: saved %2").arg(s.Shown, saved);
    } else {
        if (FOutput)
            FOutput->Cancel(); // a file that was there stays
        const uint32_t code =
            IsHttpStatusFailure(result) ? HttpStatusOf(result) : job->ResponseCode();
        r.ExitCode = completed ? ExitCodeOf(result) : ecProtocol;
        // A refusal of the server says more than the abort it caused, a failed file
        // operation more than its result code.
        // A start that failed tells no result; a URL the parser refused says so in its text.
        const QString said = completed ? FailureText(result, s.Url, Proxy(), job->SystemReason())
                             : s.ErrorText == ErrorCodeToText(MK_E_SYNTAX)
                                 ? FailureText(MK_E_SYNTAX, s.Url, Proxy())
                                 : QString();
        const QString reason = !job->FailureDetail().isEmpty() ? job->FailureDetail()
                               : code >= 400 || IsHttpStatusFailure(result)
                                   ? QStringLiteral("HTTP %1 %2")
                                         .arg(code)
                                         .arg(ResponseCodeToText(static_cast<int32_t>(code)))
                               : !said.isEmpty()        ? said
                               : !s.ErrorText.isEmpty() ? s.ErrorText
                               : completed              ? ErrorCodeToText(result)
                                                        : s.LastStatus;
        r.Line = QStringLiteral("velodrop-get: %1: %2").arg(s.Shown, WithoutResultNumber(reason));
        if (FOptions.Verbose && FAILED(result))
            r.Line +=
                QStringLiteral(" [result 0x%1]").arg(uint32_t(result), 8, 16, QLatin1Char('0'));
        // What came stays marked in the folder; the same command goes on from there.
        const QString partial = JoinPath(FOptions.Folder, job->Info().FileName);
        const std::optional<TPartialMark> mark =
            FOutput || job->Info().FileName.isEmpty() ? std::nullopt : ReadPartialMark(partial);
        if (mark && !mark->Restart) { // a part that failed its digest starts over
            const qint64 kept = QFileInfo(partial).size();
            if (kept > 0)
                r.Line += QStringLiteral(" (%1 kept; run again to resume)").arg(BinarySize(kept));
        }
    }
    return r;
}

void TJobRunner::EndIfDone() {
    // No job, and none about to start, means nothing was left to take.
    if (FDone || !FJobs.empty() || FStartPending)
        return;
    FDone = true;
    FInterrupt.stop();
    if (OnDone)
        OnDone();
}
