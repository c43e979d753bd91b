#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsWrittenInPlace(const QString& path) {
    struct stat st;
    // stat follows a link: what counts is the thing it names.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

TOutputFile::TOutputFile() : FDescriptor(STDOUT_FILENO) {}

TOutputFile::TOutputFile(const QString& path) : FPath(path) {}

TOutputFile::~TOutputFile() {
    if (FOwnDescriptor)
        ::close(FDescriptor);
}

bool TOutputFile::Open() {
    if (FDescriptor >= 0)
        return true;
    if (IsWrittenInPlace(FPath)) {
        // As curl does: /dev/null stays /dev/null, a FIFO's reader gets the data. Nothing is
        // created, renamed or marked.
        FDescriptor = ::open(QFile::encodeName(FPath).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (FDescriptor < 0) {
            FError = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        FOwnDescriptor = true;
        return true;
    }
    // QSaveFile follows a link to the file it names and writes beside that file.
    FReplacement = std::make_unique<QSaveFile>(FPath);
    if (!FReplacement->open(QIODevice::WriteOnly)) {
        FError = FReplacement->errorString();
        return false;
    }
    return true;
}

bool TOutputFile::Write(const uint8_t* data, size_t size) {
    if (FReplacement)
        return FReplacement->write(reinterpret_cast<const char*>(data), qint64(size)) ==
               qint64(size);
    // Straight to the descriptor: the blocks are large, a stdio buffer would only add a copy.
    while (size > 0) {
        const ssize_t n = ::write(FDescriptor, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            FError = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool TOutputFile::Commit() {
    if (!FReplacement || FReplacement->commit())
        return true;
    FError = FReplacement->errorString();
    return false;
}

void TOutputFile::Cancel() {
    if (FReplacement)
        FReplacement->cancelWriting();
}
