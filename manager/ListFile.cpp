#include "ListFile.h"

#include "DownloadList.h"

#include "ownfile.h"
#include "requestsecrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

// The first key of every list file: a file without it is not ours.
constexpr char kFormat[] = "velodrop-downloads";
constexpr int kVersion = 1;
// The most piece digests of a Metalink's file the list keeps with it.
constexpr size_t kMostPiecesKept = 16384;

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

// The options an entry asked for, as the list file keeps them; the header lines are left
// out: they may carry a login or cookies.
QString OptionsText(const TEntryOptions& o) {
    QJsonObject options;
    if (!o.Name.isEmpty())
        options[QStringLiteral("name")] = o.Name;
    if (!o.UserAgent.isEmpty())
        options[QStringLiteral("agent")] = o.UserAgent;
    if (o.Connections > 0)
        options[QStringLiteral("connections")] = o.Connections;
    if (!o.Checksum.isEmpty())
        options[QStringLiteral("checksum")] = o.Checksum;
    if (!o.Proxy.isEmpty())
        options[QStringLiteral("proxy")] = o.Proxy;
    if (!o.Category.isEmpty())
        options[QStringLiteral("category")] = o.Category;
    if (const TMetalinkMirrors& m = o.Metalink; m.Given) {
        options[QStringLiteral("mirrors")] = QJsonArray::fromStringList(m.Urls);
        options[QStringLiteral("secrets_for")] = m.SecretsFor;
        if (m.Size > 0)
            options[QStringLiteral("mirrored_size")] = double(m.Size);
        // The digests of a few thousand pieces are kept; a file of more is still checked
        // whole after a restart.
        if (m.Pieces && !m.Pieces->empty() && m.Pieces->size() <= kMostPiecesKept) {
            QJsonArray pieces;
            for (const QByteArray& digest : *m.Pieces)
                pieces.append(QString::fromLatin1(digest.toHex()));
            options[QStringLiteral("piece_type")] = m.PieceType;
            options[QStringLiteral("piece_length")] = double(m.PieceLength);
            options[QStringLiteral("pieces")] = pieces;
        }
    }
    if (o.StartAt.isValid())
        options[QStringLiteral("start_at")] = o.StartAt.toUTC().toString(Qt::ISODate);
    return options.isEmpty()
               ? QString()
               : QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact));
}

