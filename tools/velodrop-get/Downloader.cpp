#include "Downloader.h"

#include "BSCB.h"
#include "FileNames.h"
#include "Statistics.h"
#include "StatusTexts.h"
#include "UrlDownload.h"
#include "requestsecrets.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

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
    d.SetContinueUnmarked(o.Continue);
    d.SetTargetName(o.TargetName);
    d.SetRetryDelay(o.RetryDelayMs);
    d.SetUserAgent(QStringLiteral("velodrop-get/") + QCoreApplication::applicationVersion());
    if (!o.ProxyHost.isEmpty()) {
        d.ProxySettings().SetAutoLoadProxy(true);
        d.ProxySettings().SetServer(o.ProxyHost);
        d.ProxySettings().SetPort(o.ProxyPort);
    }
    d.Loaded(); // takes the agent text and applies the proxy
}

} // namespace

TDownloader::TDownloader(const TOptions& options, TProgressLine& line)
    : FOptions(options), FLine(line), FDownload(std::make_unique<TUrlDownload>()) {
    Configure(*FDownload, FOptions);
    Connect();
}

TDownloader::~TDownloader() = default;

TDownloader::TJob& TDownloader::StateOf(TBSCB* job) {
    auto it = FJobs.find(job);
    if (it == FJobs.end()) // the first event of the job being started
        it = FJobs.emplace(job, FIncoming).first;
    return it->second;
}

void TDownloader::Connect() {
    TUrlDownload& d = *FDownload;
    d.OnProgress = [this](TBSCB* job, uint64_t done, uint64_t total, uint32_t code, const QString&,
                          const QString&, const QString&, const QString&, const QString&,
                          const QString& status) {
        TJob& s = StateOf(job);
        s.LastStatus = status;
        if (code == BINDSTATUS_DOWNLOADINGDATA) {
            s.Done = done;
            FLine.Update(job->Info().FileName, done, total, s.Started.elapsed() / 1000.0,
                         int(FJobs.size()));
        }
    };
    d.OnErrorText = [this](TBSCB* job, const QString& text) { StateOf(job).ErrorText = text; };
    if (FOptions.Insecure) // asked for on the command line, for this run only
        d.OnSecurityProblem = [](TBSCB*, uint32_t) -> HRESULT { return S_OK; };
    if (FOptions.ToStdout || !FOptions.OutputFile.isEmpty())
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
        if (!FOptions.Quiet)
            FLine.Say(QStringLiteral("%1: resuming %2 at %3")
                          .arg(StateOf(job).Shown, name,
                               BinarySize(QFileInfo(JoinPath(FOptions.Folder, name)).size())));
    };
    d.OnComplete = [this](TBSCB* job, TStream*, HRESULT hr) { Finished(job, hr, true); };
}

int TDownloader::Run() {
    FClock.start();
    if (FOptions.ToStdout || !FOptions.OutputFile.isEmpty()) {
        // A file is written beside itself and renamed over at the end: a failed download
        // leaves an existing file as it was.
        FOutput = FOptions.ToStdout ? std::make_unique<TOutputFile>()
                                    : std::make_unique<TOutputFile>(FOptions.OutputFile);
        if (!FOutput->Open()) {
            FLine.Say(QStringLiteral("velodrop-get: cannot open %1: %2")
                          .arg(FOptions.OutputFile, FOutput->ErrorString()));
            return ecLocalFile;
        }
    }
    for (const QString& url : FOptions.Urls)
        FQueue.push_back(url);
    // A signal handler can only set a flag; the timer looks at it. The end of the last
    // download ends the loop at once.
    QTimer interrupt;
    QObject::connect(&interrupt, &QTimer::timeout, [&] {
        if (gInterrupted)
            FDownload->Cancel();
        if (FJobs.empty() && (FQueue.empty() || gInterrupted))
            FLoop.quit();
    });
    interrupt.start(50);
    StartNext();
    if (!FJobs.empty() || !FQueue.empty())
        FLoop.exec();
    FLine.Finish();
    if (!FOptions.Quiet && FOptions.Urls.size() > 1)
        FLine.Say(QStringLiteral("velodrop-get: %1 saved, %2 failed, %3 in %4 s")
                      .arg(FSaved)
                      .arg(FFailed)
                      .arg(BinarySize(FBytes))
                      .arg(FClock.elapsed() / 1000.0, 0, 'f', 2));
    return gInterrupted ? int(ecInterrupted) : FExitCode;
}

