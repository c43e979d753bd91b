#include "ownfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Fail(const char* operation, const QString& path, int error, QString* out) {
    if (out)
        *out =
            QStringLiteral("cannot %1 %2: %3")
                .arg(QLatin1String(operation), path, QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

bool WriteAll(int fd, const QByteArray& bytes, int* error) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC; // a short write is a full disk
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Makes the rename itself durable; a file system that cannot sync a folder says so only
// here, and the file is replaced already, so nothing is reported.
void SyncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] const int synced = ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool ReplaceOwnFile(const QString& path, const QByteArray& bytes, QString* error,
                    unsigned newMode) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QDir().mkpath(folder);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    struct stat old;
    const bool exists = ::stat(target.constData(), &old) == 0;
    // Beside the file, on its file system, so that the rename is one step; a new file gets
    // its rights through the umask, as any other would.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = QFile::encodeName(QDir(folder).filePath(
            QStringLiteral(".%1.%2")
                .arg(info.fileName())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode_t(newMode));
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Fail("write", path, errno, error);
    const auto abandon = [&](const char* operation, int why) {
        ::unlink(temporary.constData());
        return Fail(operation, path, why, error);
    };
    int why = 0;
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) {
        why = errno;
        ::close(fd);
        return abandon("write", why);
    }
    if (!WriteAll(fd, bytes, &why)) {
        ::close(fd);
        return abandon("write", why);
    }
    if (::fdatasync(fd) != 0 && errno != EINVAL) { // EINVAL: a file system without syncs
        why = errno;
        ::close(fd);
        return abandon("sync", why);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return abandon("write", errno);
    if (::rename(temporary.constData(), target.constData()) != 0)
        return abandon("replace", errno);
    SyncFolder(QFile::encodeName(folder));
    return true;
}

namespace {

QString AsideName(const QString& path, int n) {
    return path + (n == 0 ? QStringLiteral(".bad") : QStringLiteral(".bad.%1").arg(n));
}

} // namespace

QString CopyAsideOwnFile(const QString& path) {
    for (int n = 0; n < 1000; ++n) {
        const QString aside = AsideName(path, n);
        if (QFileInfo::exists(aside))
            continue;
        return QFile::copy(path, aside) ? aside : QString(); // never over another
    }
    return QString();
}

QString SetAsideOwnFile(const QString& path) {
    const QByteArray from = QFile::encodeName(path);
    for (int n = 0; n < 1000; ++n) {
        const QString aside = AsideName(path, n);
        const QByteArray to = QFile::encodeName(aside);
        // Never over a file that is there; where the file system cannot rename so, a hard
        // link does the same.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) ==
            0)
            return aside;
        if (errno == EINVAL && ::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return aside;
        }
        if (errno != EEXIST)
            break;
    }
    return QString();
}
