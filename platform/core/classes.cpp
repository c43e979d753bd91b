#include "classes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner)
        FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    // Owned components go first, newest first; each takes itself out of this list.
    while (!FComponents.empty())
        delete FComponents.back();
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
// A write that extends a file reserves its blocks this far ahead, so that the file system
// allocates in long runs instead of page by page; what is left over goes back at close.
constexpr int64_t kReserveAhead = 8 << 20;
} // namespace

TFileStream::~TFileStream() {
    struct stat st;
    if (FReserved > 0 && ::fstat(FHandle, &st) == 0 && st.st_size < FReserved) {
        // Frees the reserved blocks past the end; a failure only leaves them allocated.
        [[maybe_unused]] const int truncated = ::ftruncate(FHandle, st.st_size);
    }
    ::close(FHandle);
}

void TFileStream::ReserveUpTo(int64_t end) {
    const int64_t from = std::max(FPosition, FReserved);
    const int64_t to = end + kReserveAhead;
    // Only a hint: where the file system cannot reserve, or has no room, plain writes decide.
    if (::fallocate(FHandle, FALLOC_FL_KEEP_SIZE, from, to - from) == 0)
        FReserved = to;
    else
        FCanReserve = false;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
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

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (FCanReserve && FPosition + count > FReserved)
        ReserveUpTo(FPosition + count);
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            FLastError = n < 0 ? errno : ENOSPC;
            FPosition = ::lseek(FHandle, 0, SEEK_CUR);
            return -1; // a short write is a failed write: the caller must not go on silently
        }
        done += n;
    }
    FPosition += done;
    return done;
}

bool TFileStream::TryLock() {
    if (::flock(FHandle, LOCK_EX | LOCK_NB) == 0)
        return true;
    FLastError = errno;
    return false;
}

bool TFileStream::Truncate(int64_t size) {
    if (::ftruncate(FHandle, size) == 0) {
        FReserved = std::min(FReserved, size);
        return true;
    }
    FLastError = errno;
    return false;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(FHandle, offset, whence);
    if (r < 0)
        FLastError = errno;
    else
        FPosition = r;
    return r;
}
