/*
 * Keeps a small set of keys and values with a file, as extended attributes named "user.PREFIX.KEY"
 * or, where the file system refuses those, in a hidden file beside it. Writing tries the
 * attributes first and reading looks in the same order, while removing and listing cover both
 * places. The required key decides whether a mark counts at all, so it is the last attribute
 * written. The hidden file also records which file it was written for, since nothing else ties the
 * two together.
 */
#include "filemark.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Reserved inside the hidden file: the writer skips a caller's value under this key, and the
// reader takes it out before returning the rest.
const QByteArray kIdentityKey = "file";

// The device, inode and birth time of the file at path (not following a link): an inode
// number alone is soon given to the next new file. Empty when it is no regular file.
QByteArray FileIdentity(const QString& path) {
    struct statx st;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return QByteArray();
    QByteArray identity = QByteArray::number(st.stx_dev_major) + ':' +
                          QByteArray::number(st.stx_dev_minor) + ':' +
                          QByteArray::number(qulonglong(st.stx_ino));
    // The mask tells which fields the file system filled in. Without a birth time, the identity
    // rests on device and inode alone.
    if (st.stx_mask & STATX_BTIME)
        identity += '@' + QByteArray::number(qlonglong(st.stx_btime.tv_sec)) + '.' +
                    QByteArray::number(st.stx_btime.tv_nsec);
    return identity;
}

QByteArray AttributeName(const QByteArray& prefix, const QByteArray& key) {
    return "user." + prefix + '.' + key;
}

// A write may take fewer bytes than asked, so the loop goes on from where the last one stopped. A
// result of zero counts as failure, which keeps the loop from spinning.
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

std::optional<TFileMarkValues> ReadBeside(const QString& path, const QByteArray& prefix) {
    const int fd = ::open(QFile::encodeName(FileMarkBesidePath(path, prefix)).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The size is tested before the append, so the text can pass 64 KiB by one buffer at most.
        if (n <= 0 || text.size() > (64 << 10)) // a mark is a few short lines
            break;
        text.append(buffer, n);
    }
    ::close(fd);
    TFileMarkValues values;
    for (const QByteArray& line : text.split('\n')) {
        // The first space ends the key, so "name a%20b" gives "name" and "a b". Percent encoding
        // keeps line breaks out of the values, which is what lets the text be split into lines
        // first.
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            values[line.left(space)] = QByteArray::fromPercentEncoding(line.mid(space + 1));
    }
    // A hidden file outlives a marked file that was deleted by hand: it counts only for the
    // very file it was written for.
    if (values[kIdentityKey] != FileIdentity(path))
        return std::nullopt;
    values.erase(kIdentityKey);
    return values;
}

// Only these errors lead from attributes to the hidden file. Others, such as a full disk, are
// reported to the caller instead.
bool IsUnsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

} // namespace

// With the prefix "mark", "/d/a.zip" gives "/d/.a.zip.mark". MarkedNameOfBeside takes such a name
// apart again, so the two must change together.
QString FileMarkBesidePath(const QString& path, const QByteArray& prefix) {
    const QFileInfo info(path);
    return info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
           QString::fromLatin1(prefix);
}

// The reverse of FileMarkBesidePath for a bare name: ".a.zip.mark" has 11 characters, less the dot
// and the 5 of ".mark", which leaves "a.zip". The size test demands at least one character between
// them; the result is empty for any name of another form.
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
    QByteArray text = kIdentityKey + ' ' + identity + '\n';
    // An empty value is simply not written, which matches the attributes, where an empty value
    // removes the key.
    for (const auto& [key, value] : values)
        if (!value.isEmpty() && key != kIdentityKey)
            text += key + ' ' + value.toPercentEncoding() + '\n';
    // Written aside and renamed over, so a reader never sees half a mark.
    const QString target = FileMarkBesidePath(path, prefix);
    const QString temporary = target + QStringLiteral(".new");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    ::unlink(temporaryName.constData());
    // O_EXCL refuses a name that exists, so a temporary file left by an interrupted write has to
    // be unlinked first.
    const int fd = ::open(temporaryName.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // The error is taken before the close, which could overwrite errno; EIO fills in when errno is
    // zero, so that a failed write cannot pass for success below.
    const bool written = WriteAllTo(fd, text);
    *error = written ? 0 : (errno ? errno : EIO);
    ::close(fd);
    if (written && ::rename(temporaryName.constData(), QFile::encodeName(target).constData()) != 0)
        *error = errno;
    if (*error != 0)
        ::unlink(temporaryName.constData());
    return *error == 0;
}

