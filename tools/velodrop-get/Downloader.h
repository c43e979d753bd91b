// Runs the downloads of a list, several at once, and says what became of each: one line a
// finished file, in the order they finish, and a summary at the end. The jobs run on a few
// threads, each with a component and connections of its own; this one gathers their lines.
#pragma once

#include "ExitCodes.h"
#include "JobRunner.h"
#include "Options.h"
#include "ProgressLine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>

#include <map>
#include <memory>
#include <vector>

class QThread;

class TDownloader {
public:
    TDownloader(const TOptions& options, TProgressLine& line);
    ~TDownloader();
    // Downloads every URL of the options; the exit code, the highest class of failure.
    int Run();

private:
    // The exit code of a run a signal ended: 130 for SIGINT, 143 for SIGTERM.
    static int InterruptedCode();
    // The threads for the list: no more than its jobs or its URLs, and over TLS fewer, since
    // each thread keeps an HTTP/2 connection of its own to an origin.
    int ThreadsFor() const;
    // `here`: the runner is on this thread.
    void Connect(TJobRunner& runner, bool here);
    void Gather(const TJobResult& r);
    // The live line from the runners' states: one download by its name, several as one.
    void ShowProgress(const TJobRunner* runner, const TRunnerProgress& p);
    void RunnerDone();

    const TOptions& FOptions;
    TProgressLine& FLine;
    QObject FGatherer; // on this thread: what the runners post runs here
    std::unique_ptr<TRunShared> FShared;
    std::vector<QThread*> FThreads;
    int FRunners = 0, FRunnersDone = 0;
    int FSaved = 0, FFailed = 0;
    uint64_t FBytes = 0;
    int FExitCode = ecSaved;
    QElapsedTimer FClock;
    QEventLoop FLoop;                                       // runs while any runner does
    std::map<const TJobRunner*, TRunnerProgress> FProgress; // each runner's last
    QString FShownName;
};
