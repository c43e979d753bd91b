#include "DownloadList.h"

#include "BSCB.h"
#include "ListFile.h"
#include "PartialFile.h"
#include "Statistics.h"
#include "StatusTexts.h"
#include "UrlDownload.h"
#include "requestsecrets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Progress is kept at most this often; a state change at once.
constexpr int kProgressSaveMs = 3000;
constexpr int kMostJobs = 16;

int64_t FileSize(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

} // namespace

QString TDownloadEntry::FilePath() const {
    return FileName.isEmpty() ? QString() : QDir(Folder).filePath(FileName);
}

QString StateText(const TDownloadEntry& e) {
    switch (e.State) {
    case TEntryState::Waiting:
        return QCoreApplication::translate("TDownloadList", "ожидает");
    case TEntryState::Downloading:
        return QCoreApplication::translate("TDownloadList", "загружается");
    case TEntryState::Paused:
        return QCoreApplication::translate("TDownloadList", "приостановлено");
    case TEntryState::Done:
        return QCoreApplication::translate("TDownloadList", "готово");
    case TEntryState::Failed:
        return e.Reason.isEmpty()
                   ? QCoreApplication::translate("TDownloadList", "ошибка")
                   : QCoreApplication::translate("TDownloadList", "ошибка: %1").arg(e.Reason);
    case TEntryState::FileMissing:
        return QCoreApplication::translate("TDownloadList", "файл отсутствует");
    }
    return QString();
}

QString DisplayName(const TDownloadEntry& e) {
    if (!e.FileName.isEmpty())
        return e.FileName;
    const QString shown = UrlWithoutPassword(e.Url);
    const QString path = shown.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    const QString last = path.section(QLatin1Char('/'), -1);
    return last.isEmpty() ? shown : last;
}

QString ShortSize(int64_t bytes) {
    return bytes < 0 ? QString() : BinarySize(uint64_t(bytes));
}

TDownloadList::TDownloadList(const QString& listFile)
    : FListFile(listFile),
      FWriter(listFile.isEmpty() ? nullptr : std::make_unique<TListFileWriter>(listFile)) {
    FProgressSave.setSingleShot(true);
    FProgressSave.setInterval(kProgressSaveMs);
    QObject::connect(&FProgressSave, &QTimer::timeout, &FContext, [this] { Save(); });
}

TDownloadList::~TDownloadList() {
    FDestroying = true;
    // Unfinished, not paused: the next start resumes them through their marks. A component
    // fires no event while it is destroyed.
    for (auto& [id, run] : FRuns) {
        if (TDownloadEntry* e = Entry(id)) {
            e->State = TEntryState::Waiting;
            e->Received = std::max(e->Received, FileSize(e->FilePath()));
        }
        run.Component.reset();
    }
    FRuns.clear();
    FSpent.clear();
    Save();
    if (FWriter) {
        FWriter->Flush();
        if (const QString error = FWriter->TakeError(); !error.isEmpty())
            Log(QStringLiteral("velodrop: ") + error);
    }
}

void TDownloadList::Load() {
    if (OnAboutToReset)
        OnAboutToReset();
    FEntries = ReadDownloadList(FListFile, &FLoadWarning);
    if (!FLoadWarning.isEmpty())
        Log(FLoadWarning);
    for (TDownloadEntry& e : FEntries) {
        e.Id = FNextId++; // ids are this run's
        if (e.State == TEntryState::Downloading)
            e.State = TEntryState::Waiting;
        if (e.State == TEntryState::Waiting && !FResumeOnStart)
            e.State = TEntryState::Paused;
        if (e.State == TEntryState::Done && !QFileInfo(e.FilePath()).isFile())
            e.State = TEntryState::FileMissing;
        if (e.Unfinished())
            e.Received = FileSize(e.FilePath());
    }
    Reindex(0);
    if (OnReset)
        OnReset();
    ScheduleSoon();
}

void TDownloadList::SetJobs(int jobs) {
    FJobs = std::clamp(jobs, 1, kMostJobs);
    ScheduleSoon();
}

void TDownloadList::SetSpeedLimit(int64_t kib) {
    kib = std::max<int64_t>(kib, 0);
    if (kib == FSpeedLimit)
        return;
    FSpeedLimit = kib;
    std::vector<uint64_t> running;
    for (const auto& [id, run] : FRuns)
        running.push_back(id);
    for (uint64_t id : running)
        Stop(id, TRun::Restart);
}