bool WriteFileMark(int fd, const QString& path, const QByteArray& prefix,
                   const TFileMarkValues& values, const QByteArray& required, int* error) {
    *error = 0;
    const auto put = [&](const QByteArray& key, const QByteArray& value) {
        const QByteArray name = AttributeName(prefix, key);
        // An empty value means that the key should go, and a key that was not there (ENODATA) is
        // then already as wanted.
        const int r = value.isEmpty() ? ::fremovexattr(fd, name.constData())
                                      : ::fsetxattr(fd, name.constData(), value.constData(),
                                                    size_t(value.size()), 0);
        if (r != 0 && !(value.isEmpty() && errno == ENODATA)) {
            *error = errno;
            return false;
        }
        return true;
    };
    bool ok = true;
    // After the first failure, "ok &&" stops further calls, so *error keeps the cause that the
    // fallback is chosen by. The required key waits until the others are in place: a first mark
    // that is cut short has no required key, and ReadFileMark does not accept its attributes.
    for (const auto& [key, value] : values)
        if (key != required)
            ok = ok && put(key, value);
    const auto last = values.find(required);
    if (ok && last != values.end())
        ok = put(required, last->second);
    if (ok)
        return true;
    // The hidden file receives the whole set of values, not just those that the attributes
    // refused.
    if (IsUnsupported(*error))
        return WriteFileMarkBeside(path, prefix, values, error);
    return false;
}

std::optional<TFileMarkValues> ReadFileMark(const QString& path, const QByteArray& prefix,
                                            const QByteArray& required) {
    const QByteArray file = QFile::encodeName(path);
    char list[4096];
    const ssize_t n = ::llistxattr(file.constData(), list, sizeof list);
    if (n > 0) {
        const QByteArray start = "user." + prefix + '.';
        TFileMarkValues values;
        // The list holds names back to back, each ended by a zero byte. QByteArray stops at that
        // byte, and the extra one steps over it.
        for (ssize_t at = 0; at < n;) {
            const QByteArray name(list + at);
            at += name.size() + 1;
            if (!name.startsWith(start))
                continue;
            char value[4096];
            const ssize_t got =
                ::lgetxattr(file.constData(), name.constData(), value, sizeof value);
            if (got >= 0)
                values[name.mid(start.size())] = QByteArray(value, got);
        }
        // Attributes without the required key do not count, and they are not merged with the
        // hidden file: the result comes wholly from one place.
        if (values.count(required))
            return values;
    }
    std::optional<TFileMarkValues> beside = ReadBeside(path, prefix);
    if (beside && beside->count(required))
        return beside;
    return std::nullopt;
}

void RemoveFileMark(int fd, const QString& path, const QByteArray& prefix) {
    char list[4096];
    const ssize_t n = ::flistxattr(fd, list, sizeof list);
    const QByteArray start = "user." + prefix + '.';
    // The walk runs over a copy of the names, so removing attributes does not disturb it. When
    // listing fails, n is negative and the loop is skipped, but the hidden file is still unlinked.
    for (ssize_t at = 0; at < n;) {
        const QByteArray name(list + at);
        at += name.size() + 1;
        if (name.startsWith(start))
            ::fremovexattr(fd, name.constData());
    }
    ::unlink(QFile::encodeName(FileMarkBesidePath(path, prefix)).constData());
}

QStringList MarkedFilesIn(const QString& folder, const QByteArray& prefix,
                          const QByteArray& required) {
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    const QByteArray attribute = AttributeName(prefix, required);
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        // A hidden file yields the name it stands for without a look at that file or its identity.
        // Such a name is a candidate, and ReadFileMark settles whether the mark holds.
        const QString marked = MarkedNameOfBeside(name, prefix);
        if (!marked.isEmpty()) {
            names << marked;
            continue;
        }
        // Some file systems do not report the entry type; those entries pass, and the attribute
        // query below decides.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        const QByteArray path = QFile::encodeName(folder) + '/' + entry->d_name;
        // A size of zero asks for the value's length only, which is enough to know that it exists.
        const ssize_t got = ::lgetxattr(path.constData(), attribute.constData(), nullptr, 0);
        if (got >= 0)
            names << name;
    }
    ::closedir(dir);
    // A file marked in both places would otherwise be listed twice.
    names.removeDuplicates();
    return names;
}
