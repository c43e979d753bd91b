#include "PartialFile.h"

#include "FileNames.h"
#include "MarksIndex.h"
#include "filemark.h"
#include "requestsecrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace {

const QByteArray kPrefix = "velodrop";
const QByteArray kUrlKey = "url";
// Numbered names are tried this far; a folder that full is an error of its own.
constexpr int kMaxNumber = 9999;

// The marked files of each folder as last read, indexed by the address their marks name,
// with the folder's time then: many downloads into one large folder read its marks once, not
// once each, and each finds its own file at once. Only a file added or removed changes the
// folder's time; the files this process marks itself are added here as they are marked, and
// a name whose mark has gone is dropped when it is found so. While this process makes files
// in the folder (on any of its threads) the change of time is its own, and the index holds.
// The same index is kept for the next run in the user's cache (TMarksIndex): read instead of
// the marks when it vouches for the folder as it is, written when the marks were read, and
// added to as this process changes them.
// Every find is read again in full before it counts. A file marked by another process within
// the same tick of the folder's clock, or while this one makes files there, can be missed;
// such a download is then not resumed but saved under a new name, never mixed.
class TMarkedFiles {
public:
    // The names whose marks, as last read, are of this address.
    QStringList Of(const QString& folder, const QString& url) { return Lookup(folder, url, false); }
    // The names whose marks, as last read, are of an address with this one's scheme, host,
    // port and path.
    QStringList WithStem(const QString& folder, const QString& url) {
        return Lookup(folder, StemOf(url), true);
    }
    // The address without its query and fragment.
    static QString StemOf(const QString& url) {
        for (qsizetype i = 0; i < url.size(); ++i)
            if (url[i] == QLatin1Char('?') || url[i] == QLatin1Char('#'))
                return url.left(i);
        return url;
    }

private:
    QStringList Lookup(const QString& folder, const QString& key, bool stem) {
        // Stamped while no thread of this process is between stamps of its own: a stamp taken
        // outside could miss a file another thread made meanwhile, or see one made before
        // that thread's own stamp, and every download would read the marks again.
        std::lock_guard<std::mutex> lock(FMutex);
        TFolder& f = Entry(folder);
        // While this process makes files there, and knew the folder when it began, the
        // changes are its own: no stamp is needed.
        const bool ours = f.Making > 0 && f.Current && f.Stamp.Known();
        const TFolderStamp now = ours ? f.Stamp : StampOf(folder);
        if (!(f.Stamp == now) || !now.Known()) {
            f.Stamp = now; // taken before the read: a change meanwhile reads it again
            f.Current = true;
            QHash<QString, QString> urlOf;
            f.Kept = now.Known() && f.Index.Read(now, &urlOf);
            if (!f.Kept) {
                for (const auto& [name, value] : MarkedFilesIn(folder, kPrefix, kUrlKey))
                    urlOf.insert(name, QString::fromUtf8(value));
                if (now.Known()) {
                    f.Index.Write(now, urlOf);
                    f.Kept = true;
                }
            }
            f.UrlOf = std::move(urlOf);
            f.Named.clear();
            f.Stemmed.clear();
            f.Named.reserve(f.UrlOf.size());
            f.Stemmed.reserve(f.UrlOf.size());
            for (auto it = f.UrlOf.cbegin(); it != f.UrlOf.cend(); ++it)
                List(f, it.key(), it.value());
        }
        return (stem ? f.Stemmed : f.Named).value(key);
    }

public:
    // This process is about to make a file in the folder, and has made it (or failed to).
    void Creating(const QString& folder) {
        std::lock_guard<std::mutex> lock(FMutex);
        const auto it = FFolders.find(QDir::cleanPath(folder));
        if (it == FFolders.end())
            return;
        TFolder& f = it->second;
        if (f.Making++ == 0) // else changed by someone else: read again
            f.Current = f.Stamp == StampOf(folder);
        f.Kept = f.Kept && f.Current; // and the kept index no longer vouches for it
    }
    void Created(const QString& folder) {
        std::lock_guard<std::mutex> lock(FMutex);
        const auto it = FFolders.find(QDir::cleanPath(folder));
        if (it == FFolders.end() || it->second.Making == 0)
            return;
        TFolder& f = it->second;
        if (--f.Making == 0 && f.Current) {
            const TFolderStamp after = StampOf(folder);
            f.Stamp = after;
            if (f.Kept)
                f.Index.Stamped(after);
        }
    }
    void Marked(const QString& folder, const QString& name, const QString& url) {
        std::lock_guard<std::mutex> lock(FMutex);
        const auto it = FFolders.find(QDir::cleanPath(folder));
        if (it == FFolders.end())
            return;
        TFolder& f = it->second;
        if (f.UrlOf.value(name) == url && f.UrlOf.contains(name))
            return; // marked again as it was (a mark brought up to date)
        Remove(f, name);
        Add(f, name, url);
        if (f.Kept)
            f.Index.Marked(name, url);
    }
    // Every index's time not yet added, added.
    void Flush() {
        std::lock_guard<std::mutex> lock(FMutex);
        for (auto& [path, f] : FFolders)
            f.Index.Flush();
    }
    void Dropped(const QString& folder, const QString& name) {
        std::lock_guard<std::mutex> lock(FMutex);
        const auto it = FFolders.find(QDir::cleanPath(folder));
        if (it == FFolders.end() || !it->second.UrlOf.contains(name))
            return;
        Remove(it->second, name);
        if (it->second.Kept)
            it->second.Index.Dropped(name);
    }

private:
    struct TFolder {
        explicit TFolder(const QString& path) : Index(path) {}
        TFolderStamp Stamp;
        int Making = 0;                      // files this process is making in it now
        bool Current = false;                // the index was up to date when they began
        TMarksIndex Index;                   // kept for the next run
        bool Kept = false;                   // which holds what this one does
        QHash<QString, QString> UrlOf;       // name -> the address its mark names
        QHash<QString, QStringList> Named;   // address -> the names marked with it
        QHash<QString, QStringList> Stemmed; // address without its query -> the names
    };
    // The name under its address and its address's stem.
    static void List(TFolder& f, const QString& name, const QString& url) {
        f.Named[url] << name;
        f.Stemmed[StemOf(url)] << name;
    }
    static void Add(TFolder& f, const QString& name, const QString& url) {
        f.UrlOf.insert(name, url);
        List(f, name, url);
    }
    static void Remove(TFolder& f, const QString& name) {
        const auto it = f.UrlOf.find(name);
        if (it == f.UrlOf.end())
            return;
        const auto named = f.Named.find(it.value());
        if (named != f.Named.end()) {
            named->removeAll(name);
            if (named->isEmpty())
                f.Named.erase(named);
        }
        const auto stemmed = f.Stemmed.find(StemOf(it.value()));
        if (stemmed != f.Stemmed.end()) {
            stemmed->removeAll(name);
            if (stemmed->isEmpty())
                f.Stemmed.erase(stemmed);
        }
        f.UrlOf.erase(it);
    }

