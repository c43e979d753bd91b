#include "Downloader.h"

#include "ExitCodes.h"
#include "Messages.h"
#include "MetalinkDownloads.h"
#include "Request.h"
#include "Statistics.h"
#include "requestsecrets.h"
#include "wininet.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace {
// Past four the threads gain little on one link: the server and the disk are the bounds.
constexpr int kMostThreads = 4;
// Over TLS every thread makes its own handshake and HTTP/2 connection to an origin.
constexpr int kMostTlsThreads = 2;
// The live line is drawn at most this often.
constexpr qint64 kProgressMs = 100;
} // namespace

TDownloader::TDownloader(const TOptions& options, TProgressLine& line,
                         std::vector<std::pair<QString, TEntryOptions>> metalinked)
    : FOptions(options), FMetalinked(std::move(metalinked)), FLine(line) {}

int TDownloader::ThreadsFor() const {
    int most = kMostThreads;
    for (const QString& url : FOptions.Urls)
        if (url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive)) {
            most = kMostTlsThreads;
            break;
        }
    return std::max(
        1, std::min({most, FOptions.Jobs, int(FOptions.Urls.size() + FMetalinked.size())}));
}

int TDownloader::Run() {
    FClock.start();
    if (FOptions.Verbose) // every thread's lines are said here, in the order they came
        SetHeaderTrace([this](char direction, const QByteArray& line) {
            const QString shown =
                QString(QLatin1Char(direction)) + QLatin1Char(' ') + MaskedHeaderLine(line);
            QMetaObject::invokeMethod(
                &FGatherer, [this, shown] { FLine.Say(shown); }, Qt::QueuedConnection);
        });
    // One output is written on this thread only, one download after the other.
    const bool output = FOptions.ToStdout || !FOptions.OutputFile.isEmpty();
    FList.SetFolder(FOptions.Folder);
    FList.SetJobs(FOptions.Jobs);
    FList.SetMaxPerHost(FOptions.MaxPerHost);
    if (!FOptions.Schedule.empty())
        FList.SetSchedule(TSchedule{FOptions.Schedule});
    // This thread has nothing to draw: it runs a share as one of them.
    FList.SetThreads(output ? 1 : ThreadsFor(), true);
    FList.SetYieldStalled(false); // its tries are the command line's
    FList.SetRetryBudget(FOptions.RetryMaxTimeMs);
    // Into the entry's folder: the folder of its category, with --categories.
    FList.MakeRequest = [this](const TDownloadEntry& e) {
        TDownloadRequest r = RequestFor(FOptions, e.Url);
        r.Folder = e.Folder;
        if (e.Options.Metalink.Given) { // a Metalink's file goes into the folder by its own name
            r.Output = TDownloadRequest::TOutput::Folder;
            r.File.clear();
        }
        return r;
    };
    if (FOptions.Categories)
        FList.SetCategories(DefaultCategories(FOptions.Folder));
    QObject::connect(&FList, &TDownloadList::Ended, &FGatherer,
                     [this](uint64_t id, const TDownloadOutcome& o) { Ended(id, o); });
    QObject::connect(&FList, &TDownloadList::StateMoved, &FGatherer,
                     [this](uint64_t id, TEntryState, TEntryState to) {
                         if (to == TEntryState::Downloading)
                             FStarted[id].start();
                     });
    const auto shown = [this](uint64_t id) {
        const TDownloadEntry* e = FList.Find(id);
        return e ? UrlWithoutPassword(e->Url) : QString(); // every line names the URL so
    };
    if (!FOptions.Quiet) {
        QObject::connect(&FList, &TDownloadList::Resuming, &FGatherer,
                         [this, shown](uint64_t id, const QString& name, int64_t at) {
                             FLine.Say(QStringLiteral("%1: resuming %2 at %3")
                                           .arg(shown(id), name,
                                                BinarySize(uint64_t(std::max<int64_t>(at, 0)))));
                         });
        QObject::connect(
            &FList, &TDownloadList::Retried, &FGatherer,
            [this, shown](uint64_t id, const TDownloadRetry& retry) {
                if (!retry.Mirror.isEmpty()) {
                    FLine.Say((retry.InTurn
                                   ? QStringLiteral("%1: %2; trying the mirrors one at a time, "
                                                    "from %3")
                                   : QStringLiteral("%1: %2; trying the next mirror, %3"))
                                  .arg(shown(id), retry.Reason, UrlWithoutPassword(retry.Mirror)));
                    return;
                }
                FLine.Say(QStringLiteral("%1: retrying in %2 s (%3 of %4): %5")
                              .arg(shown(id))
                              .arg(double(retry.DelayMs) / 1000.0, 0, 'g', 3)
                              .arg(retry.Next)
                              .arg(retry.Tries)
                              .arg(retry.Reason));
            });
    }
    if (FLine.Live())
        QObject::connect(&FList, &TDownloadList::Changed, &FGatherer, [this] {
            if (!FSinceProgress.isValid() || FSinceProgress.elapsed() >= kProgressMs) {
                FSinceProgress.start();
                ShowProgress();
            }
        });
    // A signal handler can only set a flag; the timer looks at it. A wait to try again ends
    // at once too, and none that waits starts.
    QObject::connect(&FInterrupt, &QTimer::timeout, &FGatherer, [this] {
        if (!gInterrupted)
            return;
        FInterrupt.stop();
        FList.PauseAll();
        EndIfDone();
    });
    FInterrupt.start(50);
    std::vector<uint64_t> ids = FList.Add(FOptions.Urls, TDownloadList::TAddedBy::User);
    for (const auto& [url, asked] : FMetalinked) {
        QString why;
        if (const uint64_t id = FList.Add(url, asked, FOptions.Folder, false, &why))
            ids.push_back(id);
        else
            FLine.Say(QStringLiteral("velodrop-get: %1: %2").arg(UrlWithoutPassword(url), why));
    }
    FCount = int(ids.size());
    if (FOptions.StartAt.isValid()) {
        for (const uint64_t id : ids)
            FList.SetStartAt(id, FOptions.StartAt);
        if (!FOptions.Quiet)
            FLine.Say(
                QStringLiteral("velodrop-get: starting at %1")
                    .arg(QLocale().toString(FOptions.StartAt.toLocalTime(), QLocale::ShortFormat)));
    }
    if (!Done()) // every end comes from the event loop
        FLoop.exec();
    FInterrupt.stop();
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

void TDownloader::Ended(uint64_t id, const TDownloadOutcome& o) {
    ++FEnded;
    FStarted.erase(id);
    // An address that answered with a Metalink document stands for its files too: the
    // document stays saved, and its files join the run.
    if (o.Saved && !o.Path.isEmpty() && IsMetalinkType(o.ContentType) &&
        !(FOptions.ToStdout || !FOptions.OutputFile.isEmpty()))
        FollowMetalink(id, o.Path);
    if (o.Saved) {
        ++FSaved;
        FBytes += o.Bytes;
    } else {
        ++FFailed;
        FExitCode = std::max(FExitCode, int(o.Class));
    }
    const TDownloadEntry* e = FList.Find(id);
    const QString line = LineOf(e ? UrlWithoutPassword(e->Url) : QString(), o);
    if (FLine.Live()) // the line no longer counts it
        ShowProgress();
    if (!line.isEmpty())
        FLine.Say(line);
    else
        FLine.Finish();
    EndIfDone();
}

QString TDownloader::LineOf(const QString& shown, const TDownloadOutcome& o) const {
    if (o.Unchanged)
        return FOptions.Quiet ? QString() : QStringLiteral("%1: unchanged %2").arg(shown, o.Path);
    if (o.Saved)
        return FOptions.Quiet || FOptions.ToStdout
                   ? QString()
                   : QStringLiteral("%1: saved %2").arg(shown, o.Path);
    QString line = QStringLiteral("velodrop-get: %1: %2").arg(shown, o.Reason);
    if (FOptions.Verbose && FAILED(o.Result))
        line += QStringLiteral(" [result 0x%1]").arg(uint32_t(o.Result), 8, 16, QLatin1Char('0'));
    // What came stays marked in the folder; the same command goes on from there.
    if (o.PartialBytes > 0)
        line += QStringLiteral(" (%1 kept; run again to resume)")
                    .arg(BinarySize(uint64_t(o.PartialBytes)));
    return line;
}

void TDownloader::ShowProgress() {
    int running = 0;
    uint64_t done = 0, total = 0;
    double speed = 0;
    bool known = true;
    const TDownloadEntry* one = nullptr;
    for (const auto& [id, started] : FStarted) {
        const TDownloadEntry* e = FList.Find(id);
        // One whose bytes are all in is closing its file; it no longer counts.
        if (!e || (e->Size > 0 && e->Received >= e->Size))
            continue;
        ++running;
        one = e;
        done += uint64_t(std::max<int64_t>(e->Received, 0));
        total += uint64_t(std::max<int64_t>(e->Size, 0));
        known = known && e->Size > 0;
        speed += e->Speed;
    }
    if (running == 1) {
        if (!one->FileName.isEmpty())
            FShownName = one->FileName;
        FLine.Update(FShownName, done, total, FStarted[one->Id].elapsed() / 1000.0, 1);
    } else if (running > 1) {
        FLine.UpdateMany(running, done, known ? total : 0, speed);
    }
}

void TDownloader::FollowMetalink(uint64_t id, const QString& path) {
    const TDownloadEntry* e = FList.Find(id);
    QFile file(path);
    QString why;
    if (!e || !file.open(QIODevice::ReadOnly) || file.size() > (16 << 20)) {
        why = file.isOpen() ? QStringLiteral("more than 16 MiB") : file.errorString();
    } else {
        TEntryOptions asked = e->Options;
        const std::vector<uint64_t> ids =
            FList.AddMetalink(file.readAll(), e->Url, asked, FOptions.Folder, false, &why);
        FCount += int(ids.size());
    }
    if (!why.isEmpty()) {
        FLine.Say(QStringLiteral("velodrop-get: %1: %2").arg(path, why));
        FExitCode = std::max(FExitCode, int(ecGeneric));
    }
}

bool TDownloader::Done() const {
    // Each URL ends once; an interrupted run ends once its running ones have.
    return FEnded >= FCount ||
           (gInterrupted && !FInterrupt.isActive() && FList.RunningIds().empty());
}

void TDownloader::EndIfDone() {
    if (Done())
        FLoop.quit();
}
