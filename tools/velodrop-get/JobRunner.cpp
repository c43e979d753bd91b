/*
 * Runs a share of the downloads on one thread: StartNext takes URLs from the shared queue while a
 * slot is free, StartOne turns each into a request with its callbacks, and Ended reports the
 * result and fills the slot again. The queue is guarded by a mutex and the retry budget is atomic,
 * since all runners share them; a runner's own job lists have no lock and belong to its thread.
 * OnSay and OnResult are called without a test, so they must be set before Start. A timer carries
 * the signal flag to the running downloads and frees the ended ones.
 */
#include "JobRunner.h"

#include "Statistics.h"
#include "requestsecrets.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

// Standard output wins over a file, and a file over the folder. After -c with -o FILE the options
// hold no OutputFile but a Folder and a TargetName, so such a download takes the folder way.
TDownloadRequest RequestFor(const TOptions& o, const QString& url) {
    TDownloadRequest r;
    r.Url = url;
    r.Output = o.ToStdout                ? TDownloadRequest::TOutput::StandardOutput
               : !o.OutputFile.isEmpty() ? TDownloadRequest::TOutput::File
                                         : TDownloadRequest::TOutput::Folder;
    r.Folder = o.Folder;
    r.File = o.OutputFile;
    r.Name = o.TargetName;
    r.ContinueUnmarked = o.Continue;
    r.Timestamping = o.Timestamping;
    r.Sync = o.Fsync;
    r.Method = o.Method;
    r.Body = o.Data;
    r.UploadFile = o.UploadFile;
    r.Headers = o.Headers;
    // The referer travels as one more header line, after those the user gave.
    if (!o.Referer.isEmpty())
        r.Headers << QStringLiteral("Referer: ") + o.Referer;
    r.User = o.User;
    r.Password = o.Password;
    r.RangeBegin = o.RangeBegin;
    r.RangeEnd = o.RangeEnd;
    r.UserAgent = !o.UserAgent.isEmpty()
                      ? o.UserAgent
                      : QStringLiteral("velodrop-get/") + QCoreApplication::applicationVersion();
    r.UserAgentWhole = true; // an honest name, not a browser's
    r.ProxyHost = o.ProxyHost;
    r.ProxyPort = o.ProxyPort;
    r.Insecure = o.Insecure; // asked for on the command line, for this run only
    r.Checksum = o.Checksum;
    r.Connections = o.Connections;
    r.StallMs = o.TimeOut;
    r.Retries = o.Retries;
    r.RetryDelayMs = o.RetryDelayMs;
    r.RetryMaxWaitMs = o.RetryMaxWaitMs;
    r.RetryRefused = o.RetryConnRefused;
    return r;
}

// The budget is one atomic counter behind a shared pointer, and StartOne hands the same one to
// each request, so a wait in one download leaves less for the others.
TRunShared::TRunShared(const QStringList& urls, int64_t retryWaitMs, QObject* gatherer)
    : FQueue(urls.begin(), urls.end()),
      FRetryBudget(std::make_shared<std::atomic<int64_t>>(retryWaitMs)), FGatherer(gatherer) {}

// Called from several threads. Once a signal has come the queue counts as empty, so no runner
// starts another download while the running ones are cancelled.
bool TRunShared::Take(QString* url) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FQueue.empty() || gInterrupted)
        return false;
    *url = std::move(FQueue.front());
    // The string was moved out above; this drops the emptied element, still under the lock.
    FQueue.pop_front();
    ++FTaken;
    return true;
}

// The queued connection runs the call in the event loop of the gatherer's thread, whichever thread
// posts it, so what it touches there needs no lock. That loop must be running for the call to be
// made.
void TRunShared::Post(std::function<void()> what) {
    QMetaObject::invokeMethod(FGatherer, std::move(what), Qt::QueuedConnection);
}