void TDownloadList::SetEntryLimit(uint64_t id, int64_t kib) {
    TDownloadEntry* e = Entry(id);
    if (!e)
        return;
    e->SpeedLimit = std::max<int64_t>(kib, 0);
    StateChanged(IndexOf(id));
    if (FRuns.count(id))
        Stop(id, TRun::Restart);
}

std::vector<uint64_t> TDownloadList::Add(const QStringList& urls) {
    std::vector<TDownloadEntry> added;
    for (const QString& given : urls) {
        const QString url = given.trimmed();
        if (url.isEmpty())
            continue;
        const auto same = [&](const TDownloadEntry& e) {
            return e.Url == url &&
                   (e.State == TEntryState::Waiting || e.State == TEntryState::Downloading);
        };
        if (std::any_of(FEntries.begin(), FEntries.end(), same) ||
            std::any_of(added.begin(), added.end(), same)) {
            Log(QCoreApplication::translate("TDownloadList", "Уже в списке: %1")
                    .arg(UrlWithoutPassword(url)));
            continue;
        }
        TDownloadEntry e;
        e.Id = FNextId++;
        e.Url = url;
        e.Folder = FFolder;
        e.Added = QDateTime::currentDateTimeUtc();
        added.push_back(std::move(e));
    }
    std::vector<uint64_t> ids;
    if (added.empty())
        return ids;
    const int first = int(FEntries.size());
    if (OnAboutToInsert)
        OnAboutToInsert(first, first + int(added.size()) - 1);
    for (TDownloadEntry& e : added) {
        ids.push_back(e.Id);
        FEntries.push_back(std::move(e));
    }
    Reindex(size_t(first));
    if (OnInserted)
        OnInserted();
    SaveSoon();
    ScheduleSoon();
    return ids;
}

void TDownloadList::Pause(uint64_t id) {
    TDownloadEntry* e = Entry(id);
    if (!e)
        return;
    if (FRuns.count(id)) {
        // Paused at once for the user; the job's end follows from the event loop.
        e->State = TEntryState::Paused;
        e->Speed = 0;
        e->SecondsLeft = -1;
        Changed(IndexOf(id));
        Stop(id, TRun::Pause);
    } else if (e->State == TEntryState::Waiting) {
        e->State = TEntryState::Paused;
        StateChanged(IndexOf(id));
    }
}

void TDownloadList::Resume(uint64_t id) {
    TDownloadEntry* e = Entry(id);
    if (!e || (e->State != TEntryState::Paused && e->State != TEntryState::Failed))
        return;
    e->State = TEntryState::Waiting;
    e->Reason.clear();
    StateChanged(IndexOf(id));
    ScheduleSoon();
}

void TDownloadList::Retry(uint64_t id) {
    TDownloadEntry* e = Entry(id);
    if (!e)
        return;
    if (e->State == TEntryState::FileMissing) {
        e->FileName.clear(); // a new download, under a name of its own
        e->Received = 0;
        e->Size = -1;
        e->State = TEntryState::Paused;
    }
    Resume(id);
}

void TDownloadList::Remove(uint64_t id, bool deleteFile) {
    if (FRuns.count(id))
        Stop(id, TRun::Remove);
    const int row = IndexOf(id);
    if (row < 0)
        return;
    const QString path = FEntries[size_t(row)].FilePath();
    if (OnAboutToRemove)
        OnAboutToRemove(row);
    FEntries.erase(FEntries.begin() + row);
    FRows.erase(id);
    Reindex(size_t(row));
    if (OnRemoved)
        OnRemoved();
    // Only a file of this download: a name it was given, in its folder.
    if (deleteFile && !path.isEmpty() && QFileInfo(path).isFile()) {
        RemovePartialMark(path);
        if (!QFile::remove(path))
            Log(QCoreApplication::translate("TDownloadList", "Не удалось удалить %1").arg(path));
    }
    SaveSoon();
    ScheduleSoon();
}

void TDownloadList::MoveUp(uint64_t id) {
    const int row = IndexOf(id);
    if (row > 0)
        Move(row, row - 1);
}

void TDownloadList::MoveDown(uint64_t id) {
    const int row = IndexOf(id);
    if (row >= 0 && row + 1 < int(FEntries.size()))
        Move(row, row + 1);
}

void TDownloadList::Move(int from, int to) {
    if (OnAboutToMove)
        OnAboutToMove(from, to);
    std::swap(FEntries[size_t(from)], FEntries[size_t(to)]);
    FRows[FEntries[size_t(from)].Id] = size_t(from);
    FRows[FEntries[size_t(to)].Id] = size_t(to);
    if (OnMoved)
        OnMoved();
    SaveSoon();
}