void ReadOptions(const QJsonObject& options, TEntryOptions* o) {
    o->Name = options.value(QStringLiteral("name")).toString();
    o->UserAgent = options.value(QStringLiteral("agent")).toString();
    o->Connections = std::clamp(options.value(QStringLiteral("connections")).toInt(), 0, 16);
    o->Checksum = options.value(QStringLiteral("checksum")).toString();
    o->Proxy = options.value(QStringLiteral("proxy")).toString();
    o->Category = options.value(QStringLiteral("category")).toString();
    TMetalinkMirrors& m = o->Metalink;
    m.Given = options.contains(QStringLiteral("mirrors"));
    for (const QJsonValue& mirror : options.value(QStringLiteral("mirrors")).toArray())
        // A list file is data: only a web address is one to fetch.
        if (const QString url = mirror.toString();
            url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            m.Urls << url;
    m.SecretsFor = options.value(QStringLiteral("secrets_for")).toString();
    m.Size = m.Given ? int64_t(options.value(QStringLiteral("mirrored_size")).toDouble(-1)) : -1;
    const QString pieceType = options.value(QStringLiteral("piece_type")).toString();
    const double pieceLength = options.value(QStringLiteral("piece_length")).toDouble();
    const QJsonArray pieces = options.value(QStringLiteral("pieces")).toArray();
    // Digests that do not cover the size as pieces of that length are none.
    if (m.Size > 0 && pieceLength >= 1 && pieceLength <= double(1ull << 40) &&
        (pieceType == QLatin1String("sha-256") || pieceType == QLatin1String("sha-512")) &&
        uint64_t(pieces.size()) ==
            (uint64_t(m.Size) + uint64_t(pieceLength) - 1) / uint64_t(pieceLength)) {
        auto digests = std::make_shared<std::vector<QByteArray>>();
        const qsizetype bytes = pieceType == QLatin1String("sha-512") ? 64 : 32;
        for (const QJsonValue& piece : pieces) {
            const QByteArray digest = QByteArray::fromHex(piece.toString().toLatin1());
            if (digest.size() != bytes)
                break;
            digests->push_back(digest);
        }
        if (digests->size() == size_t(pieces.size())) {
            m.PieceType = pieceType;
            m.PieceLength = uint64_t(pieceLength);
            m.Pieces = std::move(digests);
        }
    }
    o->StartAt =
        QDateTime::fromString(options.value(QStringLiteral("start_at")).toString(), Qt::ISODate);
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
    ReadOptions(o.value(QStringLiteral("options")).toObject(), &e->Options);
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
        return QDir(programFolder).filePath(QStringLiteral("downloads.db"));
    return QDir(dataFolder).filePath(QStringLiteral("Velodrop/downloads.db"));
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

namespace {

// The list file of older versions: one JSON document, read once to be taken over.
std::vector<TDownloadEntry> ReadJsonList(const QString& path, QString* warning) {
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

constexpr int kStoreVersion = 2; // 1 was the JSON file
const QString kOlderFile = QStringLiteral("downloads.json");

std::atomic<int> gConnections{0};

// A connection of this thread's own to the list's database, closed and let go with it.
class TConnection {
public:
    explicit TConnection(const QString& path)
        : FName(QStringLiteral("velodrop-list-%1").arg(++gConnections)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            FError = db.lastError().databaseText();
    }
    ~TConnection() {
        {
            QSqlDatabase db = QSqlDatabase::database(FName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(FName);
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    QSqlDatabase Db() const { return QSqlDatabase::database(FName, false); }
    // Why it could not be opened; empty when it is open.
    const QString& Error() const { return FError; }

private:
    const QString FName;
    QString FError;
};

QString ErrorOf(const QSqlQuery& q) {
    const QSqlError e = q.lastError();
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}

// SQLite's codes for a file that is no database or a damaged one (SQLITE_CORRUPT,
// SQLITE_NOTADB); any other failure (a busy or failing disk) leaves the file alone.
bool IsDamage(const QSqlError& e) {
    const int primary = e.nativeErrorCode().toInt() & 0xff;
    return primary == 11 || primary == 26;
}

// The write-ahead log, and each commit synced: a kill or a power cut keeps what was committed.
bool Prepare(QSqlDatabase db, QString* error) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
        !q.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
        *error = ErrorOf(q);
        return false;
    }
    return true;
}

void Bind(QSqlQuery& q, const TDownloadEntry& e, uint64_t gid, int64_t position) {
    q.bindValue(0, qint64(gid));
    q.bindValue(1, qint64(position));
    // A password of the address stays in memory: the file is kept in the clear.
    q.bindValue(2, UrlWithoutPassword(e.Url));
    q.bindValue(3, e.Folder);
    q.bindValue(4, e.FileName);
    q.bindValue(5, qint64(e.Size));
    q.bindValue(6, qint64(e.Received));
    q.bindValue(7, QString::fromLatin1(StateKey(e.State)));
    q.bindValue(8, e.Reason);
    q.bindValue(9, qint64(uint32_t(e.Result)));
    q.bindValue(10, e.Added.isValid() ? QVariant(qint64(e.Added.toMSecsSinceEpoch())) : QVariant());
    q.bindValue(11, qint64(e.SpeedLimit));
    q.bindValue(12, QString::fromLatin1(e.Identity));
    q.bindValue(13, OptionsText(e.Options));
}

// The changes in one transaction: all of them, or none and the file as it was. gids: the
// key of each changed entry in place of its own, in the order of the list (a whole list
// written from outside).
bool Commit(QSqlDatabase db, const std::vector<TDownloadEntry>& changed,
            const std::vector<uint64_t>& removed, bool whole, QString* error,
            const std::vector<uint64_t>* gids = nullptr) {
    if (!db.transaction()) {
        *error = db.lastError().databaseText();
        return false;
    }
    const auto fail = [&](const QSqlQuery& q) {
        *error = ErrorOf(q);
        db.rollback();
        return false;
    };
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value "
                               "TEXT)")) ||
        !q.exec(QStringLiteral("INSERT OR REPLACE INTO meta VALUES ('format', '%1'), "
                               "('version', '%2')")
                    .arg(QLatin1String(kFormat))
                    .arg(kStoreVersion)) ||
        !q.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS downloads (gid INTEGER PRIMARY KEY, position INTEGER "
            "NOT NULL, url TEXT NOT NULL, folder TEXT, file TEXT, size INTEGER, "
            "received INTEGER, state TEXT NOT NULL, reason TEXT, result INTEGER, added INTEGER, "
            "speed_limit INTEGER, identity TEXT, options TEXT)")))
        return fail(q);
    if (whole && !q.exec(QStringLiteral("DELETE FROM downloads")))
        return fail(q);
    if (!removed.empty()) {
        q.prepare(QStringLiteral("DELETE FROM downloads WHERE gid = ?"));
        for (uint64_t gid : removed) {
            q.bindValue(0, qint64(gid));
            if (!q.exec())
                return fail(q);
        }
    }
    if (!changed.empty()) {
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO downloads VALUES "
                                 "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (size_t i = 0; i < changed.size(); ++i) {
            const TDownloadEntry& e = changed[i];
            if (gids)
                Bind(q, e, (*gids)[i], int64_t(i));
            else
                Bind(q, e, e.Gid, e.Position);
            if (!q.exec())
                return fail(q);
        }
    }
    q.finish();
    if (!db.commit()) {
        *error = db.lastError().databaseText();
        db.rollback();
        return false;
    }
    return true;
}

