#include "filemark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray kIdentityKey = "file";
constexpr qsizetype kMaxMark = 16 << 10; // a mark is a few short lines

QByteArray IdentityOf(const struct statx& st) {
    // "major:minor:inode", and "@seconds.nanoseconds" of its birth where the file system
    // keeps it; formatted at once, as it is taken for every file a download makes.
    char text[96];
    const int n = (st.stx_mask & STATX_BTIME)
                      ? std::snprintf(text, sizeof text, "%u:%u:%llu@%lld.%u", st.stx_dev_major,
                                      st.stx_dev_minor, qulonglong(st.stx_ino),
                                      qlonglong(st.stx_btime.tv_sec), st.stx_btime.tv_nsec)
                      : std::snprintf(text, sizeof text, "%u:%u:%llu", st.stx_dev_major,
                                      st.stx_dev_minor, qulonglong(st.stx_ino));
    return QByteArray(text, std::clamp(n, 0, int(sizeof text) - 1));
}

constexpr unsigned kIdentityFields = STATX_TYPE | STATX_INO | STATX_BTIME;

// Whether a file or a mark's own hidden file is the running user's: a mark in a folder that
// others may write counts only when that user made it.
bool OwnedByUs(uid_t owner) {
    return owner == ::geteuid();
}

constexpr unsigned kOwnPlainFields = kIdentityFields | STATX_NLINK | STATX_UID;

// A regular file with one link that the running user owns: the only kind a mark counts for.
bool IsOwnPlain(const struct statx& st) {
    return S_ISREG(st.stx_mode) && st.stx_nlink == 1 && OwnedByUs(st.stx_uid);
}

QByteArray AttributeName(const QByteArray& prefix) {
    return "user." + prefix + ".mark";
}

// "key value" lines, the value percent-encoded.
QByteArray Encode(const TFileMarkValues& values) {
    QByteArray text;
    for (const auto& [key, value] : values)
        if (!value.isEmpty())
            text += key + ' ' + value.toPercentEncoding() + '\n';
    return text;
}

TFileMarkValues Decode(const QByteArray& text) {
    TFileMarkValues values;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            values[line.left(space)] = QByteArray::fromPercentEncoding(line.mid(space + 1));
    }
    return values;
}

bool WriteAllTo(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

TFileMarkValues ReadBeside(const QString& path, const QByteArray& prefix) {
    const int fd = ::open(QFile::encodeName(FileMarkBesidePath(path, prefix)).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat own;
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || !OwnedByUs(own.st_uid)) {
        ::close(fd); // planted by someone else, or no file at all: no mark
        return {};
    }
    QByteArray text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() > kMaxMark)
            break;
        text.append(buffer, n);
    }
    ::close(fd);
    return Decode(text);
}

bool IsUnsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

} // namespace

QByteArray FileIdentity(const QString& path) {
    struct statx st;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, kIdentityFields,
                &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return QByteArray();
    return IdentityOf(st);
}

bool IsFileOfIdentity(const QString& path, const QByteArray& identity) {
    struct statx st;
    return !identity.isEmpty() &&
           ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                   kOwnPlainFields, &st) == 0 &&
           IsOwnPlain(st) && IdentityOf(st) == identity;
}

QString FileMarkBesidePath(const QString& path, const QByteArray& prefix) {
    const QFileInfo info(path);
    return info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
           QString::fromLatin1(prefix);
}

QString MarkedNameOfBeside(const QString& besideName, const QByteArray& prefix) {
    const QString suffix = QLatin1Char('.') + QString::fromLatin1(prefix);
    if (besideName.size() <= suffix.size() + 1 || !besideName.startsWith(QLatin1Char('.')) ||
        !besideName.endsWith(suffix))
        return QString();
    return besideName.mid(1, besideName.size() - 1 - suffix.size());
}