void TDownloadList::PauseAll() {
    std::vector<uint64_t> ids;
    for (const TDownloadEntry& e : FEntries)
        if (e.State == TEntryState::Waiting || e.State == TEntryState::Downloading)
            ids.push_back(e.Id);
    for (uint64_t id : ids)
        Pause(id);
}

void TDownloadList::ResumeAll() {
    for (const TDownloadEntry& e : FEntries)
        if (e.State == TEntryState::Paused)
            Resume(e.Id);
}

int TDownloadList::IndexOf(uint64_t id) const {
    const auto it = FRows.find(id);
    return it == FRows.end() ? -1 : int(it->second);
}

void TDownloadList::Reindex(size_t from) {
    if (from == 0)
        FRows.clear();
    for (size_t i = from; i < FEntries.size(); ++i)
        FRows[FEntries[i].Id] = i;
}

const TDownloadEntry* TDownloadList::Find(uint64_t id) const {
    const int row = IndexOf(id);
    return row < 0 ? nullptr : &FEntries[size_t(row)];
}

TDownloadEntry* TDownloadList::Entry(uint64_t id) {
    const int row = IndexOf(id);
    return row < 0 ? nullptr : &FEntries[size_t(row)];
}

void TDownloadList::Save() {
    FProgressSave.stop();
    FSaveQueued = false;
    if (!FWriter)
        return;
    if (const QString error = FWriter->TakeError(); !error.isEmpty())
        Log(QStringLiteral("velodrop: ") + error);
    FWriter->Write(FEntries);
}

void TDownloadList::Changed(int row) {
    if (row >= 0 && OnChanged)
        OnChanged(row, row);
}

void TDownloadList::StateChanged(int row) {
    Changed(row);
    SaveSoon();
}

void TDownloadList::SaveSoon() {
    if (FSaveQueued || FDestroying)
        return;
    FSaveQueued = true;
    // The changes of one turn of the event loop (sixteen downloads that start at once) are
    // written together, at the end of the turn.
    QMetaObject::invokeMethod(
        &FContext,
        [this] {
            if (FSaveQueued)
                Save();
        },
        Qt::QueuedConnection);
}

void TDownloadList::ScheduleSoon() {
    if (FScheduled || FDestroying)
        return;
    FScheduled = true;
    // Never inside a job's callback: a component is started and freed from the event loop.
    QMetaObject::invokeMethod(
        &FContext,
        [this] {
            FScheduled = false;
            FSpent.clear();
            Schedule();
        },
        Qt::QueuedConnection);
}

void TDownloadList::Schedule() {
    for (size_t i = 0; i < FEntries.size() && int(FRuns.size()) < FJobs; ++i)
        // One still ending its last run (paused and resumed at once) starts after it.
        if (FEntries[i].State == TEntryState::Waiting && !FRuns.count(FEntries[i].Id))
            Start(FEntries[i]); // may end at once; the entries stay where they are
}

void TDownloadList::Start(TDownloadEntry& entry) {
    const uint64_t id = entry.Id;
    TRun& run = FRuns[id];
    run.Component = std::make_unique<TUrlDownload>();
    TUrlDownload& d = *run.Component;
    d.SetDownloadMethod(dlFile);
    d.SetOptions({TBindInfoOption::Asynchronous, TBindInfoOption::GetNewestVersion,
                  TBindInfoOption::NoWriteCache, TBindInfoOption::PullData});
    d.SetDefaultProtocol(QStringLiteral("http://"));
    d.SetDownloadDir(entry.Folder);
    d.SetConnections(FConnections);
    d.SetTimeOut(30000);
    d.SetRetries(5);
    // The limit of all is shared among those that may run at once.
    int waiting = 0;
    for (const TDownloadEntry& e : FEntries)
        waiting += e.State == TEntryState::Waiting || e.State == TEntryState::Downloading;
    const int64_t share = FSpeedLimit * 1024 / std::clamp(waiting, 1, FJobs);
    const int64_t own = entry.SpeedLimit * 1024;
    d.SetMaxSpeed(share > 0 && own > 0 ? std::min(share, own) : std::max(share, own));
    if (Configure)
        Configure(d);
    d.Loaded();
    d.OnProgress = [this, id](TBSCB*, uint64_t done, uint64_t total, uint32_t code,
                              const QString& text, const QString&, const QString&, const QString&,
                              const QString&,
                              const QString&) { Progress(id, done, total, code, text); };
    d.OnErrorText = [this, id](TBSCB*, const QString& text) {
        if (auto it = FRuns.find(id); it != FRuns.end())
            it->second.ErrorText = text;
    };
    d.OnComplete = [this, id](TBSCB*, TStream*, HRESULT hr) { Finished(id, hr, true); };
    entry.State = TEntryState::Downloading;
    entry.Reason.clear();
    entry.Speed = 0;
    entry.SecondsLeft = -1;
    run.SampleClock.start();
    run.SampleBytes = entry.Received;
    StateChanged(IndexOf(id));
    const QString url = entry.Url; // the entry may move while the download starts
    TBSCB* job = d.Download(url);
    if (auto it = FRuns.find(id); it != FRuns.end() && it->second.Component.get() == &d) {
        it->second.Job = job;
        // A start that failed calls OnComplete never.
        if (job && job->Done())
            Finished(id, E_FAIL, false);
    }
}