TJobRunner::TJobRunner(const TOptions& options, TRunShared& shared, int share, bool liveLine)
    : FOptions(options), FShared(shared), FSlots(share), FLiveLine(liveLine) {
    // A signal handler can only set a flag; the timer looks at it.
    QObject::connect(&FInterrupt, &QTimer::timeout, [this] {
        if (gInterrupted)
            for (const auto& job : FJobs)
                job->Download->Cancel(); // a wait to try again ends at once too
        // On a tick from the event loop, the callback that ended these jobs has returned, so their
        // downloads can be destroyed.
        FSpent.clear();
        EndIfDone();
    });
}

TJobRunner::~TJobRunner() = default;

// Sums the jobs that still receive. Name and Seconds are filled only for the job passed in; with
// null they keep their defaults.
void TJobRunner::TellProgress(const TJob* current) {
    TRunnerProgress p;
    bool known = true;
    for (const auto& job : FJobs) {
        if (job->Ending)
            continue;
        ++p.Running;
        p.Done += job->Last.Done;
        p.Total += job->Last.Total;
        // One unknown size makes the sum meaningless: with 10 of 100 bytes and 5 of an unknown
        // total, Done is 15 and Total is set to 0 below.
        known = known && job->Last.Total > 0;
        const double seconds = job->Started.elapsed() / 1000.0;
        if (seconds > 0)
            p.Speed += double(job->Last.Done) / seconds;
        if (job.get() == current) {
            p.Name = job->Last.Name;
            p.Seconds = seconds;
        }
    }
    if (!known)
        p.Total = 0;
    OnProgress(p);
}

void TJobRunner::Start() {
    // Looks at the signal flag every 50 ms. EndIfDone stops the timer again at once when the queue
    // gave this runner nothing.
    FInterrupt.start(50);
    StartNext();
    EndIfDone();
}

// A job that has all its bytes holds no slot, so FJobs can be longer than FSlots while files are
// being closed.
int TJobRunner::Running() const {
    return int(
        std::count_if(FJobs.begin(), FJobs.end(), [](const auto& job) { return !job->Ending; }));
}

// A download that ends inside its own Start comes back here through Ended. The flag turns that
// call away, so the loop takes the next URL instead of the calls nesting once per URL.
void TJobRunner::StartNext() {
    if (FStarting)
        return; // the loop below goes on
    FStarting = true;
    QString url;
    while (Running() < FSlots && FShared.Take(&url))
        StartOne(url);
    FStarting = false;
}

void TJobRunner::StartOne(const QString& url) {
    TDownloadRequest request = RequestFor(FOptions, url);
    request.RetryBudget = FShared.RetryBudget();
    auto job = std::make_unique<TJob>();
    job->Download = std::make_unique<TDownload>(std::move(request));
    job->Shown = UrlWithoutPassword(url); // every line names the URL so
    job->Started.start();
    // These stay valid when FJobs grows or the job moves to FSpent, because only the owning
    // pointers move, not the job itself. The callbacks rely on that.
    TJob* s = job.get();
    TDownload& d = *job->Download;
    const bool output = FOptions.ToStdout || !FOptions.OutputFile.isEmpty();
    d.OnProgress = [this, s](const TDownloadProgress& p) {
        s->Last = p;
        // The clock belongs to the runner, not to a job, so all its downloads together give one
        // report in 100 ms. The first passes at once, since the clock has not been started.
        if (FLiveLine && OnProgress &&
            (!FSinceProgress.isValid() || FSinceProgress.elapsed() >= 100)) {
            FSinceProgress.start();
            TellProgress(s);
        }
    };
    d.OnFile = [s](const QString& path) { s->Last.Name = QFileInfo(path).fileName(); };
    if (!output) // one output takes one download's bytes after the other's
        d.OnAllBytes = [this, s] {
            // Every byte is in: the next download's request goes out while this one closes
            // its file, drops its mark and says what it came to.
            if (!s->Ending) {
                // Frees the slot before StartNext counts the running jobs. The test above keeps a
                // repeated call from doing it twice.
                s->Ending = true;
                StartNext();
            }
        };
    d.OnResume = [this, s](const QString& name, int64_t at) {
        if (!FOptions.Quiet)
            OnSay(QStringLiteral("%1: resuming %2 at %3")
                      .arg(s->Shown, name, BinarySize(uint64_t(std::max<int64_t>(at, 0)))));
    };
    d.OnRetry = [this, s](const TDownloadRetry& retry) {
        // The job counts against the share again. If its slot has gone to another meanwhile,
        // StartNext takes nothing until the count is below FSlots.
        s->Ending = false; // it tries again
        if (FOptions.Quiet)
            return;
        // A delay of 1500 ms before try 2 of 5 reads "retrying in 1.5 s (2 of 5)".
        OnSay(QStringLiteral("%1: retrying in %2 s (%3 of %4): %5")
                  .arg(s->Shown)
                  .arg(double(retry.DelayMs) / 1000.0, 0, 'g', 3)
                  .arg(retry.Next)
                  .arg(retry.Tries)
                  .arg(retry.Reason));
    };
    d.OnEnd = [this, s](const TDownloadOutcome& outcome) { Ended(s, outcome); };
    // The job must be in the list before it starts, or an end told from inside Start would not
    // find it and would be dropped.
    FJobs.push_back(std::move(job));
    d.Start();
}

