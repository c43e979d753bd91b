/*
 * Components free what they own, text is split and joined as lines, and two byte streams share one
 * interface, one over a growing vector and one over a file descriptor. The file stream writes on
 * the caller's thread at first and, past a threshold, hands pool blocks through a bounded queue to
 * one writer thread. Both threads use the descriptor's single kernel offset, so reads, direct
 * writes, seeks and truncation wait until the queue is empty. The mutex guards the queue, its
 * flags and the writer's error; the position and the last error belong to the calling thread.
 */
#include "classes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner)
        FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    // Owned components go first, newest first; each takes itself out of this list.
    while (!FComponents.empty())
        delete FComponents.back();
    // A component deleted before its owner has to leave the owner's list, or it would be deleted
    // twice.
    if (FOwner) {
        auto& siblings = FOwner->FComponents;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

QString TStrings::Text() const {
    QString text;
    for (const QString& line : FLines) {
        text += line;
        text += QLatin1Char('\n');
    }
    return text;
}

// A final line break ends the last line and starts no new one: two lines, each with its break,
// split into three pieces, and the empty third is dropped. Empty text gives an empty list.
void TStrings::SetText(const QString& text) {
    FLines = text.split(QLatin1Char('\n'));
    for (QString& l : FLines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    if (!FLines.isEmpty() && FLines.last().isEmpty())
        FLines.removeLast();
}

int64_t TStream::Size() {
    const int64_t here = Position();
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(here, TSeekOrigin::soBeginning);
    return end;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Seek may leave the position past the end, which makes the difference negative; the clamp
    // turns that into a read of nothing.
    const int64_t n = std::max<int64_t>(0, std::min(count, Size() - FPosition));
    if (n > 0)
        std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0)
        return 0;
    const auto end = static_cast<size_t>(FPosition + count);
    // A write past the end fills the gap with zeros: 5 bytes at position 15 of a 10-byte stream
    // make it 20 long, with bytes 10 to 14 zero.
    if (end > FData.size())
        FData.resize(end);
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? FPosition
                                                      : Size();
    FPosition = std::max<int64_t>(0, base + offset);
    return FPosition;
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

std::unique_ptr<TFileStream> TFileStream::Open(const QString& path, TMode mode, int* error) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case fmCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case fmCreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    case fmOpenRead:
        flags |= O_RDONLY;
        break;
    case fmOpenWrite:
        flags |= O_WRONLY;
        break;
    case fmOpenReadWrite:
        flags |= O_RDWR | O_NOFOLLOW;
        break;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    if (error)
        *error = 0;
    return std::unique_ptr<TFileStream>(new TFileStream(fd, path));
}

namespace {
// Below this many bytes a file is written at once: a thread costs more than it saves.
constexpr int64_t kWriteBehindFrom = 4 << 20;
// Blocks waiting for the writer; the caller waits beyond that, so memory stays bounded.
constexpr size_t kMostPending = 4;
} // namespace

TFileStream::~TFileStream() {
    Close();
}

bool TFileStream::Close() {
    if (FHandle < 0)
        return true;
    if (FWriter.joinable()) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStopping = true;
        }
        FChanged.notify_all();
        FWriter.join(); // what was handed over is written first: the file keeps every byte
    }
    // Reserved blocks do not show in st_size, and the writer has been joined, so st_size is the
    // final end of the data.
    struct stat st;
    if (FReservedTo > 0 && ::fstat(FHandle, &st) == 0 && st.st_size < FReservedTo) {
        // A file that ended short gives back the blocks reserved past its end; a failure
        // only leaves them allocated.
        [[maybe_unused]] const int truncated = ::ftruncate(FHandle, st.st_size);
    }
    // A file system may tell only here that written data did not make it (NFS, a full
    // quota): the data are then not to be trusted.
    const int closed = ::close(FHandle);
    // Cleared even when the close failed: Linux has released the descriptor by then, on EINTR too,
    // and a second close could hit another file opened under the same number.
    FHandle = -1;
    if (closed != 0 && errno != EINTR) {
        FLastError = errno;
        return false;
    }
    return true;
}

void TFileStream::Reserve(int64_t end) {
    if (end <= FPosition || end <= FReservedTo)
        return;
    struct statfs fs;
    if (::fstatfs(FHandle, &fs) != 0 || fs.f_type == TMPFS_MAGIC)
        return; // a memory file system would zero the pages now and copy them again later
    const int64_t room = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
    if (end - FPosition > room)
        return; // an announced length that does not fit never takes the disk's last room
    // KEEP_SIZE leaves the file's length alone, so the reserved range never reads as data. A
    // refusal is ignored and leaves FReservedTo as it was.
    if (::fallocate(FHandle, FALLOC_FL_KEEP_SIZE, FPosition, end - FPosition) == 0)
        FReservedTo = end;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (!Flush())
        return -1;
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Bytes that arrived before the error are still answered; -1 comes only when there
            // were none.
            FLastError = errno;
            FPosition += done;
            return done > 0 ? done : -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    FPosition += done;
    return done;
}

