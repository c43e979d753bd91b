// The list file: the downloads of the list in an SQLite database, one row a download, written
// a change at a time in transactions (write-ahead log), so a kill or a power cut leaves the
// last committed list and a change costs its own rows, not the list's.
#pragma once

#include "DownloadEntry.h"

#include <QLockFile>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Where the list lives: downloads.db beside the program for a portable copy (where
// Options.ini is kept beside it), else Velodrop/downloads.db in the data folder
// ($XDG_DATA_HOME, by default ~/.local/share).
QString ListFileFor(const QString& settingsFile, const QString& programFolder,
                    const QString& dataFolder);

// The list file held by this process alone, through a lock file beside it (NAME.lock):
// without a session bus two Velodrops would each write the one list. A lock left by a
// process that has ended is taken over.
class TListLock {
public:
    explicit TListLock(const QString& listFile);
    bool Held() const { return FHeld; }
    // Why it is not held: "it is in use by process 1234".
    QString Why() const;

private:
    QLockFile FLock;
    bool FHeld = false;
};

// What changed in the list since it was last written: entries written whole (by their gid)
// and the gids of those removed. Whole: these entries are the whole list, in place of every
// row. Retire: once that is committed, this older list file becomes NAME.old.
struct TListChanges {
    std::vector<TDownloadEntry> Changed;
    std::vector<uint64_t> Removed;
    bool Whole = false;
    QString Retire;
    bool Empty() const { return Changed.empty() && Removed.empty() && !Whole; }
    // Takes the newer changes over these.
    void Merge(TListChanges newer);
};

// Reads the list in its order. A missing file is an empty list, unless downloads.json of an
// older version lies beside it: that is read (with the rules below) and *takeOver names it,
// for the first write to take it over. A file that cannot be read as a list of ours is
// moved aside to NAME.bad (NAME.bad.1, ... when that is taken, so no older one is lost), the
// list is empty, and *warning says so in a line; it is never an error of the caller's. An
// entry that is none (no address, no folder, an unknown state) is left out, the others are
// read, a copy of the file is kept aside the same way, the entry's row goes, and *warning
// says so. Whether an entry's folder and name may be used is not judged here.
std::vector<TDownloadEntry> ReadDownloadList(const QString& path, QString* warning,
                                             QString* takeOver = nullptr);

// Writes the list as the whole content of the file, in one transaction; false with *error
// when the file stays as it was. Addresses are written without their passwords.
bool WriteDownloadList(const QString& path, const std::vector<TDownloadEntry>& entries,
                       QString* error);

// Where a list is kept: read once, written a change at a time.
class TListStore {
public:
    virtual ~TListStore() = default;
    // As ReadDownloadList.
    virtual std::vector<TDownloadEntry> Read(QString* warning, QString* takeOver) = 0;
    virtual void Write(TListChanges changes) = 0;
    // Waits until what was handed over is written, or failed.
    virtual void Flush() = 0;
    // Why the last write failed, once; empty when it did not.
    virtual QString TakeError() = 0;
};

// Writes the list's changes on a thread of its own, so that the list costs the event loop
// nothing: each Write hands over changes, merged with those not yet written; changes that
// could not be committed stay and go with the next write.
class TListFileWriter : public TListStore {
public:
    // written: told on the writer's thread after each write, with why it failed (empty when
    // it did not); it may be empty.
    explicit TListFileWriter(const QString& path,
                             std::function<void(const QString& error)> written = {});
    // Writes what was handed over, then ends.
    ~TListFileWriter() override;
    TListFileWriter(const TListFileWriter&) = delete;
    TListFileWriter& operator=(const TListFileWriter&) = delete;

    std::vector<TDownloadEntry> Read(QString* warning, QString* takeOver) override;
    void Write(TListChanges changes) override;
    void Flush() override;
    QString TakeError() override;

private:
    void Run();

    const QString FPath;
    const std::function<void(const QString& error)> FWritten;
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    TListChanges FPending;
    bool FHanded = false; // a Write came since the last attempt
    bool FWriting = false;
    bool FStop = false;
    QString FError;
    std::thread FThread; // last: it starts once the rest is there
};