void TJobRunner::Ended(TJob* s, const TDownloadOutcome& outcome) {
    const auto it = std::find_if(FJobs.begin(), FJobs.end(),
                                 [s](const std::unique_ptr<TJob>& job) { return job.get() == s; });
    if (it == FJobs.end())
        return;
    // Freed from the event loop: this call is one of its download's.
    FSpent.push_back(std::move(*it));
    // Only the emptied pointer goes; s still points to the job, now owned by FSpent, and ResultOf
    // reads it below.
    FJobs.erase(it);
    if (FLiveLine && OnProgress) // the line no longer counts it
        TellProgress(nullptr);
    // The result goes out before EndIfDone, so OnDone comes after the last result of this runner.
    OnResult(ResultOf(*s, outcome));
    StartNext();
    EndIfDone();
}

TJobResult TJobRunner::ResultOf(const TJob& s, const TDownloadOutcome& o) const {
    TJobResult r;
    r.Saved = o.Saved;
    r.Bytes = o.Bytes;
    r.ExitCode = o.Saved ? 0 : int(o.Class);
    // Tested before Saved, so a file left as it was is never reported as newly saved.
    if (o.Unchanged) {
        if (!FOptions.Quiet)
            r.Line = QStringLiteral("%1: unchanged %2").arg(s.Shown, o.Path);
    } else if (o.Saved) {
        if (!FOptions.Quiet && !FOptions.ToStdout)
            r.Line = QStringLiteral("%1: saved %2").arg(s.Shown, o.Path);
    } else {
        // Quiet does not silence a failure; it drops only the lines for saved and unchanged files.
        r.Line = QStringLiteral("velodrop-get: %1: %2").arg(s.Shown, o.Reason);
        if (FOptions.Verbose && FAILED(o.Result))
            r.Line +=
                QStringLiteral(" [result 0x%1]").arg(uint32_t(o.Result), 8, 16, QLatin1Char('0'));
        // What came stays marked in the folder; the same command goes on from there.
        if (o.PartialBytes > 0)
            r.Line += QStringLiteral(" (%1 kept; run again to resume)")
                          .arg(BinarySize(uint64_t(o.PartialBytes)));
    }
    return r;
}

void TJobRunner::EndIfDone() {
    // No job, and none about to start, means nothing was left to take.
    if (FDone || !FJobs.empty())
        return;
    // Set before the call, so a later tick or end returns above and OnDone is told once.
    FDone = true;
    FInterrupt.stop();
    if (OnDone)
        OnDone();
}