bool WriteFileMarkBeside(const QString& path, const QByteArray& prefix,
                         const TFileMarkValues& values, int* error) {
    const QByteArray identity = FileIdentity(path);
    if (identity.isEmpty()) {
        *error = ENOENT;
        return false;
    }
    TFileMarkValues withIdentity = values;
    withIdentity[kIdentityKey] = identity;
    // Written aside and renamed over, so a reader never sees half a mark.
    const QString target = FileMarkBesidePath(path, prefix);
    const QByteArray temporary = QFile::encodeName(target + QStringLiteral(".new"));
    ::unlink(temporary.constData());
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    const bool written = WriteAllTo(fd, Encode(withIdentity));
    *error = written ? 0 : (errno ? errno : EIO);
    ::close(fd);
    if (written && ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        *error = errno;
    if (*error != 0)
        ::unlink(temporary.constData());
    return *error == 0;
}

// The identity a mark records for the open file (device, inode and birth time, where the
// file system keeps one); empty when it is no regular file.
static QByteArray FileIdentityOf(int fd) {
    struct statx st;
    if (::statx(fd, "", AT_EMPTY_PATH, kIdentityFields, &st) != 0 || !S_ISREG(st.stx_mode))
        return QByteArray();
    return IdentityOf(st);
}

bool IsMarkedFile(int fd, const QByteArray& identity) {
    struct statx st;
    return !identity.isEmpty() && ::statx(fd, "", AT_EMPTY_PATH, kOwnPlainFields, &st) == 0 &&
           IsOwnPlain(st) && IdentityOf(st) == identity;
}

bool WriteFileMark(int fd, const QString& path, const QByteArray& prefix,
                   const TFileMarkValues& values, int* error) {
    // The mark names the file it is written on, so that a copy of it names another.
    TFileMarkValues withIdentity = values;
    withIdentity[kIdentityKey] = FileIdentityOf(fd);
    const QByteArray text = Encode(withIdentity);
    if (::fsetxattr(fd, AttributeName(prefix).constData(), text.constData(), size_t(text.size()),
                    0) == 0) {
        *error = 0;
        return true;
    }
    *error = errno;
    if (!IsUnsupported(*error))
        return false;
    // Where the file system keeps no attributes, a mark that cannot be kept beside the file
    // either (a name too long for the hidden one) is a mark this file system has no place for.
    if (WriteFileMarkBeside(path, prefix, values, error))
        return true;
    *error = ENOTSUP;
    return false;
}

std::optional<TFileMarkValues> ReadFileMark(const QString& path, const QByteArray& prefix,
                                            const QByteArray& required) {
    const QByteArray file = QFile::encodeName(path);
    struct statx st;
    if (::statx(AT_FDCWD, file.constData(), AT_SYMLINK_NOFOLLOW, kOwnPlainFields, &st) != 0 ||
        !IsOwnPlain(st))
        return std::nullopt;
    QByteArray text(4096, Qt::Uninitialized);
    ssize_t n = ::lgetxattr(file.constData(), AttributeName(prefix).constData(), text.data(),
                            size_t(text.size()));
    if (n < 0 && errno == ERANGE) {
        text.resize(kMaxMark);
        n = ::lgetxattr(file.constData(), AttributeName(prefix).constData(), text.data(),
                        size_t(text.size()));
    }
    TFileMarkValues values;
    if (n >= 0)
        values = Decode(text.left(n));
    else if (errno != ENOENT) // no file, no mark of either form
        values = ReadBeside(path, prefix);
    // A mark counts only for the very file it was written on: not for a copy that took its
    // attributes along (cp -a, rsync -X), nor, for a hidden file, for a new file that took
    // the name of a deleted one.
    const auto identity = values.find(kIdentityKey);
    if (!values.count(required) || identity == values.end() || identity->second != IdentityOf(st))
        return std::nullopt;
    return values;
}

int RemoveFileMark(const QString& path, const QByteArray& prefix) {
    int error = 0;
    if (::lremovexattr(QFile::encodeName(path).constData(), AttributeName(prefix).constData()) !=
            0 &&
        errno != ENODATA && !IsUnsupported(errno))
        error = errno;
    // Also when the attribute was there: a mark read from beside the file is written back
    // as an attribute where the file system takes one.
    // A name too long for a hidden file beside it never had one.
    if (::unlink(QFile::encodeName(FileMarkBesidePath(path, prefix)).constData()) != 0 &&
        errno != ENOENT && errno != ENAMETOOLONG && error == 0)
        error = errno;
    return error;
}

namespace {

// Below this many files a folder's marks are read on one thread.
constexpr size_t kNamesAThread = 512;
constexpr size_t kMostReaders = 8;

// The value of `key` in the attribute mark of each of names[from, to) in the folder `base`
// (with its slash), where there is one.
void ReadAttributeMarks(const QByteArray& base, const QByteArray& attribute, const QByteArray& key,
                        const std::vector<QByteArray>& names, size_t from, size_t to,
                        std::vector<std::optional<QByteArray>>* values) {
    QByteArray value(4096, Qt::Uninitialized);
    QByteArray path = base;
    for (size_t i = from; i < to; ++i) {
        path.truncate(base.size());
        path += names[i];
        ssize_t n = ::lgetxattr(path.constData(), attribute.constData(), value.data(),
                                size_t(value.size()));
        if (n < 0 && errno == ERANGE) { // a long mark: ask its size
            n = ::lgetxattr(path.constData(), attribute.constData(), nullptr, 0);
            if (n > 0 && n <= kMaxMark) {
                value.resize(n);
                n = ::lgetxattr(path.constData(), attribute.constData(), value.data(),
                                size_t(value.size()));
            }
        }
        if (n < 0)
            continue;
        const TFileMarkValues decoded = Decode(value.left(n));
        const auto it = decoded.find(key);
        (*values)[i] = it == decoded.end() ? QByteArray() : it->second;
    }
}

} // namespace

std::map<QString, QByteArray> MarkedFilesIn(const QString& folder, const QByteArray& prefix,
                                            const QByteArray& key) {
    std::map<QString, QByteArray> marked;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return marked;
    std::vector<QByteArray> names; // those that may carry an attribute mark
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            const QString name = MarkedNameOfBeside(QFile::decodeName(entry->d_name), prefix);
            if (!name.isEmpty()) {
                const TFileMarkValues values = ReadBeside(QDir(folder).filePath(name), prefix);
                const auto it = values.find(key);
                marked[name] = it == values.end() ? QByteArray() : it->second;
            }
            continue;
        }
        if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // A large folder is read on a few threads at once: each read is a lookup of its own in
    // the kernel, and none waits on another's.
    const QByteArray attribute = AttributeName(prefix);
    const QByteArray base = QFile::encodeName(folder) + '/';
    std::vector<std::optional<QByteArray>> values(names.size());
    const size_t readers = std::clamp<size_t>(names.size() / kNamesAThread, 1, kMostReaders);
    const size_t each = (names.size() + readers - 1) / readers;
    std::vector<std::thread> helpers;
    for (size_t r = 1; r < readers; ++r)
        helpers.emplace_back(ReadAttributeMarks, std::cref(base), std::cref(attribute),
                             std::cref(key), std::cref(names), r * each,
                             std::min(names.size(), (r + 1) * each), &values);
    ReadAttributeMarks(base, attribute, key, names, 0, std::min(names.size(), each), &values);
    for (std::thread& t : helpers)
        t.join();
    for (size_t i = 0; i < names.size(); ++i)
        if (values[i])
            marked[QFile::decodeName(names[i])] = std::move(*values[i]);
    return marked;
}
