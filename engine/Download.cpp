#include "Download.h"

#include "BSCB.h"
#include "FileNames.h"
#include "OutputFile.h"
#include "PartialFile.h"
#include "RetryPolicy.h"
#include "StatusTexts.h"
#include "UrlDownload.h"
#include "requestsecrets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <cstdio>

namespace {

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

bool IsUnfinishedDownloadOf(const QString& path, const QString& url) {
    const std::optional<TPartialMark> mark = ReadPartialMark(path);
    return mark && mark->URL == MarkedURL(url);
}

bool DeleteDownloadedFile(const QString& path, bool toTrash) {
    RemovePartialMark(path);
    if (!toTrash)
        return QFile::remove(path);
    // Qt makes the trash below the data folder, but not that folder: where it is missing the
    // file would land in a "files" folder of the working directory.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    return QFile::moveToTrash(path);
}

TDownload::TDownload(TDownloadRequest request) : FRequest(std::move(request)) {}

TDownload::~TDownload() {
    FEnded = true; // nothing more is told
    FRetryWait.reset();
    FComponent.reset(); // aborts a running binding; its job calls nothing while destroyed
}

QString TDownload::ProxyText() const {
    return FRequest.ProxyHost.isEmpty()
               ? QString()
               : QStringLiteral("%1:%2").arg(FRequest.ProxyHost).arg(FRequest.ProxyPort);
}

void TDownload::Configure() {
    FComponent = std::make_unique<TUrlDownload>();
    TUrlDownload& d = *FComponent;
    const TDownloadRequest& r = FRequest;
    // To standard output or a named file the data only pass through OnData; the component
    // stores nothing.
    d.SetDownloadMethod(r.Output == TDownloadRequest::TOutput::Folder ? dlFile : dlStream);
    // Asynchronous: several run at once on the event loop.
    d.SetOptions({TBindInfoOption::Asynchronous, TBindInfoOption::GetNewestVersion,
                  TBindInfoOption::NoWriteCache, TBindInfoOption::PullData});
    d.SetDefaultProtocol(QStringLiteral("http://"));
    d.SetDownloadDir(r.Folder);
    const QString method = r.Method.toUpper();
    if (method.isEmpty() || method == QLatin1String("GET")) {
        d.SetMethod(r.Body.isEmpty() ? TBindVerbOption::Get : TBindVerbOption::Post);
    } else if (method == QLatin1String("POST")) {
        d.SetMethod(TBindVerbOption::Post);
    } else if (method == QLatin1String("PUT")) {
        d.SetMethod(TBindVerbOption::Put);
    } else {
        d.SetMethod(TBindVerbOption::Custom);
        d.SetCustomVerb(r.Method);
    }
    d.SetPostData(r.Body);
    d.SetPutFileName(r.UploadFile);
    for (const QString& h : r.Headers)
        d.AdditionalHeader().Add(h);
    d.SetUserName(r.User);
    d.SetPassword(r.Password);
    d.Range().SetRangeBegin(r.RangeBegin);
    d.Range().SetRangeEnd(r.RangeEnd);
    d.SetTimeOut(r.StallMs);
    d.SetMinSpeed(r.StallSpeed);
    d.SetChecksum(r.Checksum);
    d.SetChecksums(r.Checksums, r.ChecksumsRequired);
    // A file of the user's naming is tried again here, a new file each time; a folder's
    // download by its job, which resumes its own file.
    d.SetRetries(r.Output == TDownloadRequest::TOutput::Folder ? r.Retries : 0);
    d.SetRetryDelay(r.RetryDelayMs);
    d.SetRetryMaxWait(r.RetryMaxWaitMs);
    d.SetRetryRefused(r.RetryRefused);
    d.SetRetryBudget(r.RetryBudget);
    d.SetConnections(r.Connections);
    // The plan is made once: every try asks the same places for the same resource.
    if (FromAllMirrors() && !FMirrorPlan)
        FMirrorPlan = MirrorPlan();
    d.SetMirrors(FromAllMirrors() ? FMirrorPlan : nullptr);
    d.SetMaxSpeed(r.MaxSpeed);
    d.SetSyncSaved(r.Sync);
    d.SetContinueUnmarked(r.ContinueUnmarked);
    d.SetTargetName(r.Name);
    d.SetUserAgent(r.UserAgent);
    d.SetUserAgentWhole(r.UserAgentWhole);
    if (!r.ProxyHost.isEmpty()) {
        d.ProxySettings().SetAutoLoadProxy(true);
        d.ProxySettings().SetServer(r.ProxyHost);
        d.ProxySettings().SetPort(r.ProxyPort);
    }
    d.Loaded(); // takes the agent text and applies the proxy
    Connect();
}

void TDownload::Connect() {
    TUrlDownload& d = *FComponent;
    d.OnProgress = [this](TBSCB* job, uint64_t done, uint64_t total, uint32_t code,
                          const QString& text, const QString&, const QString&, const QString&,
                          const QString&, const QString& status) {
        FLastStatus = status;
        if (code == BINDSTATUS_CACHEFILENAMEAVAILABLE) {
            FProgress.Name = NameInPath(text);
            if (OnFile)
                OnFile(text);
            return;
        }
        if (code == BINDSTATUS_ENDDOWNLOADDATA && OnAllBytes &&
            FRequest.Output != TDownloadRequest::TOutput::StandardOutput)
            OnAllBytes();
        if (code != BINDSTATUS_DOWNLOADINGDATA && code != BINDSTATUS_ENDDOWNLOADDATA)
            return;
        FJob = job;
        FProgress.Done = done;
        FProgress.Total = total;
        if (OnProgress)
            OnProgress(Progress());
    };
    d.OnErrorText = [this](TBSCB*, const QString& text) { FErrorText = text; };
    if (FRequest.Insecure || !FRequest.AcceptedKey.isEmpty()) // the user's, this download's
        d.OnSecurityProblem = [](TBSCB*, uint32_t) -> HRESULT { return S_OK; };
    d.SetPinnedPublicKey(FRequest.AcceptedKey);
    if (FOutput)
        d.OnData = [this](TBSCB* job, uint8_t*& buffer, uint32_t& length) {
            // A refusal's page is no data of the resource.
            if (job->ResponseCode() >= 400 || length == 0 || FWriteFailed)
                return;
            if (!FOutput->Write(buffer, length)) {
                FWriteFailed = true;
                FComponent->CancelNow();
            }
        };
    d.OnResume = [this](TBSCB*, const QString& name, uint32_t&) {
        // A part that failed its digest (or was listed by no checksum line) is fetched
        // again whole: no resume to tell of.
        const QString path = JoinPath(FRequest.Folder, name);
        if (const std::optional<TPartialMark> mark = ReadPartialMark(path);
            OnResume && !(mark && mark->Restart))
            OnResume(name, QFileInfo(path).size());
    };
    d.OnComplete = [this](TBSCB*, TStream*, HRESULT hr) { Ended(hr, true); };
    if (FRequest.Timestamping)
        d.OnResponse = [this](TBSCB*, uint32_t, const QString& headers, const QString&,
                              QString&) -> HRESULT {
            for (const QString& line : headers.split(QLatin1Char('\n')))
                if (line.startsWith(QLatin1String("Last-Modified:"), Qt::CaseInsensitive))
                    FLastModified = line.mid(14).trimmed();
            return S_OK;
        };
    d.OnRetry = [this](TBSCB* job, HRESULT failure, int32_t next, int32_t tries, int64_t delayMs) {
        if (!OnRetry)
            return;
        QString why = FailureText(failure, FRequest.Url, ProxyText(), job->SystemReason());
        OnRetry({failure, next, tries, delayMs, why.isEmpty() ? FErrorText : why, {}});
    };
}

void TDownload::Start() {
    KeepSecretsToTheirOrigin();
    if (FRequest.Output != TDownloadRequest::TOutput::Folder) {
        FOutput = FRequest.Output == TDownloadRequest::TOutput::StandardOutput
                      ? std::make_unique<TOutputFile>()
                      : std::make_unique<TOutputFile>(FRequest.File);
        if (!FOutput->Open()) {
            TDownloadOutcome o;
            o.Result = E_FAIL;
            o.Class = fcLocal;
            o.Reason =
                QStringLiteral("cannot open %1: %2").arg(FRequest.File, FOutput->ErrorString());
            FOutput.reset();
            QTimer::singleShot(0, &FContext, [this, o] { End(o); });
            return;
        }
    }
    StartTry();
}

void TDownload::StartTry() {
    if (FEnded)
        return;
    if (FCancelled) { // cancelled while it waited to try again
        End(OutcomeOf(E_ABORT, true));
        return;
    }
    Configure();
    // -N: a finished file of the URL's name is fetched again only when the server's is newer
    // than it (its time is the server's, from when it was saved).
    FExisting = FRequest.Timestamping && FRequest.Output == TDownloadRequest::TOutput::Folder
                    ? FinishedFileOf(FRequest.Url, FRequest.Folder)
                    : QString();
    if (!FExisting.isEmpty())
        FComponent->AdditionalHeader().Add(QStringLiteral("If-Modified-Since: ") +
                                           HttpDate(QFileInfo(FExisting).lastModified()));
    FProgress = TDownloadProgress();
    FRate = TRateSampler();
    FJob = FComponent->Download(FRequest.Url);
    // A start that failed calls OnComplete never: its end is told from the event loop, as
    // every other (what its job says is read now: the component frees it then).
    if (FJob && FJob->Done()) {
        const TDownloadOutcome o = OutcomeOf(E_FAIL, false);
        FJob = nullptr;
        QTimer::singleShot(0, &FContext, [this, o] { End(o); });
    }
}

void TDownload::Cancel() {
    FCancelled = true;
    if (FRetryWait && FRetryWait->isActive()) { // a wait for another try ends the download now
        FRetryWait->stop();
        QTimer::singleShot(0, &FContext, [this] { StartTry(); });
    }
    if (FComponent)
        FComponent->CancelNow(); // a stalled server holds nothing up
}

void TDownload::SetMaxSpeed(int64_t bytesPerSecond) {
    FRequest.MaxSpeed = bytesPerSecond;
    if (FComponent)
        FComponent->SetMaxSpeed(bytesPerSecond);
}

TDownloadProgress TDownload::Progress() {
    // The rate of what comes over all connections, not of what is handed on in order.
    const uint64_t wire = FJob && FJob->Running() ? FJob->BytesOnTheWire() : 0;
    FRate.Add(QDateTime::currentMSecsSinceEpoch(), wire > 0 ? wire : FProgress.Done);
    FProgress.Rate = FRate.Rate();
    return FProgress;
}

bool TDownload::RetryIntoFile(HRESULT result) {
    // A file of the user's naming is written beside it, so another try starts it over; what
    // went to standard output cannot be taken back.
    const TRetryPolicy policy(FRequest.Retries, FRequest.RetryDelayMs, FRequest.RetryMaxWaitMs,
                              FRequest.RetryRefused);
    if (!FOutput || !FOutput->Replaces() || FWriteFailed || FCancelled ||
        !policy.Allows(result, FRetries))
        return false;
    const int64_t delayMs = policy.DelayMs(FRetries + 1, FJob ? FJob->RetryAfter() : QString(),
                                           QDateTime::currentDateTimeUtc());
    if (FRequest.RetryBudget && !TRetryPolicy::TakeWait(*FRequest.RetryBudget, delayMs))
        return false;
    FOutput->Cancel();
    if (!FOutput->Open())
        return false;
    if (OnRetry) {
        const QString why =
            FailureText(result, FRequest.Url, ProxyText(), FJob ? FJob->SystemReason() : QString());
        OnRetry({result,
                 FRetries + 2,
                 FRequest.Retries + 1,
                 delayMs,
                 why.isEmpty() ? FErrorText : why,
                 {}});
    }
    ++FRetries;
    if (!FRetryWait) {
        FRetryWait = std::make_unique<QTimer>();
        FRetryWait->setSingleShot(true);
        QObject::connect(FRetryWait.get(), &QTimer::timeout, [this] { StartTry(); });
    }
    FRetryWait->start(int(delayMs));
    return true;
}

void TDownload::Ended(HRESULT result, bool completed) {
    if (FEnded)
        return;
    if (completed && FAILED(result) && RetryIntoFile(result)) {
        FJob = nullptr; // freed with its component, before the next try
        return;
    }
    // Told from the event loop: the receiver may free this download, and with it the
    // component whose job's callback this is.
    const TDownloadOutcome o = OutcomeOf(result, completed);
    FJob = nullptr;
    QTimer::singleShot(0, &FContext, [this, o] { End(o); });
}

TDownloadOutcome TDownload::OutcomeOf(HRESULT result, bool completed) {
    TDownloadOutcome o;
    o.Result = result;
    const QString output = FRequest.Output == TDownloadRequest::TOutput::StandardOutput
                               ? QStringLiteral("standard output")
                               : FRequest.File;
    TBSCB* job = FJob;
    const QString name = job ? job->Info().FileName : QString();
    // Only a Metalink's file tries another mirror in the place of what it left.
    FTriedFile = FRequest.Metalink.Given && FRequest.Output == TDownloadRequest::TOutput::Folder &&
                         !name.isEmpty()
                     ? JoinPath(FRequest.Folder, name)
                     : QString();
    if (FWriteFailed) {
        FOutput->Cancel(); // a file that was there stays
        o.Class = fcLocal;
        o.Reason = QStringLiteral("cannot write %1: %2").arg(output, FOutput->ErrorString());
        return o;
    }
    if (completed && result == S_OK && FOutput && !FOutput->Commit()) {
        o.Class = fcLocal;
        o.Reason = QStringLiteral("cannot save %1: %2").arg(output, FOutput->ErrorString());
        return o;
    }
    if (completed && !FExisting.isEmpty() && IsHttpStatusFailure(result) &&
        HttpStatusOf(result) == 304) {
        o.Saved = o.Unchanged = true; // nothing newer: the file stays as it is
        o.Result = S_OK;
        o.Path = FExisting;
        return o;
    }
    if (completed && result == S_OK) {
        o.Saved = true;
        o.Path = FRequest.Output == TDownloadRequest::TOutput::Folder
                     ? JoinPath(FRequest.Folder, name)
                 : FRequest.Output == TDownloadRequest::TOutput::File ? FRequest.File
                                                                      : QString();
        if (FRequest.Timestamping && FRequest.Output == TDownloadRequest::TOutput::Folder) {
            // The newer version, whole, takes the old one's place, and the server's time.
            if (!FExisting.isEmpty() && o.Path != FExisting &&
                std::rename(QFile::encodeName(o.Path).constData(),
                            QFile::encodeName(FExisting).constData()) == 0)
                o.Path = FExisting;
            const QDateTime modified = ParseHttpDate(FLastModified);
            if (modified.isValid()) {
                QFile file(o.Path);
                if (file.open(QIODevice::ReadWrite))
                    file.setFileTime(modified, QFileDevice::FileModificationTime);
            }
        }
        o.Bytes = FProgress.Done; // of the file, a resumed one's first part too
        if (job)
            o.ContentType = job->ContentType();
        return o;
    }
    if (FOutput)
        FOutput->Cancel(); // a file that was there stays
    o.Class = completed ? FailureClassOf(result) : fcProtocol;
    o.Transient = completed && TRetryPolicy(1, 0).Allows(result, 0);
    const uint32_t code =
        IsHttpStatusFailure(result) ? HttpStatusOf(result) : (job ? job->ResponseCode() : 0);
    // A refusal of the server says more than the abort it caused, a failed file operation more
    // than its result code. A start that failed tells no result; a URL the parser refused
    // says so in its text.
    const QString said = completed ? FailureText(result, FRequest.Url, ProxyText(),
                                                 job ? job->SystemReason() : QString())
                         : FErrorText == ErrorCodeToText(MK_E_SYNTAX)
                             ? FailureText(MK_E_SYNTAX, FRequest.Url, ProxyText())
                             : QString();
    const QString reason =
        job && !job->FailureDetail().isEmpty() ? job->FailureDetail()
        : code >= 400 || IsHttpStatusFailure(result)
            ? QStringLiteral("HTTP %1 %2").arg(code).arg(ResponseCodeToText(int32_t(code)))
        : !said.isEmpty()       ? said
        : !FErrorText.isEmpty() ? FErrorText
        : completed             ? ErrorCodeToText(result)
                                : FLastStatus;
    o.Reason = WithoutResultNumber(reason);
    // What came stays marked in the folder; the same request goes on from there.
    if (FRequest.Output == TDownloadRequest::TOutput::Folder && !name.isEmpty()) {
        const QString partial = JoinPath(FRequest.Folder, name);
        const std::optional<TPartialMark> mark = ReadPartialMark(partial);
        if (mark && !mark->Restart) { // a part that failed its digest starts over
            o.Partial = partial;
            o.PartialBytes = QFileInfo(partial).size();
        }
    }
    return o;
}

std::shared_ptr<const TMirrorPlan> TDownload::MirrorPlan() const {
    const TMetalinkMirrors& m = FRequest.Metalink;
    auto plan = std::make_shared<TMirrorPlan>();
    plan->Urls << FRequest.Url << m.Urls;
    plan->Size = uint64_t(m.Size);
    if (m.Pieces && m.PieceLength > 0) {
        plan->PieceAlgorithm = m.PieceType;
        plan->PieceLength = m.PieceLength;
        plan->PieceDigests = m.Pieces;
    }
    // The resource is named by what says it is the same wherever it comes from: its size and
    // digests (without any, its places too), so a part is resumed only against the same file.
    QCryptographicHash name(QCryptographicHash::Sha256);
    name.addData(QByteArray::number(m.Size));
    name.addData(FRequest.Checksum.toUtf8());
    name.addData(m.PieceType.toUtf8());
    if (plan->PieceDigests)
        for (const QByteArray& digest : *plan->PieceDigests)
            name.addData(digest);
    if (FRequest.Checksum.isEmpty() && !plan->PieceDigests)
        name.addData(plan->Urls.join(QLatin1Char('\n')).toUtf8());
    plan->Validator =
        QStringLiteral("\"mirrors-%1\"").arg(QString::fromLatin1(name.result().left(16).toHex()));
    for (const QString& line : FRequest.Headers)
        plan->PrivateHeaders << line.section(QLatin1Char(':'), 0, 0).trimmed();
    return plan;
}

bool TDownload::NextMirror(const TDownloadOutcome& failed) {
    // Another server does not mend a full disk, and the user's stop is a stop; a download
    // from all mirrors at once has asked each of them already.
    if (FRequest.Metalink.Urls.isEmpty() || FromAllMirrors() || FCancelled || failed.Saved ||
        failed.Class == fcLocal || FRequest.Output != TDownloadRequest::TOutput::Folder)
        return false;
    // What this one left (a part, or a whole that failed its digest) is of its address and
    // marked so: the next starts a file of its own, anew.
    if (!FTriedFile.isEmpty() && IsUnfinishedDownloadOf(FTriedFile, FRequest.Url))
        DeleteDownloadedFile(FTriedFile);
    FRequest.Url = FRequest.Metalink.Urls.takeFirst();
    KeepSecretsToTheirOrigin();
    if (OnRetry)
        OnRetry({failed.Result, 0, 0, 0, failed.Reason, FRequest.Url});
    QTimer::singleShot(0, &FContext, [this] { StartTry(); });
    return true;
}

bool TDownload::OneMirrorAtATime(const TDownloadOutcome& failed) {
    // Unchecked pieces from several mirrors did not make the file the document describes (one
    // of them serves other bytes), or no mirror answers with ranges: they are tried alone
    // then, in turn, each anew.
    const bool unchecked = failed.Result == CRYPT_E_HASH_VALUE && !FRequest.Metalink.Pieces;
    const bool noRanges = failed.Result == INET_E_DATA_NOT_AVAILABLE;
    if (!FromAllMirrors() || !(unchecked || noRanges) || FCancelled)
        return false;
    if (!FTriedFile.isEmpty() && IsUnfinishedDownloadOf(FTriedFile, FRequest.Url))
        DeleteDownloadedFile(FTriedFile);
    FRequest.Metalink.Size = -1;
    if (OnRetry)
        OnRetry({failed.Result, 0, 0, 0, failed.Reason, FRequest.Url, true});
    QTimer::singleShot(0, &FContext, [this] { StartTry(); });
    return true;
}

void TDownload::KeepSecretsToTheirOrigin() {
    const QString& secretsFor = FRequest.Metalink.SecretsFor;
    if (!FRequest.Metalink.Given ||
        (!secretsFor.isEmpty() && OriginOf(FRequest.Url) == OriginOf(secretsFor)))
        return;
    FRequest.User.clear();
    FRequest.Password.clear();
    FRequest.Headers.clear();
}

void TDownload::End(const TDownloadOutcome& outcome) {
    if (FEnded)
        return;
    if (OneMirrorAtATime(outcome) || NextMirror(outcome))
        return;
    FEnded = true;
    if (FRetryWait)
        FRetryWait->stop();
    if (OnEnd)
        OnEnd(outcome);
}
