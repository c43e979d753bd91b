// Where the one download of -o goes: standard output, a node that is written into as it is
// (a device, a FIFO), or a file that is replaced only once the new data are whole and on the
// disk.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

class TOutputFile {
public:
    // Standard output.
    TOutputFile();
    // The file the user named: a regular file (or one that is not there yet) is written
    // beside it and renamed over it at the end, a link to one replaces the file it names and
    // keeps the link; anything else (a device, a FIFO) is written into directly.
    explicit TOutputFile(const QString& path);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Opens it; false with the reason in ErrorString.
    bool Open();
    bool Write(const uint8_t* data, size_t size);
    // The data are whole: synced, closed and renamed over the file they replace; any failure
    // on the way (the disk may say so only at the sync or the close) leaves that file as it
    // was and nothing beside it. False with the reason.
    bool Commit();
    // The download failed: a file that was there stays as it was.
    void Cancel();
    QString ErrorString() const { return FError; }
    // Whether what was written can be taken back: a file written beside the one it replaces
    // (not standard output, a device or a FIFO).
    bool Replaces() const { return !FWritten.isEmpty(); }

private:
    bool Fail(int error);

    QString FPath;
    int FDescriptor = -1; // standard output, the node written into, or the new file
    bool FOwnDescriptor = false;
    QString FTarget;  // the regular file the new data replace at Commit
    QString FWritten; // the new file beside it, until then
    QString FError;
};

// Whether the path names something -o writes into as it is rather than replaces: an existing
// node that is neither a regular file nor a folder, nor a link to one.
bool IsWrittenInPlace(const QString& path);

// A flag a signal handler sets (SIGINT, SIGTERM): a write that a reader that never reads holds
// up ends with EINTR once it is set, instead of waiting on. None by default.
void SetOutputInterruptFlag(const std::atomic<bool>* flag);