void TDownloader::StartNext() {
    while (int(FJobs.size()) < FOptions.Jobs && !FQueue.empty() && !gInterrupted) {
        const QString url = FQueue.front();
        FQueue.pop_front();
        FIncoming = TJob();
        FIncoming.Shown = UrlWithoutPassword(url); // every line names the URL so
        FIncoming.Started.start();
        TBSCB* job = FDownload->Download(url);
        StateOf(job);
        // A start that failed calls OnComplete never: its end is told here.
        if (job->Done() && FJobs.count(job))
            Finished(job, E_FAIL, false);
    }
}

void TDownloader::Finished(TBSCB* job, HRESULT result, bool completed) {
    const auto it = FJobs.find(job);
    if (it == FJobs.end())
        return;
    const TJob s = it->second;
    FJobs.erase(it);
    FLine.Finish();
    const QString output =
        FOptions.ToStdout ? QStringLiteral("standard output") : FOptions.OutputFile;
    if (s.WriteFailed) {
        FOutput->Cancel(); // a file that was there stays
        ++FFailed;
        FExitCode = std::max<int>(FExitCode, ecLocalFile);
        FLine.Say(QStringLiteral("velodrop-get: %1: cannot write %2: %3")
                      .arg(s.Shown, output, FOutput->ErrorString()));
    } else if (completed && result == S_OK && FOutput && !FOutput->Commit()) {
        ++FFailed;
        FExitCode = std::max<int>(FExitCode, ecLocalFile);
        FLine.Say(QStringLiteral("velodrop-get: %1: cannot save %2: %3")
                      .arg(s.Shown, output, FOutput->ErrorString()));
    } else if (completed && result == S_OK) {
        ++FSaved;
        const QString saved =
            FOutput ? FOptions.OutputFile : JoinPath(FOptions.Folder, job->Info().FileName);
        FBytes += FOutput ? s.Done : uint64_t(QFileInfo(saved).size());
        if (!FOptions.Quiet && !FOptions.ToStdout)
            FLine.Say(QStringLiteral("%1: saved %2").arg(s.Shown, saved));
    } else {
        if (FOutput)
            FOutput->Cancel(); // a file that was there stays
        ++FFailed;
        const uint32_t code =
            IsHttpStatusFailure(result) ? HttpStatusOf(result) : job->ResponseCode();
        FExitCode = std::max<int>(FExitCode, completed ? ExitCodeOf(result) : ecProtocol);
        // A refusal of the server says more than the abort it caused, a failed file
        // operation more than its result code.
        const QString reason = !job->FailureDetail().isEmpty() ? job->FailureDetail()
                               : code >= 400 || IsHttpStatusFailure(result)
                                   ? QStringLiteral("HTTP %1 %2")
                                         .arg(code)
                                         .arg(ResponseCodeToText(static_cast<int32_t>(code)))
                               : !s.ErrorText.isEmpty() ? s.ErrorText
                               : completed              ? ErrorCodeToText(result)
                                                        : s.LastStatus;
        FLine.Say(QStringLiteral("velodrop-get: %1: %2").arg(s.Shown, reason));
    }
    // The next one starts once this callback has returned.
    QTimer::singleShot(0, [this] {
        StartNext();
        if (FJobs.empty() && FQueue.empty())
            FLoop.quit();
    });
}