// A database with no table at all is one that was never written (made by a first write that
// failed): read as missing.
bool HasTables(QSqlDatabase db, QStringList* tables, QSqlError* error) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        *error = q.lastError();
        return false;
    }
    while (q.next())
        *tables << q.value(0).toString();
    return true;
}

// The rows in their order, through SQLite's own calls on the connection's handle.
bool ReadRows(QSqlDatabase db, std::vector<TDownloadEntry>* entries, std::vector<uint64_t>* bad,
              QSqlError* failure) {
    const QVariant handle = db.driver()->handle();
    sqlite3* h = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                     ? *static_cast<sqlite3* const*>(handle.constData())
                     : nullptr;
    if (!h) {
        *failure =
            QSqlError(QStringLiteral("no SQLite handle"), QString(), QSqlError::ConnectionError);
        return false;
    }
    const auto fail = [&](int code) {
        *failure = QSqlError(QString::fromUtf8(sqlite3_errmsg(h)), QString(),
                             QSqlError::StatementError, QString::number(code));
        return false;
    };
    sqlite3_stmt* st = nullptr;
    // Read as they lie in the file and put in order here: a walk by an index of the places
    // would jump across the file for each row.
    const char sql[] = "SELECT gid, position, url, folder, file, size, received, state, reason, "
                       "result, added, speed_limit, identity, options FROM downloads";
    if (const int code = sqlite3_prepare_v2(h, sql, -1, &st, nullptr); code != SQLITE_OK)
        return fail(code);
    const auto text = [&](int column) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, column)),
                                 sqlite3_column_bytes(st, column));
    };
    {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT count(*) FROM downloads", -1, &count, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            entries->reserve(size_t(std::max<int64_t>(sqlite3_column_int64(count, 0), 0)));
        sqlite3_finalize(count);
    }
    // A list's entries share a few folders: one string for each.
    QSet<QString> folders;
    int code = SQLITE_OK;
    while ((code = sqlite3_step(st)) == SQLITE_ROW) {
        TDownloadEntry e;
        e.Gid = uint64_t(sqlite3_column_int64(st, 0));
        e.Position = sqlite3_column_int64(st, 1);
        e.Url = text(2);
        e.Folder = *folders.insert(text(3));
        e.FileName = text(4);
        e.Size = sqlite3_column_type(st, 5) == SQLITE_NULL ? -1 : sqlite3_column_int64(st, 5);
        e.Received = std::max<int64_t>(sqlite3_column_int64(st, 6), 0);
        const QByteArray state(reinterpret_cast<const char*>(sqlite3_column_text(st, 7)),
                               sqlite3_column_bytes(st, 7));
        e.Reason = text(8);
        e.Result = int32_t(uint32_t(sqlite3_column_int64(st, 9)));
        if (sqlite3_column_type(st, 10) != SQLITE_NULL)
            e.Added = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(st, 10), Qt::UTC);
        e.SpeedLimit = std::max<int64_t>(sqlite3_column_int64(st, 11), 0);
        e.Identity = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 12)),
                                sqlite3_column_bytes(st, 12));
        if (sqlite3_column_bytes(st, 13) > 0)
            ReadOptions(QJsonDocument::fromJson(
                            QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 13)),
                                       sqlite3_column_bytes(st, 13)))
                            .object(),
                        &e.Options);
        if (!e.Url.isEmpty() && !e.Folder.isEmpty() &&
            StateOfKey(QString::fromLatin1(state), &e.State))
            entries->push_back(std::move(e));
        else
            bad->push_back(e.Gid);
    }
    sqlite3_finalize(st);
    // Ordered by their places, each entry moved once.
    std::vector<std::pair<int64_t, size_t>> order(entries->size());
    for (size_t i = 0; i < entries->size(); ++i)
        order[i] = {(*entries)[i].Position, i};
    std::sort(order.begin(), order.end());
    // In place, cycle by cycle: a second copy of a long list would double what it takes.
    std::vector<TDownloadEntry>& v = *entries;
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start].second == start || order[start].second == SIZE_MAX)
            continue;
        TDownloadEntry held = std::move(v[start]);
        size_t at = start;
        for (;;) {
            const size_t from = order[at].second;
            order[at].second = SIZE_MAX;
            if (from == start) {
                v[at] = std::move(held);
                break;
            }
            v[at] = std::move(v[from]);
            at = from;
        }
    }
    return code == SQLITE_DONE || fail(code);
}

