// TDownloadList: the downloads of the manager, in queue order. At most Jobs() of them run at
// once, each as the one job of a download component of its own (so one can be paused alone;
// the components of a thread still share its connections). Every change of state is written
// to the list file at the end of the event loop's turn, progress at most every few seconds.
#pragma once

#include "DownloadEntry.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class TBSCB;
class TUrlDownload;

class TDownloadList {
public:
    // listFile: where the list is kept; empty: nowhere (a list of this run only).
    explicit TDownloadList(const QString& listFile);
    // Stops the running downloads (their partial files keep their marks) and keeps them as
    // unfinished in the list file, so the next start resumes them.
    ~TDownloadList();
    TDownloadList(const TDownloadList&) = delete;
    TDownloadList& operator=(const TDownloadList&) = delete;

    // Reads the list file: unfinished downloads wait to resume (or are paused when
    // ResumeOnStart is off), a saved one whose file is gone is "file missing". A damaged
    // file is set aside; LoadWarning() says so.
    void Load();
    const QString& LoadWarning() const { return FLoadWarning; }

    // Settings. Jobs: downloads at once (1 to 16, default 3). SpeedLimit: KiB a second for
    // all downloads together (0: none), shared out as each starts; a change restarts the
    // running ones so that they take it. Folder: where new downloads go.
    int Jobs() const { return FJobs; }
    void SetJobs(int jobs);
    int Connections() const { return FConnections; }
    void SetConnections(int connections) { FConnections = connections; }
    int64_t SpeedLimit() const { return FSpeedLimit; }
    void SetSpeedLimit(int64_t kib);
    const QString& Folder() const { return FFolder; }
    void SetFolder(const QString& folder) { FFolder = folder; }
    bool ResumeOnStart() const { return FResumeOnStart; }
    void SetResumeOnStart(bool resume) { FResumeOnStart = resume; }
    // Called on each new component before its download starts (agent text, time-outs).
    std::function<void(TUrlDownload&)> Configure;

    // Adds the addresses (blank ones skipped, one already waiting or running kept once) at
    // the end of the queue; their ids.
    std::vector<uint64_t> Add(const QStringList& urls);
    void Pause(uint64_t id);
    void Resume(uint64_t id); // a paused or failed one waits again; it resumes its file
    void Retry(uint64_t id);  // a failed or missing one waits again
    // Takes it out of the list; deleteFile: its file too (a partial with its mark).
    void Remove(uint64_t id, bool deleteFile);
    void MoveUp(uint64_t id);
    void MoveDown(uint64_t id);
    void PauseAll();
    void ResumeAll();
    // KiB a second for this download alone (0: none); a running one restarts to take it.
    void SetEntryLimit(uint64_t id, int64_t kib);

    const std::vector<TDownloadEntry>& Entries() const { return FEntries; }
    // The row of the id; -1 when it is not in the list.
    int IndexOf(uint64_t id) const;
    const TDownloadEntry* Find(uint64_t id) const;
    int Running() const { return int(FRuns.size()); }
    // Hands the list to its file's writer now (it writes on a thread of its own; a failure
    // goes to OnLog at the next save). The list file is whole once the list is destroyed.
    void Save();

    // Events for a view: rows that changed, and the changes of the rows themselves (each
    // "about to" event comes before the change, its plain one after).
    std::function<void(int first, int last)> OnChanged;
    std::function<void(int first, int last)> OnAboutToInsert;
    std::function<void()> OnInserted;
    std::function<void(int row)> OnAboutToRemove;
    std::function<void()> OnRemoved;
    std::function<void()> OnAboutToReset; // all rows at once (the list file was read)
    std::function<void()> OnReset;
    std::function<void(int from, int to)> OnAboutToMove;
    std::function<void()> OnMoved;
    // A download ended: saved (Done) or failed; not for a pause or a removal.
    std::function<void(const TDownloadEntry& entry)> OnFinished;
    std::function<void(const QString& line)> OnLog;

private:
    struct TRun {
        std::unique_ptr<TUrlDownload> Component;
        TBSCB* Job = nullptr;
        enum TEnd { Natural, Pause, Restart, Remove } End = Natural;
        QString ErrorText;
        QElapsedTimer SampleClock; // the speed is measured over half a second or more
        int64_t SampleBytes = 0;
    };
    TDownloadEntry* Entry(uint64_t id);
    void Changed(int row);
    void StateChanged(int row);
    void SaveSoon();
    // The rows of the ids from `from` on, after the rows have changed there.
    void Reindex(size_t from);
    void ScheduleSoon();
    void Schedule();
    void Start(TDownloadEntry& entry);
    void Progress(uint64_t id, uint64_t done, uint64_t total, uint32_t code, const QString& text);
    void Finished(uint64_t id, int32_t result, bool completed);
    // Ends a running download; how decides its state afterwards.
    void Stop(uint64_t id, TRun::TEnd how);
    void Log(const QString& line);
    void Move(int from, int to);

    QString FListFile;
    std::unique_ptr<class TListFileWriter> FWriter; // none for a list of this run only
    QString FLoadWarning;
    std::vector<TDownloadEntry> FEntries;
    std::unordered_map<uint64_t, size_t> FRows; // the row of each id
    std::map<uint64_t, TRun> FRuns;
    std::vector<std::unique_ptr<TUrlDownload>> FSpent; // freed from the event loop
    uint64_t FNextId = 1;
    int FJobs = 3;
    int FConnections = 4;
    int64_t FSpeedLimit = 0;
    bool FResumeOnStart = true;
    QString FFolder;
    bool FDestroying = false;
    QObject FContext; // target of the deferred calls; dropped with the list
    bool FScheduled = false;
    bool FSaveQueued = false; // a change waits to be written at the end of this turn
    QTimer FProgressSave;     // the progress of the running ones, every few seconds
};
