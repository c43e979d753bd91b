// The list file: the downloads of the list as JSON, replaced in one step at every save, so a
// kill or a power cut leaves either the old list or the new one.
#pragma once

#include "DownloadEntry.h"

#include <QLockFile>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Where the list lives: downloads.json beside the program for a portable copy (where
// Options.ini is kept beside it), else Velodrop/downloads.json in the data folder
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

// Reads the list. A missing file is an empty list. A file that cannot be read as a list of
// ours is moved aside to NAME.bad (NAME.bad.1, ... when that is taken, so no older one is
// lost), the list is empty, and *warning says so in a line; it is never an error of the
// caller's. An entry that is none (no address, no folder, an unknown state) is left out, the
// others are read, a copy of the file is kept aside the same way and *warning says so.
// Whether an entry's folder and name may be used is not judged here.
std::vector<TDownloadEntry> ReadDownloadList(const QString& path, QString* warning);

// Writes the list over the file in one step (a new file beside it, synced, renamed over);
// false with *error when the old file stays as it was. Addresses are written without their
// passwords.
bool WriteDownloadList(const QString& path, const std::vector<TDownloadEntry>& entries,
                       QString* error, int64_t* size = nullptr);

// Writes the list file on a thread of its own, so that a long list costs the event loop
// nothing: each Write hands over a copy, a newer copy replaces one not yet written, and the
// file is always one whole list.
class TListFileWriter {
public:
    // written: told on the writer's thread after each write, with why it failed (empty when
    // it did not); it may be empty.
    explicit TListFileWriter(const QString& path,
                             std::function<void(const QString& error)> written = {});
    // Writes what was handed over last, then ends.
    ~TListFileWriter();
    TListFileWriter(const TListFileWriter&) = delete;
    TListFileWriter& operator=(const TListFileWriter&) = delete;

    void Write(std::vector<TDownloadEntry> entries);
    // Waits until what was handed over is written.
    void Flush();
    // Why the last write failed, once; empty when it did not.
    QString TakeError();
    // The bytes of the last list written.
    int64_t LastSize() const { return FLastSize; }

private:
    void Run();

    const QString FPath;
    const std::function<void(const QString& error)> FWritten;
    std::atomic<int64_t> FLastSize{0};
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::optional<std::vector<TDownloadEntry>> FPending;
    bool FWriting = false;
    bool FStop = false;
    QString FError;
    std::thread FThread; // last: it starts once the rest is there
};
