// Runs the downloads of a list, several at once, as jobs of one download component (so they
// share its connections), and says what became of each: one line a finished file, in the
// order they finish, and a summary at the end.
#pragma once

#include "ExitCodes.h"
#include "Options.h"
#include "OutputFile.h"
#include "ProgressLine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>

#include <atomic>
#include <deque>
#include <map>
#include <memory>

class TBSCB;
class TUrlDownload;

// Set by the signal handlers of SIGINT and SIGTERM: the downloads stop.
extern std::atomic<bool> gInterrupted;

class TDownloader {
public:
    TDownloader(const TOptions& options, TProgressLine& line);
    ~TDownloader();
    // Downloads every URL of the options; the exit code, the highest class of failure.
    int Run();

private:
    struct TJob {
        QString Shown; // the URL without its password
        QString ErrorText, LastStatus;
        QElapsedTimer Started;
        uint64_t Done = 0;
        bool WriteFailed = false;
    };
    TJob& StateOf(TBSCB* job);
    void Connect();
    void StartNext();
    void Finished(TBSCB* job, HRESULT result, bool completed);

    const TOptions& FOptions;
    TProgressLine& FLine;
    std::unique_ptr<TUrlDownload> FDownload;
    std::deque<QString> FQueue;
    std::map<TBSCB*, TJob> FJobs; // the running ones
    TJob FIncoming;               // the one being started, before its job is known
    int FSaved = 0, FFailed = 0;
    uint64_t FBytes = 0;
    int FExitCode = ecSaved;
    QElapsedTimer FClock;
    QEventLoop FLoop;                     // runs while anything is queued or running
    std::unique_ptr<TOutputFile> FOutput; // -o FILE or -o -
};