// Runs on either thread, so it returns the error instead of setting FLastError, which is the
// caller's.
int TFileStream::WriteNow(const char* data, int64_t count) const {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FHandle, data + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC; // a short write is a failed write
        done += n;
    }
    return 0;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (!Flush())
        return -1;
    if (const int error = WriteNow(static_cast<const char*>(buffer), count)) {
        FLastError = error;
        // Part of the data may have reached the file before the failure, so the position is taken
        // from the kernel.
        FPosition = ::lseek(FHandle, 0, SEEK_CUR);
        FWrittenEnd.store(FPosition, std::memory_order_release);
        return -1;
    }
    FPosition += count;
    FWrittenSince += count;
    FWrittenEnd.store(FPosition, std::memory_order_release);
    return count;
}

int64_t TFileStream::WriteBlock(TPoolBlock& block, size_t length) {
    // Write counts into FWrittenSince too. With full blocks of 266240 bytes, fifteen (3993600) are
    // written directly; the sixteenth would bring the sum to 4259840, above 4194304, and starts
    // the writer, which then stays until Close.
    if (!FWriter.joinable() && FWrittenSince + static_cast<int64_t>(length) < kWriteBehindFrom)
        return Write(block.Data(), static_cast<int64_t>(length));
    if (!FWriter.joinable())
        FWriter = std::thread([this] { WriteBehind(); });
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait(lock, [this] { return FPending.size() < kMostPending || FWriteError != 0; });
    if (FWriteError != 0) {
        // Flush locks FMutex itself, so it has to be free here; Flush then sets FLastError and
        // FPosition. The block was not moved and stays with the caller.
        lock.unlock();
        Flush();
        return -1;
    }
    FPending.push_back(TPending{std::move(block), length});
    lock.unlock();
    FChanged.notify_all();
    FPosition += static_cast<int64_t>(length);
    FWrittenSince += static_cast<int64_t>(length);
    return static_cast<int64_t>(length);
}

void TFileStream::WriteBehind() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        FChanged.wait(lock, [this] { return !FPending.empty() || FStopping; });
        if (FPending.empty())
            return;
        TPending next = std::move(FPending.front());
        FPending.pop_front();
        // The block has left FPending but is not in the file yet. Without this flag Flush could
        // return in the middle of the write, and a seek would then move the offset under it.
        FWriting = true;
        const bool failed = FWriteError != 0;
        lock.unlock();
        // After a failure the rest is dropped: the file stays an exact prefix of the data.
        const int error =
            failed ? 0 : WriteNow(next.Block.Data(), static_cast<int64_t>(next.Length));
        if (!failed && error == 0)
            FWrittenEnd.fetch_add(static_cast<int64_t>(next.Length), std::memory_order_acq_rel);
        next.Block.Reset();
        lock.lock();
        if (error != 0)
            FWriteError = error;
        FWriting = false;
        FChanged.notify_all();
    }
}

bool TFileStream::Flush() {
    if (!FWriter.joinable())
        return true;
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait(lock, [this] { return FPending.empty() && !FWriting; });
    if (FWriteError == 0)
        return true;
    // FWriteError is never cleared, so after one failed block each later call that flushes fails
    // as well.
    FLastError = FWriteError;
    lock.unlock();
    FPosition = ::lseek(FHandle, 0, SEEK_CUR);
    return false;
}

bool TFileStream::TryLock() {
    if (::flock(FHandle, LOCK_EX | LOCK_NB) == 0)
        return true;
    FLastError = errno;
    return false;
}

bool TFileStream::Truncate(int64_t size) {
    if (!Flush())
        return false;
    if (::ftruncate(FHandle, size) == 0) {
        // Without this a later Reserve would take the cut range as still reserved: after reserving
        // 100 MiB and cutting to 10, asking for 50 has to reach the file system again.
        FReservedTo = std::min(FReservedTo, size);
        return true;
    }
    FLastError = errno;
    return false;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    // Position() comes through here too, so even asking for the position waits for the writer.
    if (!Flush())
        return -1;
    const off_t r = ::lseek(FHandle, offset, whence);
    if (r < 0) {
        FLastError = errno;
    } else {
        FPosition = r;
        FWrittenEnd.store(r, std::memory_order_release);
    }
    return r;
}