void TDownloadList::Progress(uint64_t id, uint64_t done, uint64_t total, uint32_t code,
                             const QString& text) {
    const auto it = FRuns.find(id);
    TDownloadEntry* e = Entry(id);
    if (it == FRuns.end() || !e)
        return;
    TRun& run = it->second;
    if (code == BINDSTATUS_CACHEFILENAMEAVAILABLE) {
        e->FileName = QFileInfo(text).fileName();
        StateChanged(IndexOf(id));
        return;
    }
    if (code != BINDSTATUS_DOWNLOADINGDATA && code != BINDSTATUS_ENDDOWNLOADDATA)
        return;
    e->Received = int64_t(done);
    if (total > 0)
        e->Size = int64_t(total);
    const qint64 ms = run.SampleClock.elapsed();
    if (ms >= 500) {
        e->Speed = double(e->Received - run.SampleBytes) * 1000.0 / double(ms);
        e->SecondsLeft =
            e->Speed > 0 && e->Size > 0 ? int64_t(double(e->Size - e->Received) / e->Speed) : -1;
        run.SampleClock.restart();
        run.SampleBytes = e->Received;
    }
    Changed(IndexOf(id));
    if (!FProgressSave.isActive())
        FProgressSave.start();
}

void TDownloadList::Stop(uint64_t id, TRun::TEnd how) {
    const auto it = FRuns.find(id);
    if (it == FRuns.end())
        return;
    it->second.End = how;
    TUrlDownload* component = it->second.Component.get();
    component->CancelNow(); // its OnComplete comes now or from the event loop
    if (auto again = FRuns.find(id); again != FRuns.end() && how == TRun::Remove) {
        // Gone from the list: whatever the job still says is of no one.
        FSpent.push_back(std::move(again->second.Component));
        FRuns.erase(again);
        ScheduleSoon();
    }
}

void TDownloadList::Finished(uint64_t id, int32_t result, bool completed) {
    const auto it = FRuns.find(id);
    if (it == FRuns.end())
        return;
    TRun run = std::move(it->second);
    FRuns.erase(it);
    TBSCB* job = run.Job;
    const QString errorText = run.ErrorText;
    const TRun::TEnd how = run.End;
    // Freed from the event loop: this call is one of its job's.
    FSpent.push_back(std::move(run.Component));
    ScheduleSoon();
    TDownloadEntry* e = Entry(id);
    if (!e || how == TRun::Remove)
        return;
    e->Speed = 0;
    e->SecondsLeft = -1;
    if (job && !job->Info().FileName.isEmpty() && result == S_OK)
        e->FileName = job->Info().FileName;
    const int64_t onDisk = FileSize(e->FilePath());
    if (completed && result == S_OK) {
        e->State = TEntryState::Done;
        e->Size = onDisk;
        e->Received = onDisk;
    } else if (how == TRun::Pause || how == TRun::Restart) {
        // A pause already shows; it may have been resumed since.
        if (how == TRun::Restart)
            e->State = TEntryState::Waiting;
        e->Received = onDisk;
    } else {
        e->State = TEntryState::Failed;
        e->Received = onDisk;
        const uint32_t code = !job                          ? 0
                              : IsHttpStatusFailure(result) ? HttpStatusOf(result)
                                                            : job->ResponseCode();
        e->Reason =
            job && !job->FailureDetail().isEmpty() ? job->FailureDetail()
            : code >= 400
                ? QStringLiteral("HTTP %1 %2").arg(code).arg(ResponseCodeToText(int32_t(code)))
            : !errorText.isEmpty() ? errorText
                                   : ErrorCodeToText(result);
    }
    StateChanged(IndexOf(id));
    if ((e->State == TEntryState::Done || e->State == TEntryState::Failed) && OnFinished)
        OnFinished(*e);
}

void TDownloadList::Log(const QString& line) {
    if (OnLog)
        OnLog(line);
}
