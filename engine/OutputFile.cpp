#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::atomic<bool>* gInterruptFlag = nullptr;

bool Interrupted() {
    return gInterruptFlag && gInterruptFlag->load();
}

// The file a path names, through any links; the path itself when it is no link. A link that
// names nothing yet names the file it would be.
QString FileNamedBy(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink() && depth < 40; ++depth)
        info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

} // namespace

void SetOutputInterruptFlag(const std::atomic<bool>* flag) {
    gInterruptFlag = flag;
}

bool IsWrittenInPlace(const QString& path) {
    struct stat st;
    // stat follows a link: what counts is the thing it names.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

TOutputFile::TOutputFile() : FDescriptor(STDOUT_FILENO) {}

TOutputFile::TOutputFile(const QString& path) : FPath(path) {}

TOutputFile::~TOutputFile() {
    Cancel();
}

bool TOutputFile::Fail(int error) {
    FError = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

bool TOutputFile::Open() {
    if (FDescriptor >= 0)
        return true;
    if (IsWrittenInPlace(FPath)) {
        // As curl does: /dev/null stays /dev/null, a FIFO's reader gets the data. Nothing is
        // created, renamed or marked.
        // A FIFO without a reader blocks here; a signal ends the wait (no restart).
        FDescriptor = ::open(QFile::encodeName(FPath).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (FDescriptor < 0)
            return Fail(errno);
        FOwnDescriptor = true;
        return true;
    }
    // A path that names nothing reachable (a loop of links, a file in place of a folder) is
    // refused, as curl does; only a missing file, or a link to one, is made.
    struct stat named;
    if (::stat(QFile::encodeName(FPath).constData(), &named) != 0 && errno != ENOENT)
        return Fail(errno);
    // Beside the file it replaces, so that the rename stays on one file system; with the
    // replaced file's permissions, or the usual ones for a new file.
    FTarget = FileNamedBy(FPath);
    const QFileInfo target(FTarget);
    struct stat existing;
    const bool exists = ::stat(QFile::encodeName(FTarget).constData(), &existing) == 0;
    for (int tries = 0; tries < 100; ++tries) {
        FWritten = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                   QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                             QLatin1Char('0'));
        FDescriptor = ::open(QFile::encodeName(FWritten).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (FDescriptor >= 0 || errno != EEXIST)
            break;
    }
    if (FDescriptor < 0) {
        FWritten.clear();
        return Fail(errno);
    }
    FOwnDescriptor = true;
    if (exists && ::fchmod(FDescriptor, existing.st_mode & 07777) != 0) {
        const int error = errno;
        Cancel();
        return Fail(error);
    }
    return true;
}

bool TOutputFile::Write(const uint8_t* data, size_t size) {
    // Straight to the descriptor: the blocks are large, a stdio buffer would only add a copy.
    while (size > 0) {
        // A reader that never reads holds no one after a signal, whether the write it broke
        // off had written a part or nothing.
        if (Interrupted())
            return Fail(EINTR);
        const ssize_t n = ::write(FDescriptor, data, size);
        if (n < 0 && errno == EINTR)
            continue; // a resize of the terminal, or the signal looked at above
        if (n <= 0)
            return Fail(n < 0 ? errno : EIO);
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool TOutputFile::Commit() {
    if (FWritten.isEmpty())
        return true;
    // After a failed sync or close the data are undefined: they never take the place of the
    // file that was there.
    if (::fdatasync(FDescriptor) != 0 && errno != EINVAL) {
        const int error = errno;
        Cancel();
        return Fail(error);
    }
    const int closed = ::close(FDescriptor);
    FDescriptor = -1;
    FOwnDescriptor = false;
    if (closed != 0 && errno != EINTR) {
        const int error = errno;
        Cancel();
        return Fail(error);
    }
    if (::rename(QFile::encodeName(FWritten).constData(), QFile::encodeName(FTarget).constData()) !=
        0) {
        const int error = errno;
        Cancel();
        return Fail(error);
    }
    FWritten.clear();
    return true;
}

void TOutputFile::Cancel() {
    if (FOwnDescriptor)
        ::close(FDescriptor);
    FOwnDescriptor = false;
    FDescriptor = -1;
    if (!FWritten.isEmpty())
        ::unlink(QFile::encodeName(FWritten).constData());
    FWritten.clear();
}
