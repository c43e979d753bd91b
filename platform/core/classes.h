// The component base, the string list and the byte streams that the engine and the windows
// build on.
#pragma once

#include "bufferpool.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Base of every component: an owner that frees what it owns, a name, a tag, and the
// notification that its properties have been loaded.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const QString& Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t v) { FTag = v; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int i) const { return FComponents.at(static_cast<size_t>(i)); }

    // Called once after the component's properties have been set by its loader.
    virtual void Loaded() {}

private:
    TComponent* FOwner;
    QString FName;
    intptr_t FTag = 0;
    std::vector<TComponent*> FComponents;
};

// An ordered list of text lines.
class TStrings {
public:
    int Count() const { return static_cast<int>(FLines.size()); }
    const QString& Strings(int i) const { return FLines.at(i); }
    void SetStrings(int i, const QString& s) { FLines[i] = s; }
    int Add(const QString& s) {
        FLines.append(s);
        return Count() - 1;
    }
    void Clear() { FLines.clear(); }
    void Delete(int i) { FLines.removeAt(i); }
    int IndexOf(const QString& s) const { return static_cast<int>(FLines.indexOf(s)); }
    void Assign(const TStrings& other) { FLines = other.FLines; }
    void AddStrings(const TStrings& other) { FLines.append(other.FLines); }
    // Every line followed by a line break; empty only for an empty list.
    QString Text() const;
    void SetText(const QString& text);
    const QStringList& Lines() const { return FLines; }

private:
    QStringList FLines;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position and a size. Counts and offsets are 64-bit.
class TStream {
public:
    virtual ~TStream() = default;
    // Answer the number of bytes moved; -1 on a failure (see LastError where offered).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t p) { Seek(p, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
};

class TMemoryStream final : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void Clear();
    const uint8_t* Memory() const { return FData.data(); }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// A file opened with a mode; Open answers null and sets the errno value on a failure.
// fmCreateNew makes a file that did not exist, and fmOpenReadWrite opens one for writing; both
// refuse a symbolic link in the file's place, so a write never lands outside its folder.
//
// Blocks handed over with WriteBlock are written behind: once the file has grown by a few
// blocks, a thread of the stream's own writes them in order while the caller goes on receiving.
// A write that failed there fails the next write, Flush or any other call that needs the file.
class TFileStream final : public TStream {
public:
    enum TMode { fmCreate, fmCreateNew, fmOpenRead, fmOpenWrite, fmOpenReadWrite };
    static std::unique_ptr<TFileStream> Open(const QString& path, TMode mode, int* error);
    ~TFileStream() override;

    // An exclusive advisory lock on the file, for as long as it is open; false when another
    // open file (in this process or another) holds it.
    bool TryLock();
    // Cuts or extends the file to that size; the position stays.
    bool Truncate(int64_t size);
    // Asks the file system for the blocks up to that offset at once, so that a long file is
    // laid out in long runs. Only a hint: nothing where that costs more than it gives (a
    // memory file system) or where the room is not there.
    void Reserve(int64_t end);
    int Handle() const { return FHandle; }

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Writes the first length bytes of the block at the position; the stream may keep the
    // block (it is then empty) to write it later. -1 on a failure, as Write.
    int64_t WriteBlock(TPoolBlock& block, size_t length);
    // Waits until every block handed over is written; false, with LastError, when one failed.
    bool Flush();
    // Writes what was handed over and closes the file; false, with LastError, when the file
    // system reports a failure at the close. Only the destructor and LastError are left then.
    bool Close();
    // The offset up to which the file holds what was written (behind the position while
    // blocks wait for the writer).
    int64_t WrittenEnd() const { return FWrittenEnd.load(std::memory_order_acquire); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // The errno value of the last failed call.
    int LastError() const { return FLastError; }
    const QString& FileName() const { return FFileName; }

private:
    TFileStream(int fd, QString path) : FHandle(fd), FFileName(std::move(path)) {}
    // 0, or the errno value of a failed (or short) write.
    int WriteNow(const char* data, int64_t count) const;
    void WriteBehind();

    int FHandle;
    QString FFileName;
    int FLastError = 0;
    int64_t FPosition = 0;
    int64_t FReservedTo = 0; // Reserve asked for the blocks below this offset
    int64_t FWrittenSince = 0;
    std::atomic<int64_t> FWrittenEnd{0};

    struct TPending {
        TPoolBlock Block;
        size_t Length;
    };
    std::thread FWriter;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<TPending> FPending; // guarded by FMutex
    bool FWriting = false;         // guarded by FMutex: the writer holds a block
    bool FStopping = false;        // guarded by FMutex
    int FWriteError = 0;           // guarded by FMutex: errno of the writer's failed write
};
