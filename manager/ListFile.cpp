#include "ListFile.h"

#include "ownfile.h"
#include "requestsecrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <utility>

namespace {

// The first key of every list file: a file without it is not ours.
constexpr char kFormat[] = "velodrop-downloads";
constexpr int kVersion = 1;

const char* StateKey(TEntryState state) {
    switch (state) {
    case TEntryState::Waiting:
        return "waiting";
    case TEntryState::Downloading:
        return "downloading";
    case TEntryState::Paused:
        return "paused";
    case TEntryState::Done:
        return "done";
    case TEntryState::Failed:
        return "failed";
    case TEntryState::FileMissing:
        return "missing";
    }
    return "waiting";
}

bool StateOfKey(const QString& key, TEntryState* state) {
    for (TEntryState s : {TEntryState::Waiting, TEntryState::Downloading, TEntryState::Paused,
                          TEntryState::Done, TEntryState::Failed, TEntryState::FileMissing})
        if (key == QLatin1String(StateKey(s))) {
            *state = s;
            return true;
        }
    return false;
}

QJsonObject ToJson(const TDownloadEntry& e) {
    QJsonObject o;
    o[QStringLiteral("id")] = QString::number(e.Id);
    if (e.Gid != 0)
        o[QStringLiteral("gid")] = QStringLiteral("%1").arg(e.Gid, 16, 16, QLatin1Char('0'));
    // A password of the address stays in memory: the file is kept in the clear.
    o[QStringLiteral("url")] = UrlWithoutPassword(e.Url);
    o[QStringLiteral("folder")] = e.Folder;
    if (!e.FileName.isEmpty())
        o[QStringLiteral("file")] = e.FileName;
    o[QStringLiteral("size")] = double(e.Size);
    o[QStringLiteral("received")] = double(e.Received);
    o[QStringLiteral("state")] = QLatin1String(StateKey(e.State));
    if (!e.Reason.isEmpty())
        o[QStringLiteral("reason")] = e.Reason;
    if (e.Result != 0)
        o[QStringLiteral("result")] = double(uint32_t(e.Result));
    // Kept in UTC already: a conversion from local time looks at the time zone file again.
    const QDateTime added = e.Added.timeSpec() == Qt::UTC ? e.Added : e.Added.toUTC();
    o[QStringLiteral("added")] = added.toString(Qt::ISODate);
    if (e.SpeedLimit > 0)
        o[QStringLiteral("limit")] = double(e.SpeedLimit);
    if (!e.Identity.isEmpty())
        o[QStringLiteral("identity")] = QString::fromLatin1(e.Identity);
    // The header lines are left out: they may carry a login or cookies.
    QJsonObject options;
    if (!e.Options.Name.isEmpty())
        options[QStringLiteral("name")] = e.Options.Name;
    if (!e.Options.UserAgent.isEmpty())
        options[QStringLiteral("agent")] = e.Options.UserAgent;
    if (e.Options.Connections > 0)
        options[QStringLiteral("connections")] = e.Options.Connections;
    if (!e.Options.Checksum.isEmpty())
        options[QStringLiteral("checksum")] = e.Options.Checksum;
    if (!e.Options.Proxy.isEmpty())
        options[QStringLiteral("proxy")] = e.Options.Proxy;
    if (!options.isEmpty())
        o[QStringLiteral("options")] = options;
    return o;
}

// False for an entry that is not one: no address, no folder, an unknown state.
bool FromJson(const QJsonObject& o, TDownloadEntry* e) {
    bool ok = false;
    e->Id = o.value(QStringLiteral("id")).toString().toULongLong(&ok);
    e->Url = o.value(QStringLiteral("url")).toString();
    e->Folder = o.value(QStringLiteral("folder")).toString();
    e->FileName = o.value(QStringLiteral("file")).toString();
    e->Size = int64_t(o.value(QStringLiteral("size")).toDouble(-1));
    e->Received = std::max<int64_t>(int64_t(o.value(QStringLiteral("received")).toDouble()), 0);
    e->Reason = o.value(QStringLiteral("reason")).toString();
    e->Added = QDateTime::fromString(o.value(QStringLiteral("added")).toString(), Qt::ISODate);
    e->SpeedLimit = std::max<int64_t>(int64_t(o.value(QStringLiteral("limit")).toDouble()), 0);
    e->Identity = o.value(QStringLiteral("identity")).toString().toLatin1();
    e->Gid = o.value(QStringLiteral("gid")).toString().toULongLong(nullptr, 16); // 0: none yet
    e->Result = int32_t(uint32_t(o.value(QStringLiteral("result")).toDouble()));
    const QJsonObject options = o.value(QStringLiteral("options")).toObject();
    e->Options.Name = options.value(QStringLiteral("name")).toString();
    e->Options.UserAgent = options.value(QStringLiteral("agent")).toString();
    e->Options.Connections =
        std::clamp(options.value(QStringLiteral("connections")).toInt(), 0, 16);
    e->Options.Checksum = options.value(QStringLiteral("checksum")).toString();
    e->Options.Proxy = options.value(QStringLiteral("proxy")).toString();
    // Whether its folder and name may be used is the list's to judge: the entry is loaded.
    return ok && !e->Url.isEmpty() && !e->Folder.isEmpty() &&
           StateOfKey(o.value(QStringLiteral("state")).toString(), &e->State);
}

void SetAside(const QString& path, const QString& why, QString* warning) {
    const QString aside = SetAsideOwnFile(path);
    if (warning)
        *warning = !aside.isEmpty() ? QStringLiteral("velodrop: %1 %2; it was kept as %3 and the "
                                                     "list starts empty")
                                          .arg(path, why, aside)
                                    : QStringLiteral("velodrop: %1 %2, and cannot be moved aside; "
                                                     "the list starts empty")
                                          .arg(path, why);
}

} // namespace

