// The marks of a folder's unfinished downloads as a run last knew them, kept in the user's
// cache so that the next run into a large folder reads one file instead of every file's mark.
// Only a hint: every name it gives is checked against the file's own mark before it counts,
// and an index that does not vouch for the folder as it is now (another folder at that path,
// or one changed since by someone else) is not used but made anew from the marks.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <ctime>
#include <sys/types.h>

// A folder as the index vouches for it: which folder, and its time of last change.
struct TFolderStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Time{};
    bool operator==(const TFolderStamp& o) const {
        return Device == o.Device && Inode == o.Inode && Time.tv_sec == o.Time.tv_sec &&
               Time.tv_nsec == o.Time.tv_nsec;
    }
    bool Known() const { return Time.tv_sec != 0; }
};

// The folder's stamp now; unknown when it cannot be read.
TFolderStamp StampOf(const QString& folder);

class TMarksIndex {
public:
    // The index of that folder (a path made absolute and clean), under `store`, the cache's
    // folder for such indexes (the user's cache when empty).
    explicit TMarksIndex(const QString& folder, const QString& store = QString());
    ~TMarksIndex();
    TMarksIndex(const TMarksIndex&) = delete;
    TMarksIndex& operator=(const TMarksIndex&) = delete;

    // The names and the addresses their marks name, when the index vouches for the folder
    // as stamped; false (and nothing) when it does not, or cannot be read.
    bool Read(const TFolderStamp& folder, QHash<QString, QString>* urlOf);
    // Writes the index whole (a new file put in place of the old), vouching for the stamp.
    void Write(const TFolderStamp& folder, const QHash<QString, QString>& urlOf);
    // What this process changed since it read or wrote the index, added at its end: a name
    // marked, a mark taken off, and the folder's new time after files it made itself.
    void Marked(const QString& name, const QString& url);
    void Dropped(const QString& name);
    // The folder's new time is added at once at most once a second; a later one waits for the
    // next, for a read, or for Flush. Lost with the process, it only costs the next run a read
    // of the marks.
    void Stamped(const TFolderStamp& folder);
    void Flush();

    // The index's file.
    const QString& Path() const { return FPath; }

private:
    void Append(const QByteArray& line);

    QString FPath;
    int FAppending = -1;     // the index opened for lines at its end, while it is the one in place
    QByteArray FPendingTime; // the folder's newest time, not yet added
    std::chrono::steady_clock::time_point FTimeAdded; // when a time was last added
};
