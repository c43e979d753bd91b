#include "MarksIndex.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file, a line each:
//   velodrop marks 1
//   folder DEVICE INODE
//   t SECONDS NANOSECONDS          the folder's time the lines before vouch for
//   + NAME URL                     NAME's mark names URL (each with %, tab, CR and LF
//                                  percent-encoded; the fields apart by a tab)
//   - NAME                         NAME carries no mark any more
// Lines after the first three come in the order they happened; the last t is the one that
// counts. Anything else, or a line cut short, makes the whole index unusable.

namespace {

const QByteArray kHeader = "velodrop marks 1";
// An index this large is not one this program wrote.
constexpr qint64 kMostBytes = qint64(64) << 20;
// Lines beyond twice the names (and this many) are written anew as one index.
constexpr qsizetype kSlack = 1024;

// Only a text that holds what would end a field or a line (or the escape itself) is
// percent-encoded: most names and addresses are read as they are.
QByteArray Encoded(const QString& text) {
    const QByteArray out = text.toUtf8();
    if (out.contains('%') || out.contains('\t') || out.contains('\n') || out.contains('\r'))
        return out.toPercentEncoding();
    return out;
}

QString Decoded(QByteArrayView field) {
    if (!field.contains('%'))
        return QString::fromUtf8(field);
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field.toByteArray()));
}

QByteArray TimeLine(const TFolderStamp& folder) {
    return "t " + QByteArray::number(qlonglong(folder.Time.tv_sec)) + ' ' +
           QByteArray::number(qlonglong(folder.Time.tv_nsec));
}

bool ToNumber(QByteArrayView field, qulonglong* value) {
    bool ok = false;
    *value = field.toULongLong(&ok);
    return ok;
}

// The fields of a line apart by `separator`: at most `most`, the last one taking the rest.
qsizetype Fields(QByteArrayView line, char separator, QByteArrayView* fields, qsizetype most) {
    qsizetype n = 0;
    while (n + 1 < most) {
        const qsizetype at = line.indexOf(separator);
        if (at < 0)
            break;
        fields[n++] = line.first(at);
        line = line.sliced(at + 1);
    }
    fields[n++] = line;
    return n;
}

} // namespace

TFolderStamp StampOf(const QString& folder) {
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return TFolderStamp{};
    return TFolderStamp{st.st_dev, st.st_ino, st.st_mtim};
}

