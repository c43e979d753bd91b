#include "Downloader.h"

#include "Messages.h"
#include "Statistics.h"
#include "wininet.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace {
// Past four the threads gain little on one link: the server and the disk are the bounds.
constexpr int kMostThreads = 4;
// Over TLS every thread makes its own handshake and HTTP/2 connection to an origin.
constexpr int kMostTlsThreads = 2;
} // namespace

TDownloader::TDownloader(const TOptions& options, TProgressLine& line)
    : FOptions(options), FLine(line) {}

TDownloader::~TDownloader() {
    for (QThread* t : FThreads) {
        t->wait();
        delete t;
    }
}

int TDownloader::ThreadsFor() const {
    int most = kMostThreads;
    for (const QString& url : FOptions.Urls)
        if (url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive)) {
            most = kMostTlsThreads;
            break;
        }
    return std::max(1, std::min({most, FOptions.Jobs, int(FOptions.Urls.size())}));
}

void TDownloader::Connect(TJobRunner& runner, bool here) {
    TRunShared& shared = *FShared;
    if (here) { // this thread's runner is told at once
        runner.OnSay = [this](const QString& text) { FLine.Say(text); };
        runner.OnResult = [this](const TJobResult& r) { Gather(r); };
    } else {
        runner.OnSay = [this, &shared](const QString& text) {
            shared.Post([this, text] { FLine.Say(text); });
        };
        runner.OnResult = [this, &shared](const TJobResult& r) {
            shared.Post([this, r] { Gather(r); });
        };
    }
    runner.OnProgress = [this, &shared, &runner](const TRunnerProgress& p) {
        shared.Post([this, key = &runner, p] { ShowProgress(key, p); });
    };
}

int TDownloader::Run() {
    FClock.start();
    if (FOptions.Verbose) // every thread's lines are said here, in the order they came
        SetHeaderTrace([this](char direction, const QByteArray& line) {
            const QString shown =
                QString(QLatin1Char(direction)) + QLatin1Char(' ') + MaskedHeaderLine(line);
            FShared->Post([this, shown] { FLine.Say(shown); });
        });
    FShared = std::make_unique<TRunShared>(FOptions.Urls, FOptions.RetryMaxTimeMs, &FGatherer);
    // One output is written on this thread only, by one runner of one job.
    const bool output = FOptions.ToStdout || !FOptions.OutputFile.isEmpty();
    const int threads = output ? 1 : ThreadsFor();
    FRunners = threads;
    const bool live = FLine.Live();
    // The first runner is this thread's; each other has a thread and an event loop of its
    // own, and its share of the jobs.
    TJobRunner own(FOptions, *FShared, FOptions.Jobs / threads + (FOptions.Jobs % threads > 0),
                   live);
    Connect(own, true);
    own.OnDone = [this] { FShared->Post([this] { RunnerDone(); }); };
    for (int i = 1; i < threads; ++i) {
        const int share = FOptions.Jobs / threads + (i < FOptions.Jobs % threads);
        QThread* thread = QThread::create([this, share, live] {
            QEventLoop loop;
            TJobRunner runner(FOptions, *FShared, share, live);
            Connect(runner, false);
            runner.OnDone = [this, &loop] {
                FShared->Post([this] { RunnerDone(); });
                loop.quit();
            };
            runner.Start();
            if (!runner.Done()) // else the quit came before the loop
                loop.exec();
        });
        FThreads.push_back(thread);
        thread->start();
    }
    own.Start();
    if (FRunnersDone < FRunners)
        FLoop.exec();
    for (QThread* t : FThreads)
        t->wait();
    SetHeaderTrace({});
    QCoreApplication::sendPostedEvents(&FGatherer); // the last lines of the trace
    FLine.Finish();
    if (!FOptions.Quiet && FOptions.Urls.size() > 1)
        FLine.Say(QStringLiteral("velodrop-get: %1 saved, %2 failed, %3 in %4 s")
                      .arg(FSaved)
                      .arg(FFailed)
                      .arg(BinarySize(FBytes))
                      .arg(FClock.elapsed() / 1000.0, 0, 'f', 2));
    return gInterrupted ? InterruptedCode() : FExitCode;
}

int TDownloader::InterruptedCode() {
    const int signal = gInterruptSignal;
    return signal > 0 ? 128 + signal : int(ecInterrupted);
}

void TDownloader::ShowProgress(const TJobRunner* runner, const TRunnerProgress& p) {
    FProgress[runner] = p;
    TRunnerProgress all;
    bool known = true;
    for (const auto& [from, q] : FProgress) {
        all.Running += q.Running;
        all.Done += q.Done;
        all.Total += q.Total;
        all.Speed += q.Speed;
        known = known && (q.Total > 0 || q.Running == 0);
    }
    if (all.Running == 1)
        FLine.Update(p.Name.isEmpty() ? FShownName : p.Name, all.Done, all.Total, p.Seconds, 1);
    else if (all.Running > 1)
        FLine.UpdateMany(all.Running, all.Done, known ? all.Total : 0, all.Speed);
    if (!p.Name.isEmpty())
        FShownName = p.Name;
}

void TDownloader::Gather(const TJobResult& r) {
    if (r.Saved) {
        ++FSaved;
        FBytes += r.Bytes;
    } else {
        ++FFailed;
    }
    FExitCode = std::max(FExitCode, r.ExitCode);
    if (!r.Line.isEmpty())
        FLine.Say(r.Line);
    else
        FLine.Finish();
}

void TDownloader::RunnerDone() {
    if (++FRunnersDone == FRunners)
        FLoop.quit();
}