    TFolder& Entry(const QString& folder) {
        const QString key = QDir::cleanPath(folder);
        auto it = FFolders.find(key);
        if (it == FFolders.end())
            it = FFolders.try_emplace(key, key).first;
        return it->second;
    }

    std::mutex FMutex;
    std::map<QString, TFolder> FFolders;
};

TMarkedFiles& MarkedFiles() {
    // Never destroyed: the index of a large folder goes with the process at its end, not
    // freed name by name (and no thread can find it gone while the process ends). The
    // indexes' last times are added then.
    static TMarkedFiles* const files = [] {
        auto* made = new TMarkedFiles;
        std::atexit([] { MarkedFiles().Flush(); });
        return made;
    }();
    return *files;
}

} // namespace

QString MarkedURL(const QString& url) {
    return UrlWithoutPassword(url);
}

std::optional<TPartialMark> ReadPartialMark(const QString& path) {
    const std::optional<TFileMarkValues> values = ReadFileMark(path, kPrefix, kUrlKey);
    if (!values)
        return std::nullopt;
    const auto text = [&](const char* key) {
        const auto it = values->find(key);
        return it == values->end() ? QString() : QString::fromUtf8(it->second);
    };
    TPartialMark mark;
    mark.URL = text("url");
    mark.Validator = text("validator");
    bool ok = false;
    mark.Length = text("length").toLongLong(&ok);
    if (!ok || mark.Length < 0)
        mark.Length = -1;
    mark.ServerName = text("name");
    mark.Restart = text("restart") == QLatin1String("1");
    mark.File = values->at("file");
    return mark;
}

