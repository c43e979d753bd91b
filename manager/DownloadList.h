// TDownloadList: the downloads of the manager, in queue order. At most Jobs() of them run at
// once, each as the one job of a download component of its own (so one can be paused alone;
// the components of a thread still share its connections). A change of state is written to
// the list file at the end of the event loop's turn, but at most once a second (less often
// for a long list), progress at most every few seconds.
#pragma once

#include "Categories.h"
#include "Download.h"
#include "DownloadEntry.h"
#include "HostRules.h"
#include "ListFile.h"
#include "Schedule.h"
#include "hostconnections.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Why the list may not use an entry read from its file; empty when it may. Its folder must
// be absolute and one of `allowed` (the folders the user chose) or below one, through no
// hidden folder and no link that leads elsewhere; its name a plain name (no "/", not "." or
// "..", not hidden). A list file is data that anyone who could write it may have made.
QString EntryRefusal(const TDownloadEntry& entry, const QStringList& allowed);

// Why an address handed to the program (on the command line, over the bus, dropped or
// pasted) is not downloaded; empty when it is. Only http, https, ftp and ftps are: a local
// file, a mail or a script address, or a protocol that sends what it is given (gopher,
// dict) never is. An address without a scheme ("example.com/a.zip", "localhost:8080/x") is
// taken as http.
QString AddressRefusal(const QString& url);