TMarksIndex::TMarksIndex(const QString& folder, const QString& store) {
    const QString root =
        store.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                              QStringLiteral("/velodrop/marks")
                        : store;
    const QByteArray key =
        QCryptographicHash::hash(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    FPath = root + QLatin1Char('/') + QString::fromLatin1(key);
}

bool TMarksIndex::Read(const TFolderStamp& folder, QHash<QString, QString>* urlOf) {
    Flush(); // this process's own last time first
    urlOf->clear();
    QFile file(FPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMostBytes)
        return false;
    const QByteArray text = file.readAll();
    if (text.isEmpty() || !text.endsWith('\n'))
        return false; // cut short
    QByteArrayView rest(text);
    const auto nextLine = [&rest] {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = rest.first(end);
        rest = rest.sliced(end + 1);
        return line;
    };
    if (nextLine() != QByteArrayView(kHeader) || rest.isEmpty())
        return false;
    QByteArrayView f[3];
    qulonglong device = 0, inode = 0;
    if (Fields(nextLine(), ' ', f, 3) != 3 || f[0] != "folder" || !ToNumber(f[1], &device) ||
        !ToNumber(f[2], &inode) || device != qulonglong(folder.Device) ||
        inode != qulonglong(folder.Inode))
        return false;
    urlOf->reserve(text.size() / 64);
    bool vouched = false;
    qsizetype lines = 2;
    for (; !rest.isEmpty(); ++lines) {
        const QByteArrayView line = nextLine();
        qulonglong seconds = 0, nanoseconds = 0;
        if (line.startsWith("+ ") && Fields(line.sliced(2), '\t', f, 2) == 2 && !f[0].empty()) {
            urlOf->insert(Decoded(f[0]), Decoded(f[1]));
        } else if (line.startsWith("- ") && line.size() > 2) {
            urlOf->remove(Decoded(line.sliced(2)));
        } else if (Fields(line, ' ', f, 3) == 3 && f[0] == "t" && ToNumber(f[1], &seconds) &&
                   ToNumber(f[2], &nanoseconds)) {
            vouched = qlonglong(seconds) == qlonglong(folder.Time.tv_sec) &&
                      qlonglong(nanoseconds) == qlonglong(folder.Time.tv_nsec);
        } else {
            urlOf->clear();
            return false;
        }
    }
    if (!vouched) {
        urlOf->clear();
        return false;
    }
    if (lines > 2 * urlOf->size() + kSlack)
        Write(folder, *urlOf);
    return true;
}

TMarksIndex::~TMarksIndex() {
    Flush();
    if (FAppending >= 0)
        ::close(FAppending);
}

void TMarksIndex::Write(const TFolderStamp& folder, const QHash<QString, QString>& urlOf) {
    FPendingTime.clear();  // the whole index vouches for the folder as it is now
    if (FAppending >= 0) { // lines from now on go to the new index
        ::close(FAppending);
        FAppending = -1;
    }
    // The addresses of a user's downloads are theirs alone.
    const QString store = QFileInfo(FPath).path();
    if (!QFileInfo::exists(store)) {
        QDir().mkpath(store);
        ::chmod(QFile::encodeName(store).constData(), 0700);
    }
    QByteArray text = kHeader + '\n';
    text += "folder " + QByteArray::number(qulonglong(folder.Device)) + ' ' +
            QByteArray::number(qulonglong(folder.Inode)) + '\n';
    text += TimeLine(folder) + '\n';
    for (auto it = urlOf.begin(); it != urlOf.end(); ++it)
        text += "+ " + Encoded(it.key()) + '\t' + Encoded(it.value()) + '\n';
    // Put in place whole, but never synced: an index lost with the machine's power is made
    // anew from the marks, and a sync would cost every run more than the index saves.
    const QByteArray path = QFile::encodeName(FPath);
    const QByteArray beside = path + ".new." + QByteArray::number(qlonglong(::getpid()));
    const int fd = ::open(beside.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool written = true;
    for (qsizetype done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        written = n > 0;
        done += written ? n : 0;
    }
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(beside.constData(), path.constData()) != 0)
        ::unlink(beside.constData()); // the old index stays, checked as ever at the next read
}

void TMarksIndex::Marked(const QString& name, const QString& url) {
    Append("+ " + Encoded(name) + '\t' + Encoded(url));
}

void TMarksIndex::Dropped(const QString& name) {
    Append("- " + Encoded(name));
}

void TMarksIndex::Stamped(const TFolderStamp& folder) {
    // Many small files in a row would each cost a write of their own.
    FPendingTime = TimeLine(folder);
    if (std::chrono::steady_clock::now() - FTimeAdded >= std::chrono::seconds(1))
        Flush();
}

void TMarksIndex::Flush() {
    if (FPendingTime.isEmpty())
        return;
    Append(FPendingTime);
    FPendingTime.clear();
    FTimeAdded = std::chrono::steady_clock::now();
}

void TMarksIndex::Append(const QByteArray& line) {
    // One write of a whole line at the end, so that lines of two processes never mix; an
    // index that is not there is not made here (a read makes it whole). One put in place by
    // another process meanwhile does not get these lines, and so vouches for no change of
    // this one's: the next run reads the marks.
    if (FAppending < 0)
        FAppending = ::open(QFile::encodeName(FPath).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (FAppending < 0)
        return;
    const QByteArray whole = line + '\n';
    const ssize_t n = ::write(FAppending, whole.constData(), size_t(whole.size()));
    if (n != ssize_t(whole.size())) {
        if (n > 0) // a line cut short (a full disk): the index is unusable until made anew
            (void)::ftruncate(FAppending, 0);
        ::close(FAppending);
        FAppending = -1;
    }
}
