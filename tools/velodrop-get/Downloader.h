// Runs the downloads of a command line as a list of this run only, several at once on a few
// threads, and says what became of each: one line a finished file, in the order they finish,
// and a summary at the end.
#pragma once

#include "DownloadList.h"
#include "ExitCodes.h"
#include "Options.h"
#include "ProgressLine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <unordered_map>

// Set by the signal handlers of SIGINT and SIGTERM: the downloads stop, and the run ends with
// 128 and the signal's number.
extern std::atomic<bool> gInterrupted;
extern std::atomic<int> gInterruptSignal;

class TDownloader {
public:
    // metalinked: the files of the run's Metalink documents, each an address and what its
    // download asks (its name, digest and mirrors).
    TDownloader(const TOptions& options, TProgressLine& line,
                std::vector<std::pair<QString, TEntryOptions>> metalinked = {});
    // Downloads every URL of the options; the exit code, the highest class of failure.
    int Run();

private:
    // The exit code of a run a signal ended: 130 for SIGINT, 143 for SIGTERM.
    static int InterruptedCode();
    // The threads for the list: no more than its jobs or its URLs, and over TLS fewer, since
    // each thread keeps an HTTP/2 connection of its own to an origin.
    int ThreadsFor() const;
    void Ended(uint64_t id, const TDownloadOutcome& outcome);
    // What the line of an ended download says; empty for none.
    QString LineOf(const QString& shown, const TDownloadOutcome& outcome) const;
    // The live line from the running downloads: one by its name, several as one.
    void ShowProgress();
    // The files of a Metalink document the download `id` saved at path join the run.
    void FollowMetalink(uint64_t id, const QString& path);
    bool Done() const;
    void EndIfDone(); // quits the loop when Done

    const TOptions& FOptions;
    std::vector<std::pair<QString, TEntryOptions>> FMetalinked;
    TProgressLine& FLine;
    TDownloadList FList; // kept nowhere
    QObject FGatherer;   // on this thread: the header lines of every thread are said here
    std::unordered_map<uint64_t, QElapsedTimer> FStarted; // the running ones
    int FCount = 0;                                       // the downloads of the run
    int FEnded = 0, FSaved = 0, FFailed = 0;
    uint64_t FBytes = 0;
    int FExitCode = ecSaved;
    QElapsedTimer FClock;
    QElapsedTimer FSinceProgress;
    QTimer FInterrupt;
    QEventLoop FLoop; // runs while any download does or waits
    QString FShownName;
};