class TDownloadList final : public QObject {
    Q_OBJECT

public:
    // A list of this run only, kept nowhere.
    TDownloadList();
    // listFile: where the list is kept (the list file's own library); empty: nowhere.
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
    // all downloads together (0: none), shared out among those that may run, again as each
    // starts and ends; a change reaches the running ones at once, without a new request.
    // Folder: where new downloads go.
    int Jobs() const { return FJobs; }
    void SetJobs(int jobs);
    // The threads its downloads run on: 1, the default, is this one; more are threads of
    // their own, each with its event loop and connections, and this one keeps the list
    // (and, with hereToo, runs a share of them as one of the threads: a program with no
    // window to draw). A download keeps to the thread it began on. Set while none runs.
    void SetThreads(int threads, bool hereToo = false);
    int Connections() const { return FConnections; }
    void SetConnections(int connections) { FConnections = connections; }
    // The most connections to one host, all downloads of the process together (0: no cap);
    // a download waits while its host has none free.
    void SetMaxPerHost(int most);
    // Rules for the downloads of some hosts: their own cap, speed, user agent and referer.
    void SetHostRules(std::vector<THostRule> rules);
    const std::vector<THostRule>& HostRules() const { return FHostRules; }
    // Windows of the week with a mode each: full speed (no limit), limited, or paused (those
    // that run wait again, and none starts). Looked at by the list's clock, in local time.
    void SetSchedule(TSchedule schedule);
    const TSchedule& WeekSchedule() const { return FSchedule; }
    // The schedule's window now (null: none), and the limit of all that holds now, KiB a
    // second (0: none).
    const TScheduleWindow* WindowNow() const;
    int64_t LimitNow() const;
    int64_t SpeedLimit() const { return FSpeedLimit; }
    void SetSpeedLimit(int64_t kib);
    const QString& Folder() const { return FFolder; }
    void SetFolder(const QString& folder) { FFolder = folder; }
    // The folders the user chose for downloads, besides Folder(): an entry of the list file
    // is used only when its folder is one of them or lies below one (see EntryRefusal).
    void SetChosenFolders(const QStringList& folders) { FChosenFolders = folders; }
    // Categories by file name: a new download into the list's own folder whose address names
    // a file of one goes to that category's folder (which its entries may then name).
    void SetCategories(std::vector<TCategory> categories) { FCategories = std::move(categories); }
    // A Metalink document (NAME.meta4, or an answer of its media type) the list saves stands
    // for the files it describes:
    // they join the list, into the document's folder (velodrop-get reads its own first).
    void SetFollowMetalinks(bool follow) { FFollowMetalinks = follow; }
    // Adds the files a Metalink document describes, each from all its mirrors, with the
    // options given (documentAddress: where it came from, the one origin the options'
    // credentials and header lines may go to; empty for a local file); their ids, or none and
    // why.
    std::vector<uint64_t> AddMetalink(const QByteArray& document, const QString& documentAddress,
                                      const TEntryOptions& options, const QString& folder,
                                      bool paused, QString* why);
    const std::vector<TCategory>& Categories() const { return FCategories; }
    // Puts a download that has not begun (nothing of it on the disk) in another category, and
    // so into its folder; false for one that began or a category there is none of.
    bool SetCategory(uint64_t id, const QString& category);
    // A waiting download starts no sooner than `when` (UTC; invalid: when its turn comes).
    bool SetStartAt(uint64_t id, const QDateTime& when);
    bool ResumeOnStart() const { return FResumeOnStart; }
    void SetResumeOnStart(bool resume) { FResumeOnStart = resume; }
    // A download that brings fewer than `bytesPerSecond` over `ms` (default 1 KiB over 30 s)
    // has stalled: it is tried again after the others that wait, or fails.
    void SetStallRule(int32_t bytesPerSecond, int32_t ms) {
        FStallSpeed = bytesPerSecond;
        FStallTimeOut = ms;
    }
    // Off: a stalled download keeps its place and tries again in it, its tries counted as
    // one run's.
    void SetYieldStalled(bool yield) { FYieldStalled = yield; }
    // Called on each download's request before it starts (the agent text, the tries); and,
    // where it is set, what makes the request of an entry instead of the list's own
    // settings (the list's rate and retry budget are given to it all the same).
    std::function<void(TDownloadRequest&)> Configure;
    std::function<TDownloadRequest(const TDownloadEntry&)> MakeRequest;
    // What the retries of all the list's downloads may still wait together, in ms.
    void SetRetryBudget(int64_t ms) { FRetryBudget = std::make_shared<std::atomic<int64_t>>(ms); }
    // Where the downloads come from (empty: the engine's own); and the time a download
    // joins the list, in UTC (empty: the system's). A test's own of both runs the list's
    // states without a network and at fixed times.
    using TDownloadMaker = std::function<std::unique_ptr<TDownload>(TDownloadRequest)>;
    void SetDownloadMaker(TDownloadMaker make) { FMakeDownload = std::move(make); }
    void SetClock(std::function<QDateTime()> now) {
        FNow = now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); };
    }

    // Adds the addresses (blank ones skipped) at the end of the queue; their ids. From
    // outside (handed over, dropped, pasted) only the schemes AddressRefusal takes join, and
    // one already waiting or running is kept once; the user's own (a command line) join as
    // they are, as often as they are named.
    enum class TAddedBy { Outside, User };
    std::vector<uint64_t> Add(const QStringList& urls, TAddedBy by = TAddedBy::Outside);
    // Adds one address with options of its own into `folder` (empty: Folder()), waiting or
    // paused; its id, or 0 and why (a scheme AddressRefusal refuses, a name that is not a
    // plain one). The caller has judged the folder.
    uint64_t Add(const QString& url, const TEntryOptions& options, const QString& folder,
                 bool paused, QString* why);
    // Keeps a download that ran elsewhere (the main window's own) as an entry of the list:
    // saved (Done), failed with its reason and result (a login or a certificate to answer
    // there), or stopped (Paused: its partial file keeps its mark). Its id.
    uint64_t Record(const QString& url, const QString& folder, const QString& fileName,
                    TEntryState state, const QString& reason, int32_t result = 0);
    void Pause(uint64_t id);
    void Resume(uint64_t id); // a paused or failed one waits again; it resumes its file
    void Retry(uint64_t id);  // a failed or missing one waits again
    // A failed one whose server asked for a login (401, 407).
    bool NeedsLogin(uint64_t id) const;
    // A failed one whose server's certificate could not be checked.
    bool HasCertificateProblem(uint64_t id) const;
    // Tries it again with this login (kept in memory, never in the list file).
    void LogIn(uint64_t id, const QString& user, const QString& password);
    // Moves it to the front of the queue and starts it now, beyond the jobs at once if need
    // be (a paused or failed one too).
    void StartNow(uint64_t id);
    // Takes it out of the list; deleteFile: its file too (a partial with its mark).
    // toTrash: the file goes to the desktop's trash rather than for good.
    void Remove(uint64_t id, bool deleteFile, bool toTrash = false);
    void MoveUp(uint64_t id);
    void MoveDown(uint64_t id);
    // Moves these downloads one place up (down) together: a block at the top (bottom) stays
    // where it is, and no block changes its own order.
    void MoveUp(const std::vector<uint64_t>& ids);
    void MoveDown(const std::vector<uint64_t>& ids);
    void PauseAll();
    void ResumeAll();
    // KiB a second for this download alone (0: none); a running one takes it at once.
    void SetEntryLimit(uint64_t id, int64_t kib);
    // The digest the download's data must have, from a checksum file's line for its name (the
    // file's, else its address's): checked as it is written, from its next start. False, with
    // why, when the file lists no line for it, or it is saved already.
    bool CheckAgainst(uint64_t id, const TChecksumFile& sums, QString* why);

    // Gives a download that does not download now another address (a fresh link to the same
    // file): false while it downloads, while a thread holds it ahead, or for a refused
    // address.
    bool SetUrl(uint64_t id, const QString& url);
    // Moves the download to that row, the others keeping their order.
    void MoveToRow(uint64_t id, int row);
    // The id of the download with that gid; 0 for none.
    uint64_t IdOfGid(uint64_t gid) const;

    const std::vector<TDownloadEntry>& Entries() const { return FEntries; }
    // The row of the id; -1 when it is not in the list.
    int IndexOf(uint64_t id) const;
    const TDownloadEntry* Find(uint64_t id) const;
    // The downloads that receive now (at most Jobs); one whose bytes are all in, closing its
    // file, no longer counts.
    int Running() const { return FActive; }
    // Hands the list to its file's writer now (it writes on a thread of its own; a failure
    // is told by SaveProblem). The list file is whole once the list is destroyed.
    void Save();

    // The ids of the downloads that run now.
    std::vector<uint64_t> RunningIds() const;