bool IsMarkedFile(const TFileStream& file, const TPartialMark& mark) {
    return IsMarkedFile(file.Handle(), mark.File);
}

bool WritePartialMark(const TFileStream& file, const TPartialMark& mark, int* error) {
    const TFileMarkValues values{
        {"url", MarkedURL(mark.URL).toUtf8()},
        {"validator", mark.Validator.toUtf8()},
        {"length", mark.Length >= 0 ? QByteArray::number(qlonglong(mark.Length)) : QByteArray()},
        {"name", mark.ServerName.toUtf8()},
        {"restart", mark.Restart ? QByteArray("1") : QByteArray()},
    };
    if (!WriteFileMark(file.Handle(), file.FileName(), kPrefix, values, error))
        return false;
    const QFileInfo info(file.FileName());
    MarkedFiles().Marked(info.path(), info.fileName(), MarkedURL(mark.URL));
    return true;
}

int RemovePartialMark(const QString& path) {
    const int error = RemoveFileMark(path, kPrefix);
    const QFileInfo info(path);
    if (error == 0)
        MarkedFiles().Dropped(info.path(), info.fileName());
    return error;
}

QString FindPartialFile(const QString& folder, const QString& name, const QString& url,
                        TPartialMark* mark, TPartialSearch search) {
    const QString wanted = MarkedURL(url);
    // The file's mark when it is this address's; dropped from the folder's list when it has
    // none any more.
    const auto ours = [&](const QString& candidate) {
        std::optional<TPartialMark> found = ReadPartialMark(JoinPath(folder, candidate));
        if (!found)
            MarkedFiles().Dropped(folder, candidate);
        if (!found || found->URL != wanted)
            return false;
        *mark = *found;
        return true;
    };
    if (!name.isEmpty() && ours(name))
        return name;
    if (search == TPartialSearch::ThisNameOnly)
        return QString();
    // A download named by its server has a name that its address does not tell.
    for (const QString& candidate : MarkedFiles().Of(folder, wanted))
        if (candidate != name && ours(candidate))
            return candidate;
    return QString();
}

QString FindFreshLinkPartial(const QString& folder, const QString& url, TPartialMark* mark) {
    const QString wanted = MarkedURL(url);
    const QString stem = TMarkedFiles::StemOf(wanted);
    if (stem.size() == wanted.size() || !wanted.contains(QLatin1Char('?')))
        return QString(); // no query: no link of it was renewed
    for (const QString& candidate : MarkedFiles().WithStem(folder, wanted)) {
        std::optional<TPartialMark> found = ReadPartialMark(JoinPath(folder, candidate));
        if (!found) {
            MarkedFiles().Dropped(folder, candidate);
            continue;
        }
        // Another query of the same resource, with what the answer can be checked against.
        if (found->URL == wanted || TMarkedFiles::StemOf(found->URL) != stem ||
            found->Validator.isEmpty() || found->Length < 0 || found->Restart)
            continue;
        *mark = *found;
        return candidate;
    }
    return QString();
}

QString NumberedName(const QString& name, int n) {
    const QString number = QStringLiteral(" (%1)").arg(n);
    // A name as long as the file system takes is cut for the number to fit.
    const QString fitting = FitFileName(name, number.size());
    const qsizetype dot = fitting.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fitting.left(dot) + number + fitting.mid(dot) : fitting + number;
}

std::unique_ptr<TFileStream> CreateTargetFile(const QString& folder, const QString& name,
                                              QString* created, int* error) {
    MarkedFiles().Creating(folder);
    std::unique_ptr<TFileStream> file;
    *error = EEXIST;
    for (int n = 0; n <= kMaxNumber && !file && *error == EEXIST; ++n) {
        const QString candidate = n == 0 ? name : NumberedName(name, n);
        file = TFileStream::Open(JoinPath(folder, candidate), TFileStream::fmCreateNew, error);
        if (file) {
            file->TryLock();      // nobody else can have it open yet
            *created = candidate; // listed once it is marked
        }
    }
    MarkedFiles().Created(folder);
    return file;
}