// Moves a damaged database aside with its log, which must never be replayed into a new one.
void SetAsideStore(const QString& path, const QString& why, QString* warning) {
    for (const QString& beside : {path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        if (QFileInfo::exists(beside))
            SetAsideOwnFile(beside);
    SetAside(path, why, warning);
}

} // namespace

void TListChanges::Merge(TListChanges newer) {
    if (newer.Whole) {
        if (newer.Retire.isEmpty())
            newer.Retire = Retire;
        *this = std::move(newer);
        return;
    }
    std::unordered_map<uint64_t, size_t> at;
    for (size_t i = 0; i < Changed.size(); ++i)
        at[Changed[i].Gid] = i;
    std::vector<bool> gone(Changed.size(), false);
    for (uint64_t gid : newer.Removed) {
        if (const auto it = at.find(gid); it != at.end())
            gone[it->second] = true;
        Removed.push_back(gid);
    }
    for (TDownloadEntry& e : newer.Changed) {
        if (const auto it = at.find(e.Gid); it != at.end()) {
            Changed[it->second] = std::move(e);
            gone[it->second] = false;
        } else {
            at[e.Gid] = Changed.size();
            Changed.push_back(std::move(e));
            gone.push_back(false);
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < Changed.size(); ++i)
        if (!gone[i])
            Changed[kept++] = std::move(Changed[i]);
    Changed.resize(kept);
}

std::vector<TDownloadEntry> ReadDownloadList(const QString& path, QString* warning,
                                             QString* takeOver) {
    if (warning)
        warning->clear();
    if (takeOver)
        takeOver->clear();
    const QString older = QFileInfo(path).dir().filePath(kOlderFile);
    const auto fromOlder = [&]() -> std::vector<TDownloadEntry> {
        if (QFileInfo(older) == QFileInfo(path) || !QFileInfo::exists(older))
            return {};
        if (takeOver)
            *takeOver = older;
        std::vector<TDownloadEntry> entries = ReadJsonList(older, warning);
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i].Position = int64_t(i);
        return entries;
    };
    if (!QFileInfo::exists(path))
        return fromOlder();
    if (!QFileInfo(path).isReadable()) {
        if (warning)
            *warning = QStringLiteral("velodrop: cannot read %1; the list starts empty").arg(path);
        return {};
    }
    std::vector<TDownloadEntry> entries;
    std::vector<uint64_t> bad;
    QSqlError failure;
    QString foreign;
    bool empty = false;
    {
        TConnection c(path);
        QStringList tables;
        if (!c.Error().isEmpty()) {
            failure = c.Db().lastError();
        } else if (!HasTables(c.Db(), &tables, &failure)) {
            // said below
        } else if (tables.isEmpty()) {
            empty = true;
        } else if (!tables.contains(QStringLiteral("meta")) ||
                   !tables.contains(QStringLiteral("downloads"))) {
            foreign = QStringLiteral("is no download list of this version");
        } else {
            QSqlQuery q(c.Db());
            q.setForwardOnly(true);
            QString format, version;
            if (q.exec(QStringLiteral("SELECT key, value FROM meta")))
                while (q.next()) {
                    if (q.value(0).toString() == QLatin1String("format"))
                        format = q.value(1).toString();
                    else if (q.value(0).toString() == QLatin1String("version"))
                        version = q.value(1).toString();
                }
            if (format != QLatin1String(kFormat) || version != QString::number(kStoreVersion)) {
                foreign = QStringLiteral("is no download list of this version");
            } else if (!ReadRows(c.Db(), &entries, &bad, &failure)) {
                // said below
            }
            // An entry that is none costs that entry, not the list: the file is kept aside
            // as it was (its log folded in first), and the entry's row goes.
            if (!failure.isValid() && !bad.empty()) {
                q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
                q.finish();
                const QString aside = CopyAsideOwnFile(path);
                if (warning)
                    *warning =
                        QStringLiteral("velodrop: %1 holds %2 entries that are none; %3 the "
                                       "others are read")
                            .arg(path)
                            .arg(bad.size())
                            .arg(aside.isEmpty()
                                     ? QStringLiteral("they are left out, and")
                                     : QStringLiteral("the file was kept as %1, and").arg(aside));
                QString error;
                Commit(c.Db(), {}, bad, false, &error); // else they are left out again next time
            }
        }
    }
    if (empty)
        return fromOlder();
    if (failure.isValid()) {
        const QString why =
            failure.databaseText().isEmpty() ? failure.text() : failure.databaseText();
        if (IsDamage(failure)) {
            SetAsideStore(path, QStringLiteral("is damaged (%1)").arg(why), warning);
        } else if (warning) {
            // The file stays: what this run adds is written into it, beside what it holds.
            *warning = QStringLiteral("velodrop: cannot read %1: %2; the list starts empty")
                           .arg(path, why);
        }
        return {};
    }
    if (!foreign.isEmpty()) {
        SetAsideStore(path, foreign, warning);
        return {};
    }
    return entries;
}

bool WriteDownloadList(const QString& path, const std::vector<TDownloadEntry>& entries,
                       QString* error) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    TConnection c(path);
    QString why = c.Error();
    // The entries are not copied: a long list is written as it stands, in its order, each
    // row with a gid of its own (one without, or a copied one, is given a new one).
    std::vector<uint64_t> gids;
    gids.reserve(entries.size());
    std::unordered_set<uint64_t> taken;
    for (const TDownloadEntry& e : entries) {
        uint64_t gid = e.Gid;
        while (gid == 0 || !taken.insert(gid).second)
            gid = QRandomGenerator::global()->generate64();
        gids.push_back(gid);
    }
    if (why.isEmpty() && Prepare(c.Db(), &why) && Commit(c.Db(), entries, {}, true, &why, &gids))
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, why);
    return false;
}