signals:
    // The rows themselves, for a model: each "about to" comes before the change, its plain
    // one after.
    void RowsAboutToInsert(int first, int last);
    void RowsInserted();
    void RowAboutToRemove(int row);
    void RowRemoved();
    void RowsAboutToReset(); // all rows at once (the list file was read)
    void RowsReset();
    void RowAboutToMove(int from, int to);
    void RowMoved();
    // The downloads, by id, for everyone who shows them.
    void Added(uint64_t id);
    void Changed(uint64_t id); // its progress, speed, name, size or limit
    void StateMoved(uint64_t id, TEntryState from, TEntryState to);
    void Removed(uint64_t id);
    // A download ended: saved (Done) or failed; not for a pause or a removal.
    void Finished(const TDownloadEntry& entry);
    // Every end of a download's run, how it came (a pause's and a removal's too).
    void Ended(uint64_t id, const TDownloadOutcome& outcome);
    // A running download tries again, or resumes its file.
    void Retried(uint64_t id, const TDownloadRetry& retry);
    void Resuming(uint64_t id, const QString& name, int64_t at);
    void Logged(const QString& line);
    // The list file could not be written (why), once for a run of failures; the old file
    // stays as it was, and the next change tries again.
    void SaveProblem(const QString& why);

private:
    // A thread of the list's other than its own: its event loop, and the downloads it runs
    // (touched on that thread only).
    // What a worker's downloads tell the list, waiting for the list's thread.
    struct TOutbox {
        std::mutex Lock;
        std::vector<std::function<void()>> Calls;
        bool Called = false; // a Drain is on its way
    };
    class TWorker {
    public:
        TWorker(TDownloadList& list, int index); // its thread starts
        void WaitUntilUp();                      // returns once its loop runs
        // Ends its downloads on its thread, telling nothing, and the thread; Finish begins
        // that without waiting, the destructor waits for it.
        void Finish();
        ~TWorker();
        void Run(std::function<void()> what); // on its thread, from its loop
        void Drop(uint64_t id);               // on its thread: the download goes
        // On its thread: `what` is run on the list's; at once when urgent, else with the
        // next urgent call, a tenth of a second later at most. What a turn of its loop tells
        // reaches the list in one call: a burst of small downloads wakes the list once.
        void Tell(std::function<void()> what, bool urgent);
        void Wake();
        // On its thread: `what` runs from its loop's next turn. A timer of no delay, not a
        // posted call: the thread is awake already and nothing needs to wake it.
        void Later(std::function<void()> what);
        TDownloadList& List;
        const int Index;               // among the list's workers
        std::unique_ptr<QTimer> Nudge; // on its thread, for what is not urgent
        std::unique_ptr<QTimer> Soon;  // on its thread, for Later
        std::vector<std::function<void()>> Pending;
        // A download it runs, with what its calls keep between them: they hold a pointer to
        // this, which fits in them, and allocate nothing of their own.
        struct TOwn {
            std::unique_ptr<TDownload> Download;
            TWorker* Worker = nullptr;
            uint64_t Id = 0;
            QElapsedTimer SinceProgress; // told last
            bool Gave = false;           // its place went to the next with its last bytes
            THostSlot Host;              // its first connection to its host
        };
        std::map<uint64_t, TOwn> Downloads;
        std::vector<std::unique_ptr<TDownload>> Spent;
        // Spares taken for the places that came free, begun from its loop's next turn.
        struct TTaken {
            uint64_t Id = 0;
            TDownloadRequest Request;
            THostSlot Host;
        };
        std::deque<TTaken> Taken;
        // Downloads the list has given it ahead, in order: it begins the next of them itself
        // when one of its own gives up its place, and tells the list with its next calls.
        std::deque<std::pair<uint64_t, TDownloadRequest>> Spares; // on its thread
        bool AskedForSpares = false; // on its thread: told the list it runs short
        int Runs = 0;                // its downloads that receive, counted on the list's thread
        int Given = 0;               // spares it holds, as the list's thread counts them
        std::shared_ptr<TOutbox> Out = std::make_shared<TOutbox>();
        bool Finishing = false;
        QThread Thread;
        QObject Context;
    };
    struct TRun {
        std::unique_ptr<TDownload> Download; // on this thread; none on a worker's
        int Worker = -1;                     // the worker it runs on; -1: this thread
        // Yield: stalled, it waits again behind the others until its next try is due.
        enum TEnd { Natural, Pause, Remove, Yield } End = Natural;
        bool Receiving = true; // counts against Jobs
        THostSlot Host;        // its first connection to its host, on this thread
    };
    // The entry, to be changed: it is written with the list's next write.
    TDownloadEntry* Entry(uint64_t id);
    void Dirty(uint64_t id) {
        if (FWriter)
            FDirty.insert(id);
    }
    // The entry changed: told to those who show it; Kept also writes the list soon.
    void Touch(const TDownloadEntry& entry);
    void Kept(const TDownloadEntry& entry);
    // The one way an entry's state changes, with the moves the list knows; false (and
    // nothing changed) for another.
    bool MoveTo(TDownloadEntry& entry, TEntryState next);
    void SaveSoon();
    // The writer's answer, on this thread.
    void Saved(const QString& error);
    // A try of a running download failed and is to be made again after delayMs.
    void Retrying(uint64_t id, int32_t failure, int64_t delayMs);
    // Whether the waiting entry may start now (a stalled one waits out its pause).
    bool Due(uint64_t id) const;
    // Whether its start time (if it has one) has come; else how long until, the least of
    // `until` and that.
    bool StartTimeCome(const TDownloadEntry& e, QDateTime& now, qint64* until) const;
    // The schedule's window now: its limit, its hold on starts, and the next look at it.
    void ApplySchedule();
    // The rows of the ids from `from` on, after the rows have changed there.
    void Reindex(size_t from);
    void ScheduleSoon();
    void Schedule();
    // False, and the entry says why, while its host has no connection free.
    bool Start(TDownloadEntry& entry);
    // The host of an address as the connections per host count it, known once per address.
    const QString& HostKey(const QString& url) const;
    void Progress(uint64_t id, const TDownloadProgress& progress);
    void EndOf(uint64_t id, const TDownloadOutcome& outcome);
    // What a download tells, on this thread, wherever it runs.
    void FileOf(uint64_t id, const QString& path);
    void RetriedOf(uint64_t id, const TDownloadRetry& retry);
    void AllBytesOf(uint64_t id);
    void StartElsewhere(TWorker& worker, uint64_t id, TDownloadRequest request, THostSlot slot);
    // The request of an entry about to start.
    TDownloadRequest RequestOf(const TDownloadEntry& entry);
    // On the worker's thread: runs the download there.
    void Begin(TWorker* w, uint64_t id, TDownloadRequest request, THostSlot slot);
    // On the worker's thread: the spare that takes a place just given up (begun from the
    // worker's loop); 0 when it has none.
    uint64_t TakeSpare(TWorker* w);
    // On the worker's thread: whether it should ask the list for spares now.
    bool RunsShort(TWorker* w);
    // On the list's thread: the worker began that spare; or gave it back.
    void Took(int worker, uint64_t id);
    void Withdrawn(int worker, uint64_t id);
    // Gives the workers spares from the queue, a batch at a time, and takes spares back for
    // the list's own places when nothing else waits.
    void GiveSpares();
    void Withdraw(uint64_t id);
    // Runs what a worker told, in the order told, and then the starts it made room for.
    void Drain(TOutbox& out);
    // Runs `what` with the run's download, on the thread it runs on; at once on this one,
    // else queued, or waited for (Qt::BlockingQueuedConnection: a worker never waits for
    // this thread).
    void OnItsThread(TRun& run, uint64_t id, std::function<void(TDownload&)> what,
                     Qt::ConnectionType how = Qt::QueuedConnection);
    // A run counts against Jobs while it receives; not once every byte is in.
    void Running(uint64_t id, bool running);
    // The rate and the time left of a running download.
    void ShowRate(TDownloadEntry& entry, double rate);
    void SampleRunning();
    // Ends a running download; how decides its state afterwards.
    void Stop(uint64_t id, TRun::TEnd how);
    void Log(const QString& line);
    // The share of all limit of each download that may run now (bytes a second, 0: none),
    // and the bytes a second one download may receive: its own limit and that share.
    int64_t Share() const;
    int64_t LimitFor(const TDownloadEntry& entry, int64_t share) const;
    // Gives each running download its limit again (the shares change as downloads come
    // and go).
    void ApplyLimits();
    // Deletes the entry's file when it is the one the download made.
    void DeleteFileOf(const TDownloadEntry& entry, bool toTrash);
    void Move(int from, int to);
    uint64_t NewGid();
    // Puts a new entry at the end of the list; its id.
    uint64_t Append(TDownloadEntry entry);

    std::unique_ptr<TListStore> FWriter; // none for a list of this run only
    QString FLoadWarning;
    std::vector<TDownloadEntry> FEntries;
    std::unordered_map<uint64_t, size_t> FRows; // the row of each id
    std::unordered_set<uint64_t> FGids;
    // What the list file has not yet: the ids of entries changed, the gids of those removed
    // (kept only for a list with a file).
    std::unordered_set<uint64_t> FDirty;
    std::vector<uint64_t> FRemovedGids;
    // The next write is the whole list (an older list file taken over, then retired).
    bool FWriteWhole = false;
    QString FRetire;
    int64_t FNextPosition = 0;
    std::map<uint64_t, TRun> FRuns;
    int FActive = 0;  // runs that receive
    int FRoomOn = -1; // the worker whose download has just made room
    std::vector<std::unique_ptr<TWorker>> FWorkers;
    std::unordered_map<uint64_t, int> FSpared;   // waiting ones a worker holds ahead, by worker
    std::unordered_set<uint64_t> FWithdrawing;   // asked back
    size_t FScanFrom = 0;                        // no row before it waits
    size_t FSpareFrom = 0;                       // no row before it waits to be given to a worker
    std::unordered_set<uint64_t> FStartWhenBack; // held ahead by a worker: starts once back
    bool FHereToo = false;                       // this thread runs a share beside the workers
    mutable QHash<QString, QString> FHostKeys;   // address -> its host, as connections count it
    std::vector<THostRule> FHostRules;
    int FRoomWatch = 0; // told when a connection to a host is free
    int FHereRuns = 0;  // its downloads that receive
    std::shared_ptr<std::atomic<int64_t>> FRetryBudget;
    std::vector<std::unique_ptr<TDownload>> FSpent; // freed from the event loop
    uint64_t FNextId = 1;
    int FJobs = 3;
    int FConnections = 4;
    int64_t FSpeedLimit = 0;
    TSchedule FSchedule;
    QTimer FScheduleTick; // at the schedule's next change
    bool FHeldBySchedule = false;
    bool FResumeOnStart = true;
    QString FFolder;
    QStringList FChosenFolders;
    std::vector<TCategory> FCategories;
    bool FFollowMetalinks = false;
    // The category and folder of a new entry in the list's own folder, by its address's name.
    void Categorize(TDownloadEntry& e) const;
    // The saved Metalink document of the entry: its files join the list.
    void FollowMetalink(uint64_t id);
    TDownloadMaker FMakeDownload;
    std::function<QDateTime()> FNow = [] { return QDateTime::currentDateTimeUtc(); };
    bool FDestroying = false;
    QObject FContext; // target of the deferred calls; dropped with the list
    bool FScheduled = false;
    bool FDraining = false;           // inside Drain
    bool FScheduleAfterDrain = false; // a start is due once it ends
    bool FSaveQueued = false;         // a change waits to be written at the end of this turn
    QTimer FProgressSave;             // the progress of the running ones, every few seconds
    QTimer FSaveTimer;                // the next write, once the gap since the last has passed
    QElapsedTimer FSinceSave;
    QString FSaveProblem; // said already, until a write succeeds
    int32_t FStallSpeed = 1024;
    int32_t FStallTimeOut = 30000;
    bool FYieldStalled = true;
    std::unordered_map<uint64_t, QDeadlineTimer> FNotBefore; // stalled ones wait out their pause
    QTimer FWake;     // schedules again when the first of them is due
    QTimer FRateTick; // the running ones' rates, while any runs
};
