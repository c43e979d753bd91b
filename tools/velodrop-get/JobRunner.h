// The downloads that one thread runs (its multi handle and connections shared by them): a few
// at once taken from the run's queue, and what became of each told to the thread that
// gathers the run.
#pragma once

#include "Download.h"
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
#include <vector>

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
    // On the thread that runs it.
    TJobRunner(const TOptions& options, TRunShared& shared, int share, bool liveLine);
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
        std::unique_ptr<TDownload> Download;
        QString Shown; // the URL without its password
        QElapsedTimer Started;
        TDownloadProgress Last;
        bool Ending = false; // has all its bytes; no longer counted as running
    };
    // The jobs that count against the share: those still receiving.
    int Running() const;
    void StartNext();
    void StartOne(const QString& url);
    void Ended(TJob* job, const TDownloadOutcome& outcome);
    TJobResult ResultOf(const TJob& job, const TDownloadOutcome& outcome) const;
    void EndIfDone();
    // Tells OnProgress what the running downloads have come to.
    void TellProgress(const TJob* job);

    const TOptions& FOptions;
    TRunShared& FShared;
    const int FSlots;
    const bool FLiveLine;
    std::vector<std::unique_ptr<TJob>> FJobs;  // the running ones
    std::vector<std::unique_ptr<TJob>> FSpent; // ended, freed from the event loop
    QElapsedTimer FSinceProgress;
    QTimer FInterrupt;
    bool FStarting = false; // inside StartNext
    bool FDone = false;
};

// What velodrop-get asks of one download of its run.
TDownloadRequest RequestFor(const TOptions& options, const QString& url);
