// The downloads that one thread runs: a download component of its own (with the thread's
// multi handle and connections), a few jobs at once taken from the run's queue, and what
// became of each told to the thread that gathers the run.
#pragma once

#include "Options.h"
#include "results.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TBSCB;
class TOutputFile;
class TUrlDownload;

// Set by the signal handlers of SIGINT and SIGTERM: the downloads stop, and the run ends with
// 128 and the signal's number.
extern std::atomic<bool> gInterrupted;
extern std::atomic<int> gInterruptSignal;

// What one download came to, as the gathering thread counts and prints it.
struct TJobResult {
    QString Line;     // the line to print, empty for none
    int ExitCode = 0; // of the exit code's classes
    bool Saved = false;
    uint64_t Bytes = 0; // saved
};

// What a runner's running downloads have come to, for the live line.
struct TRunnerProgress {
    int Running = 0;
    uint64_t Done = 0, Total = 0; // bytes so far, and in all (0 when one is unknown)
    double Speed = 0;             // bytes a second, all together
    QString Name;                 // of the one download, when it runs one
    double Seconds = 0;           // since that one began
};

// The state of the run that all its threads share: the URLs not yet taken, and the way to the
// gathering thread.
class TRunShared {
public:
    // `retryWaitMs`: what the retries of all downloads may wait together.
    TRunShared(const QStringList& urls, int64_t retryWaitMs, QObject* gatherer);
    // The next URL to download, false when none is left or the run is interrupted.
    bool Take(QString* url);
    int Taken() const { return FTaken; }
    const std::shared_ptr<std::atomic<int64_t>>& RetryBudget() const { return FRetryBudget; }
    // Runs `what` on the gathering thread, after the events before it.
    void Post(std::function<void()> what);

private:
    std::mutex FLock;
    std::deque<QString> FQueue;
    std::atomic<int> FTaken{0};
    std::shared_ptr<std::atomic<int64_t>> FRetryBudget;
    QObject* FGatherer;
};

class TJobRunner {
public:
    // On the thread that runs it; `output` (for -o, on the gathering thread only) may be null.
    TJobRunner(const TOptions& options, TRunShared& shared, int share, bool liveLine,
               TOutputFile* output);
    ~TJobRunner();
    TJobRunner(const TJobRunner&) = delete;
    TJobRunner& operator=(const TJobRunner&) = delete;

    // Told on the runner's thread: a line to print, what a download came to, and (once) that
    // no job runs and none is left to take.
    std::function<void(const QString&)> OnSay;
    std::function<void(const TJobResult&)> OnResult;
    std::function<void()> OnDone;
    // The state of the runner's downloads for the live line, told at most ten times a second
    // and only when the line is shown.
    std::function<void(const TRunnerProgress&)> OnProgress;

    // Starts the first jobs.
    void Start();
    // Whether OnDone was told.
    bool Done() const { return FDone; }

private:
    struct TJob {
        QString Url;
        QString Shown;   // the URL without its password
        int Retries = 0; // the tries made again so far (-o FILE)
        QString ErrorText, LastStatus;
        QElapsedTimer Started;
        uint64_t Done = 0;
        uint64_t Total = 0; // as the server said, 0 when unknown
        bool WriteFailed = false;
        bool Ending = false;  // has all its bytes; no longer counted as running
        QString Existing;     // -N: the finished file of the name, asked about by its time
        QString LastModified; // the answer's
    };
    TJob& StateOf(TBSCB* job);
    void Connect();
    // A progress code of a job: one with all its bytes lets the next start.
    void Overlap(TJob& s, uint32_t code);
    // The jobs that count against the share: those still receiving.
    int Running() const;
    void StartNext();
    void StartOne(const QString& url, int retries);
    // -o FILE: a failure that may pass starts the download over into a new file beside it,
    // after the wait; false when it is no retry.
    bool RetryIntoFile(const TJob& s, HRESULT result, const QString& reason,
                       const QString& retryAfter);
    // "URL: retrying in 4 s (2 of 6): why", unless quiet.
    void SayRetry(const TJob& s, HRESULT failure, int next, int tries, int64_t delayMs,
                  const QString& reason);
    void Finished(TBSCB* job, HRESULT result, bool completed);
    TJobResult ResultOf(TBSCB* job, const TJob& s, HRESULT result, bool completed);
    void EndIfDone();
    // Tells OnProgress what the running downloads have come to.
    void TellProgress(TBSCB* job);
    // "host:port" of the proxy the requests go through, empty for none.
    QString Proxy() const;

    const TOptions& FOptions;
    TRunShared& FShared;
    const int FSlots;
    const bool FLiveLine;
    TOutputFile* FOutput;
    std::unique_ptr<TUrlDownload> FDownload;
    std::map<TBSCB*, TJob> FJobs; // the running ones
    TJob FIncoming;               // the one being started, before its job is known
    QElapsedTimer FSinceProgress;
    QTimer FInterrupt;
    QTimer FRetryWait; // -o FILE: the wait before the next try of FRetryUrl
    QString FRetryUrl;
    int FRetryCount = 0;
    bool FStarting = false;     // inside StartNext
    bool FStartPending = false; // the next jobs start in the coming turn of the loop
    bool FDone = false;
};