TDownloadList::TDownloadList(const QString& listFile) : TDownloadList() {
    if (!listFile.isEmpty())
        FWriter = std::make_unique<TListFileWriter>(listFile, [this](const QString& error) {
            // From the writer's thread; the context goes with the list, and the writer is
            // idle by then.
            QMetaObject::invokeMethod(
                &FContext, [this, error] { Saved(error); }, Qt::QueuedConnection);
        });
}

std::vector<TDownloadEntry> TListFileWriter::Read(QString* warning, QString* takeOver) {
    return ReadDownloadList(FPath, warning, takeOver);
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

void TListFileWriter::Write(TListChanges changes) {
    {
        std::lock_guard<std::mutex> hold(FLock);
        FPending.Merge(std::move(changes));
        FHanded = true;
    }
    FWake.notify_one();
}

void TListFileWriter::Flush() {
    std::unique_lock<std::mutex> hold(FLock);
    FIdle.wait(hold, [this] { return !FHanded && !FWriting; });
}

QString TListFileWriter::TakeError() {
    std::lock_guard<std::mutex> hold(FLock);
    return std::exchange(FError, QString());
}

void TListFileWriter::Run() {
    // The connection is this thread's: made at the first write, closed as the thread ends.
    std::optional<TConnection> connection;
    bool prepared = false;
    std::unique_lock<std::mutex> hold(FLock);
    for (;;) {
        FWake.wait(hold, [this] { return FHanded || FStop; });
        if (!FHanded)
            return; // stopped with nothing new to write
        TListChanges changes = std::exchange(FPending, TListChanges());
        FHanded = false;
        FWriting = true;
        hold.unlock();
        QString why;
        if (!connection || !connection->Error().isEmpty()) {
            connection.reset();
            QDir().mkpath(QFileInfo(FPath).absolutePath());
            connection.emplace(FPath);
            prepared = false;
            why = connection->Error();
        }
        if (why.isEmpty() && !prepared)
            prepared = Prepare(connection->Db(), &why);
        const bool written = why.isEmpty() && Commit(connection->Db(), changes.Changed,
                                                     changes.Removed, changes.Whole, &why);
        // The older list file goes once the list it held is committed here.
        if (written && !changes.Retire.isEmpty()) {
            const QString old = changes.Retire + QStringLiteral(".old");
            QFile::remove(old);
            QFile::rename(changes.Retire, old);
        }
        const QString error =
            written ? QString() : QStringLiteral("cannot write %1: %2").arg(FPath, why);
        if (FWritten) // before Flush returns, so that the listener is never told later
            FWritten(error);
        hold.lock();
        FWriting = false;
        if (!written) {
            FError = error;
            // Kept for the next write, under what came meanwhile.
            changes.Merge(std::exchange(FPending, TListChanges()));
            FPending = std::move(changes);
        }
        FIdle.notify_all();
    }
}