QString ListFileFor(const QString& settingsFile, const QString& programFolder,
                    const QString& dataFolder) {
    if (QFileInfo(settingsFile).absolutePath() == QDir(programFolder).absolutePath())
        return QDir(programFolder).filePath(QStringLiteral("downloads.json"));
    return QDir(dataFolder).filePath(QStringLiteral("Velodrop/downloads.json"));
}

TListLock::TListLock(const QString& listFile) : FLock(listFile + QStringLiteral(".lock")) {
    QDir().mkpath(QFileInfo(listFile).absolutePath());
    FLock.setStaleLockTime(0); // stale only when its process is gone, never by its age
    FHeld = FLock.tryLock(0);
}

QString TListLock::Why() const {
    if (FHeld)
        return QString();
    qint64 pid = 0;
    QString host, application;
    if (FLock.error() == QLockFile::LockFailedError && FLock.getLockInfo(&pid, &host, &application))
        return QStringLiteral("it is in use by process %1").arg(pid);
    return QStringLiteral("its lock file %1 cannot be made").arg(FLock.fileName());
}

std::vector<TDownloadEntry> ReadDownloadList(const QString& path, QString* warning) {
    if (warning)
        warning->clear();
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (warning)
            *warning = QStringLiteral("velodrop: cannot read %1: %2; the list starts empty")
                           .arg(path, file.errorString());
        return {};
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    file.close();
    const QJsonObject root = doc.object();
    if (parse.error != QJsonParseError::NoError) {
        SetAside(path, QStringLiteral("is damaged (%1)").arg(parse.errorString()), warning);
        return {};
    }
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat) ||
        root.value(QStringLiteral("version")).toInt() != kVersion) {
        SetAside(path, QStringLiteral("is no download list of this version"), warning);
        return {};
    }
    // An entry that is none costs that entry, not the list: the others are read, and the
    // whole file is kept aside as it was.
    std::vector<TDownloadEntry> entries;
    int bad = 0;
    for (const QJsonValue& v : root.value(QStringLiteral("downloads")).toArray()) {
        TDownloadEntry e;
        if (FromJson(v.toObject(), &e))
            entries.push_back(std::move(e));
        else
            ++bad;
    }
    if (bad > 0 && warning) {
        const QString aside = CopyAsideOwnFile(path);
        *warning =
            QStringLiteral("velodrop: %1 holds %2 entries that are none; %3 the others "
                           "are read")
                .arg(path)
                .arg(bad)
                .arg(aside.isEmpty() ? QStringLiteral("they are left out, and")
                                     : QStringLiteral("the file was kept as %1, and").arg(aside));
    }
    return entries;
}

bool WriteDownloadList(const QString& path, const std::vector<TDownloadEntry>& entries,
                       QString* error, int64_t* size) {
    QJsonArray list;
    for (const TDownloadEntry& e : entries)
        list.append(ToJson(e));
    QJsonObject root;
    root[QStringLiteral("format")] = QLatin1String(kFormat);
    root[QStringLiteral("version")] = kVersion;
    root[QStringLiteral("downloads")] = list;
    // Compact: a list of ten thousand downloads is written often.
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (size)
        *size = text.size();
    return ReplaceOwnFile(path, text, error);
}

TListFileWriter::TListFileWriter(const QString& path,
                                 std::function<void(const QString& error)> written)
    : FPath(path), FWritten(std::move(written)), FThread([this] { Run(); }) {}

TListFileWriter::~TListFileWriter() {
    {
        std::lock_guard<std::mutex> hold(FLock);
        FStop = true;
    }
    FWake.notify_one();
    FThread.join();
}

void TListFileWriter::Write(std::vector<TDownloadEntry> entries) {
    {
        std::lock_guard<std::mutex> hold(FLock);
        FPending = std::move(entries);
    }
    FWake.notify_one();
}

void TListFileWriter::Flush() {
    std::unique_lock<std::mutex> hold(FLock);
    FIdle.wait(hold, [this] { return !FPending && !FWriting; });
}

QString TListFileWriter::TakeError() {
    std::lock_guard<std::mutex> hold(FLock);
    return std::exchange(FError, QString());
}

void TListFileWriter::Run() {
    std::unique_lock<std::mutex> hold(FLock);
    for (;;) {
        FWake.wait(hold, [this] { return FPending || FStop; });
        if (!FPending)
            return; // stopped with nothing left to write
        std::vector<TDownloadEntry> entries = std::move(*FPending);
        FPending.reset();
        FWriting = true;
        hold.unlock();
        QString error;
        int64_t size = 0;
        const bool written = WriteDownloadList(FPath, entries, &error, &size);
        if (written)
            FLastSize = size;
        if (FWritten) // before Flush returns, so that the listener is never told later
            FWritten(written ? QString() : error);
        hold.lock();
        FWriting = false;
        if (!written)
            FError = error;
        FIdle.notify_all();
    }
}
