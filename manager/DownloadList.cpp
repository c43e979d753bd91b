#include "DownloadList.h"

#include "Failures.h"
#include "FileNames.h"
#include "ListFile.h"
#include "MetalinkDownloads.h"
#include "Statistics.h"
#include "StatusTexts.h"
#include "filemark.h"
#include "requestsecrets.h"
#include "urlmon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <sys/stat.h>

namespace {

// The room of a batch of calls that has run goes back to the queue it came from, if that has
// none yet: the next batch of the same size allocates nothing.
void KeepRoom(std::vector<std::function<void()>>& ran, std::vector<std::function<void()>>& queue) {
    ran.clear();
    if (queue.empty() && queue.capacity() < ran.capacity())
        queue.swap(ran);
}

// Progress is kept at most this often; a state change at once, but never two writes within
// a second (each write is the changed rows only).
constexpr int kProgressSaveMs = 3000;
constexpr qint64 kLeastSaveGapMs = 1000;
constexpr int kMostJobs = 16;
constexpr int kMostThreads = 8;
// A download on another thread tells its progress at most this often.
constexpr qint64 kRemoteProgressMs = 100;
// Downloads a worker holds ahead, and how few it has left when the list gives it more.
constexpr int kSpares = 16;
constexpr int kSparesLow = kSpares / 2;
// The running downloads' rates are looked at this often, whether data are handed on or not.
constexpr int kRateTickMs = 500;

// Whether the path is a plain file (links followed), and its size: one stat, without Qt's
// path objects, for a list of 100,000 looks at each of its files as it is read.
bool IsFile(const QString& path, int64_t* size = nullptr) {
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    if (size)
        *size = int64_t(st.st_size);
    return true;
}

int64_t FileSize(const QString& path) {
    int64_t size = 0;
    return IsFile(path, &size) ? size : 0;
}

// The path with every link resolved, also for a folder that is not there yet (its nearest
// existing parent resolved, the rest as written).
QString RealPath(const QString& path) {
    QString head = QDir::cleanPath(path);
    QStringList rest;
    while (!head.isEmpty() && !QFileInfo::exists(head)) {
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(path);
        rest.prepend(head.mid(slash + 1));
        head = head.left(slash);
    }
    const QString real = QFileInfo(head).canonicalFilePath();
    return rest.isEmpty() ? real : real + QLatin1Char('/') + rest.join(QLatin1Char('/'));
}

// Whether the folder is `root` or lies below it through no hidden folder.
bool InOrBelow(const QString& folder, const QString& root) {
    if (root.isEmpty())
        return false;
    if (folder == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!folder.startsWith(prefix))
        return false;
    const QStringList below = folder.mid(prefix.size()).split(QLatin1Char('/'));
    return std::none_of(below.begin(), below.end(),
                        [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
}

bool PlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\0')) && !name.startsWith(QLatin1Char('.'));
}

} // namespace

QString AddressRefusal(const QString& url) {
    // A scheme is a word before ":" that no port number follows ("host:8080" is a host).
    static const QRegularExpression kScheme(QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9+.-]*):(//)?"));
    const QRegularExpressionMatch m = kScheme.match(url);
    if (!m.hasMatch())
        return QString();
    const QString rest = url.mid(m.capturedEnd(0));
    if (m.captured(2).isEmpty() && !rest.isEmpty() && rest.front().isDigit())
        return QString();
    const QString scheme = m.captured(1).toLower();
    for (const char* allowed : {"http", "https", "ftp", "ftps"})
        if (scheme == QLatin1String(allowed))
            return QString();
    return QCoreApplication::translate("TDownloadList", "Адреса «%1:» не скачиваются: %2")
        .arg(scheme, UrlWithoutPassword(url.trimmed()));
}

namespace {

// The folders an entry of the list file may name, resolved once; each folder an entry names
// is judged once too (a long list names a few folders many times).
class TFolderRule {
public:
    explicit TFolderRule(const QStringList& allowed) {
        for (const QString& root : allowed)
            if (QDir::isAbsolutePath(root))
                FRoots << RealPath(root);
    }
    QString Refusal(const TDownloadEntry& e) {
        const auto known = FJudged.find(e.Folder);
        const bool allowed = known != FJudged.end() ? known->second : Judge(e.Folder);
        if (!allowed)
            return QCoreApplication::translate("TDownloadList", "папка не разрешена");
        if ((!e.FileName.isEmpty() && !PlainName(e.FileName)) ||
            (!e.Options.Name.isEmpty() && !PlainName(e.Options.Name)))
            return QCoreApplication::translate("TDownloadList", "имя файла не разрешено");
        return QString();
    }

private:
    bool Judge(const QString& given) {
        bool allowed = QDir::isAbsolutePath(given);
        if (allowed) {
            const QString folder = RealPath(given);
            allowed = std::any_of(FRoots.begin(), FRoots.end(),
                                  [&](const QString& root) { return InOrBelow(folder, root); });
        }
        FJudged[given] = allowed;
        return allowed;
    }

    QStringList FRoots;
    std::unordered_map<QString, bool> FJudged;
};

} // namespace

QString EntryRefusal(const TDownloadEntry& e, const QStringList& allowed) {
    return TFolderRule(allowed).Refusal(e);
}

QString TDownloadEntry::FilePath() const {
    // As QDir(Folder).filePath(FileName), without a QDir for each of a long list's entries.
    if (FileName.isEmpty())
        return QString();
    if (Folder.isEmpty() || QDir::isAbsolutePath(FileName))
        return FileName;
    return Folder.endsWith(QLatin1Char('/')) ? Folder + FileName
                                             : Folder + QLatin1Char('/') + FileName;
}

QString StateText(const TDownloadEntry& e, const QDateTime& now) {
    switch (e.State) {
    case TEntryState::Waiting:
        if (e.Options.StartAt.isValid() && e.Options.StartAt > now)
            return QCoreApplication::translate("TDownloadList", "начнётся в %1")
                .arg(QLocale().toString(e.Options.StartAt.toLocalTime(), QLocale::ShortFormat));
        if (!e.WaitsForHost.isEmpty())
            return QCoreApplication::translate("TDownloadList",
                                               "ожидает свободного соединения с %1")
                .arg(e.WaitsForHost);
        return QCoreApplication::translate("TDownloadList", "ожидает");
    case TEntryState::Downloading:
        if (e.RetryAt.isValid() && e.RetryAt > now)
            return QCoreApplication::translate("TDownloadList", "повтор через %1 с (%2 из %3)")
                .arg((now.msecsTo(e.RetryAt) + 999) / 1000)
                .arg(e.RetryNext)
                .arg(e.RetryTries);
        if (e.LastBytesAt.isValid() && e.LastBytesAt.msecsTo(now) >= kStalledAfterMs)
            return QCoreApplication::translate("TDownloadList", "нет данных %1 с")
                .arg(e.LastBytesAt.msecsTo(now) / 1000);
        return QCoreApplication::translate("TDownloadList", "загружается");
    case TEntryState::Paused:
        return QCoreApplication::translate("TDownloadList", "приостановлено");
    case TEntryState::Done:
        return QCoreApplication::translate("TDownloadList", "готово");
    case TEntryState::Failed:
        // The server asks who it is: the user answers when opening it.
        if (FailureClassOf(e.Result) == fcAuthentication)
            return QCoreApplication::translate("TDownloadList", "нужен вход");
        // Its certificate cannot be checked: the user decides when opening it.
        if (FailureClassOf(e.Result) == fcTls)
            return QCoreApplication::translate("TDownloadList", "сертификат не проверен: %1")
                .arg(ReasonText(e));
        return e.Reason.isEmpty()
                   ? QCoreApplication::translate("TDownloadList", "ошибка")
                   : QCoreApplication::translate("TDownloadList", "ошибка: %1").arg(ReasonText(e));
    case TEntryState::FileMissing:
        return QCoreApplication::translate("TDownloadList", "файл отсутствует");
    }
    return QString();
}

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("TReason", text);
}

// "127.0.0.1, порт 80": the host and the port of an address, its scheme's where it names none.
QString HostAndPortOf(const QString& url) {
    const QUrl u(url);
    const int port =
        u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    return Tr("%1, порт %2").arg(u.host()).arg(port);
}

// The system's words for why a connection was not made, as the engine keeps them.
QString SystemReason(const QString& english) {
    static const std::pair<const char*, const char*> kKnown[] = {
        {"Connection refused", QT_TRANSLATE_NOOP("TReason", "соединение отвергнуто")},
        {"No route to host", QT_TRANSLATE_NOOP("TReason", "нет пути к узлу")},
        {"Network is unreachable", QT_TRANSLATE_NOOP("TReason", "сеть недоступна")},
        {"Connection timed out", QT_TRANSLATE_NOOP("TReason", "время ожидания соединения истекло")},
        {"Connection reset by peer", QT_TRANSLATE_NOOP("TReason", "соединение сброшено сервером")},
    };
    for (const auto& [system, shown] : kKnown)
        if (english == QLatin1String(system))
            return Tr(shown);
    return english;
}

} // namespace

QString ReasonText(const TDownloadEntry& e) {
    const HRESULT r = HRESULT(e.Result);
    if (r == 0 || IsHttpStatusFailure(r))
        return e.Reason; // HTTP's own words, as the server's status line has them
    const bool viaProxy = !e.Options.Proxy.isEmpty();
    if (FailureClassOf(r) == fcTls) {
        switch (r & 0xFFFF) {
        case ERROR_INTERNET_INVALID_CA:
            return Tr("сертификат выдан центром, которого система не знает");
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
            return Tr("сертификат выдан для другого имени");
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
            return Tr("срок действия сертификата истёк или ещё не начался");
        case ERROR_INTERNET_SEC_CERT_REVOKED:
            return Tr("сертификат отозван");
        default:
            return Tr("защищённое соединение не установлено");
        }
    }
    switch (r) {
    case INET_E_CANNOT_CONNECT: {
        const QString said = e.Reason.section(QStringLiteral(": "), 1);
        const QString where =
            viaProxy ? Tr("Не удалось подключиться к прокси-серверу %1").arg(e.Options.Proxy)
                     : Tr("Не удалось подключиться к %1").arg(HostAndPortOf(e.Url));
        return said.isEmpty() ? where : where + QStringLiteral(": ") + SystemReason(said);
    }
    case INET_E_RESOURCE_NOT_FOUND:
        return viaProxy ? Tr("Прокси-сервер %1 не найден").arg(e.Options.Proxy)
                        : Tr("Узел %1 не найден").arg(QUrl(e.Url).host());
    case INET_E_CONNECTION_TIMEOUT:
        return Tr("Нет данных от %1").arg(HostAndPortOf(e.Url));
    case INET_E_DOWNLOAD_FAILURE:
        return Tr("Соединение с %1 прервано, или его ответ испорчен").arg(HostAndPortOf(e.Url));
    case MK_E_SYNTAX:
    case INET_E_INVALID_URL:
        return Tr("Неверный адрес");
    case CRYPT_E_HASH_VALUE:
        return Tr("Контрольная сумма файла не та, что должна быть; он будет загружен заново");
    default:
        return e.Reason.isEmpty() ? ErrorCodeToText(r) : e.Reason;
    }
}

QString DisplayName(const TDownloadEntry& e) {
    QString name = e.FileName;
    if (name.isEmpty()) {
        // The name the download will take, as far as its address tells.
        name = UrlPathName(e.Url);
        if (name.isEmpty())
            name = UrlWithoutPassword(e.Url);
    }
    // A list file or an address may hold what a name made here never does.
    name.removeIf([](QChar c) { return IsInvisibleFormat(c.unicode()); });
    return name;
}

QString ShortSize(int64_t bytes) {
    return bytes < 0 ? QString() : BinarySize(uint64_t(bytes));
}

TDownloadList::TDownloadList() {
    // A connection to a host given back on any thread: one waiting for it may start.
    FRoomWatch = HostConnections::AddOnRoom([this] {
        QMetaObject::invokeMethod(
            &FContext, [this] { ScheduleSoon(); }, Qt::QueuedConnection);
    });
    FProgressSave.setSingleShot(true);
    FProgressSave.setInterval(kProgressSaveMs);
    QObject::connect(&FProgressSave, &QTimer::timeout, &FContext, [this] { SaveSoon(); });
    FSaveTimer.setSingleShot(true);
    QObject::connect(&FSaveTimer, &QTimer::timeout, &FContext, [this] {
        if (FSaveQueued)
            Save();
    });
    FRateTick.setInterval(kRateTickMs);
    QObject::connect(&FRateTick, &QTimer::timeout, &FContext, [this] { SampleRunning(); });
    FWake.setSingleShot(true);
    QObject::connect(&FWake, &QTimer::timeout, &FContext, [this] { ScheduleSoon(); });
    FScheduleTick.setSingleShot(true);
    QObject::connect(&FScheduleTick, &QTimer::timeout, &FContext, [this] { ApplySchedule(); });
}

TDownloadList::~TDownloadList() {
    FDestroying = true;
    HostConnections::RemoveOnRoom(FRoomWatch);
    // Theirs go on their own threads, all at once, and nothing more comes back.
    for (const auto& worker : FWorkers)
        worker->Finish();
    FWorkers.clear();
    // Unfinished, not paused: the next start resumes them through their marks. A download
    // tells nothing while it is destroyed.
    for (auto& [id, run] : FRuns) {
        if (TDownloadEntry* e = Entry(id)) {
            e->State = TEntryState::Waiting;
            e->Received = std::max(e->Received, FileSize(e->FilePath()));
        }
        run.Download.reset();
    }
    FRuns.clear();
    FSpent.clear();
    Save();
    if (FWriter) {
        FWriter->Flush();
        if (const QString error = FWriter->TakeError(); !error.isEmpty())
            Log(QStringLiteral("velodrop: ") + error);
    }
}

void TDownloadList::Load() {
    emit RowsAboutToReset();
    QString takeOver;
    FLoadWarning.clear();
    FEntries = FWriter ? FWriter->Read(&FLoadWarning, &takeOver) : std::vector<TDownloadEntry>();
    if (!FLoadWarning.isEmpty())
        Log(FLoadWarning);
    QStringList allowed = FChosenFolders + QStringList{FFolder};
    for (const TCategory& category : FCategories)
        if (!category.Folder.isEmpty())
            allowed << category.Folder;
    TFolderRule rule(allowed);
    FGids.clear();
    FDirty.clear();
    FRemovedGids.clear();
    // An older list file is written whole into this one, and only then retired.
    FWriteWhole = !takeOver.isEmpty() && FWriter;
    FRetire = takeOver;
    FNextPosition = 0;
    for (TDownloadEntry& e : FEntries) {
        e.Id = FNextId++; // ids are this run's
        FNextPosition = std::max(FNextPosition, e.Position + 1);
        if (e.Gid == 0 || !FGids.insert(e.Gid).second) {
            // An older list's entry, or a copied one: its row goes, and it is kept anew.
            if (FWriter && !FWriteWhole) {
                FRemovedGids.push_back(e.Gid);
                FDirty.insert(e.Id);
            }
            e.Gid = NewGid();
        }
        if (const QString why = rule.Refusal(e); !why.isEmpty()) {
            // Kept to be seen, and removed by the user; never downloaded, never deleted.
            e.State = TEntryState::Failed;
            e.Reason = why;
            e.Refused = true;
            Log(QStringLiteral("velodrop: %1: %2 (%3)")
                    .arg(why, QDir(e.Folder).filePath(e.FileName), UrlWithoutPassword(e.Url)));
            continue;
        }
        if (e.State == TEntryState::Downloading)
            e.State = TEntryState::Waiting;
        if (e.State == TEntryState::Waiting && !FResumeOnStart)
            e.State = TEntryState::Paused;
        if (e.State == TEntryState::Done && !IsFile(e.FilePath()))
            e.State = TEntryState::FileMissing;
        if (e.Unfinished())
            e.Received = FileSize(e.FilePath());
    }
    Reindex(0);
    emit RowsReset();
    if (FWriteWhole || !FDirty.empty())
        SaveSoon();
    ScheduleSoon();
}

void TDownloadList::SetJobs(int jobs) {
    FJobs = std::clamp(jobs, 1, kMostJobs);
    ScheduleSoon();
}

void TDownloadList::SetSpeedLimit(int64_t kib) {
    kib = std::max<int64_t>(kib, 0);
    if (kib == FSpeedLimit)
        return;
    FSpeedLimit = kib;
    ApplyLimits(); // the running downloads take it as they go, without a new request
}

void TDownloadList::SetEntryLimit(uint64_t id, int64_t kib) {
    TDownloadEntry* e = Entry(id);
    if (!e)
        return;
    e->SpeedLimit = std::max<int64_t>(kib, 0);
    Kept(*e);
    ApplyLimits();
}

bool TDownloadList::CheckAgainst(uint64_t id, const TChecksumFile& sums, QString* why) {
    TDownloadEntry* e = Entry(id);
    if (!e)
        return false;
    const QString name = !e->FileName.isEmpty()       ? e->FileName
                         : !e->Options.Name.isEmpty() ? e->Options.Name
                                                      : FileNameFromURL(e->Url);
    const TDigestList listed = sums.Of(name);
    if (listed.empty()) {
        *why = QCoreApplication::translate("TDownloadList", "%1: нет в файле контрольных сумм")
                   .arg(name);
        return false;
    }
    // A saved file's bytes went by: its check was the writer's, which is no more.
    if (e->State == TEntryState::Done) {
        *why = QCoreApplication::translate("TDownloadList",
                                           "%1 уже сохранён: проверка идёт, пока файл пишется")
                   .arg(name);
        return false;
    }
    // The strongest of its lines: the data must give it.
    const auto& [algorithm, value] = listed.back();
    e->Options.Checksum = algorithm + QLatin1Char('=') + QString::fromLatin1(value.toHex());
    Kept(*e);
    if (FRuns.count(id)) { // under way without it: it goes on checked, its first part too
        Pause(id);
        Resume(id);
    }
    return true;
}

void TDownloadList::SetSchedule(TSchedule schedule) {
    FSchedule = std::move(schedule);
    ApplySchedule();
}

const TScheduleWindow* TDownloadList::WindowNow() const {
    return FSchedule.At(FNow().toLocalTime());
}

int64_t TDownloadList::LimitNow() const {
    if (FSchedule.Windows.empty()) // no clock to read
        return FSpeedLimit;
    const TScheduleWindow* w = WindowNow();
    if (!w)
        return FSpeedLimit;
    // A window's limit holds over the list's own; a full-speed window lifts it.
    return w->Mode == TScheduleWindow::Limited ? w->Kib : 0;
}

void TDownloadList::ApplySchedule() {
    const TScheduleWindow* w = WindowNow();
    FHeldBySchedule = w && w->Mode == TScheduleWindow::Paused;
    if (FHeldBySchedule) { // they wait again, their files kept, until the window ends
        for (const auto& [id, run] : FRuns)
            QMetaObject::invokeMethod(
                &FContext, [this, id = id] { Stop(id, TRun::Yield); }, Qt::QueuedConnection);
        std::vector<uint64_t> spared;
        for (const auto& [id, worker] : FSpared)
            spared.push_back(id);
        for (uint64_t id : spared) // the workers hold none ahead to begin meanwhile
            Withdraw(id);
    }
    ApplyLimits();
    ScheduleSoon();
    // Looked at again at the next change, whatever the clock did meanwhile.
    const QDateTime now = FNow().toLocalTime();
    const QDateTime next = FSchedule.NextChange(now);
    if (next.isValid())
        FScheduleTick.start(int(std::clamp<qint64>(now.msecsTo(next) + 500, 1000, INT32_MAX)));
    else
        FScheduleTick.stop();
}

int64_t TDownloadList::Share() const {
    // The limit of all is shared among those that may run at once.
    const int64_t limit = LimitNow();
    if (limit == 0)
        return 0;
    int waiting = 0;
    for (const TDownloadEntry& e : FEntries)
        waiting += e.State == TEntryState::Waiting || e.State == TEntryState::Downloading;
    return limit * 1024 / std::clamp(waiting, 1, FJobs);
}

int64_t TDownloadList::LimitFor(const TDownloadEntry& entry, int64_t share) const {
    const auto tighter = [](int64_t a, int64_t b) {
        return a > 0 && b > 0 ? std::min(a, b) : std::max(a, b);
    };
    int64_t limit = tighter(share, entry.SpeedLimit * 1024);
    // A host's limit is for all its downloads together: each running one has its share.
    if (FHostRules.empty())
        return limit;
    const QString& host = HostKey(entry.Url);
    if (const THostRule* rule = RuleForHost(FHostRules, host); rule && rule->SpeedLimit > 0) {
        int64_t running = 0;
        for (const auto& [id, run] : FRuns)
            if (const TDownloadEntry* e = Find(id);
                e && RuleForHost(FHostRules, HostKey(e->Url)) == rule)
                ++running;
        limit = tighter(limit, rule->SpeedLimit * 1024 / std::max<int64_t>(running, 1));
    }
    return limit;
}

void TDownloadList::ApplyLimits() {
    const int64_t share = Share();
    for (auto& [id, run] : FRuns)
        if (const TDownloadEntry* e = Find(id)) {
            const int64_t limit = LimitFor(*e, share);
            OnItsThread(run, id, [limit](TDownload& d) { d.SetMaxSpeed(limit); });
        }
}

std::vector<uint64_t> TDownloadList::Add(const QStringList& urls, TAddedBy by) {
    std::vector<TDownloadEntry> added;
    added.reserve(size_t(urls.size()));
    // The addresses waiting or running already, each kept once (from outside).
    QSet<QString> pending;
    if (by == TAddedBy::Outside)
        for (const TDownloadEntry& e : FEntries)
            if (e.State == TEntryState::Waiting || e.State == TEntryState::Downloading)
                pending.insert(e.Url);
    const QDateTime now = FNow(); // one moment for those handed over together
    for (const QString& given : urls) {
        const QString url = given.trimmed();
        if (url.isEmpty())
            continue;
        if (by == TAddedBy::User) {
            // The user's own command line: what the transfer speaks, as often as it is named.
        } else if (const QString why = AddressRefusal(url); !why.isEmpty()) {
            Log(why);
            continue;
        } else if (pending.contains(url)) {
            Log(QCoreApplication::translate("TDownloadList", "Уже в списке: %1")
                    .arg(UrlWithoutPassword(url)));
            continue;
        } else {
            pending.insert(url);
        }
        TDownloadEntry e;
        e.Id = FNextId++;
        e.Gid = NewGid();
        e.Url = url;
        e.Folder = FFolder;
        e.Added = now;
        e.Position = FNextPosition++;
        Categorize(e);
        added.push_back(std::move(e));
    }
    std::vector<uint64_t> ids;
    if (added.empty())
        return ids;
    const int first = int(FEntries.size());
    emit RowsAboutToInsert(first, first + int(added.size()) - 1);
    // Grown once: a long list handed over at once is not copied again and again.
    FEntries.reserve(FEntries.size() + added.size());
    ids.reserve(added.size());
    for (TDownloadEntry& e : added) {
        ids.push_back(e.Id);
        Dirty(e.Id);
        FEntries.push_back(std::move(e));
    }
    Reindex(size_t(first));
    emit RowsInserted();
    for (uint64_t id : ids)
        emit Added(id);
    SaveSoon();
    ScheduleSoon();
    return ids;
}

uint64_t TDownloadList::Record(const QString& url, const QString& folder, const QString& fileName,
                               TEntryState state, const QString& reason, int32_t result) {
    TDownloadEntry e;
    e.Id = FNextId++;
    e.Gid = NewGid();
    e.Url = url;
    e.Folder = folder;
    e.FileName = fileName;
    e.State = state;
    e.Reason = reason;
    e.Result = state == TEntryState::Failed ? result : 0;
    e.Added = FNow();
    if (!fileName.isEmpty()) {
        e.Received = FileSize(e.FilePath());
        if (state == TEntryState::Done) {
            e.Size = e.Received;
            e.Identity = FileIdentity(e.FilePath());
        }
    }
    return Append(std::move(e));
}

uint64_t TDownloadList::Append(TDownloadEntry e) {
    const int row = int(FEntries.size());
    emit RowsAboutToInsert(row, row);
    e.Position = FNextPosition++;
    FEntries.push_back(std::move(e));
    Reindex(size_t(row));
    emit RowsInserted();
    const uint64_t id = FEntries.back().Id;
    Dirty(id);
    emit Added(id);
    SaveSoon();
    return id;
}

uint64_t TDownloadList::Add(const QString& given, const TEntryOptions& options,
                            const QString& folder, bool paused, QString* why) {
    const QString url = given.trimmed();
    QString refusal = url.isEmpty() ? QCoreApplication::translate("TDownloadList", "Пустой адрес")
                                    : AddressRefusal(url);
    if (refusal.isEmpty() && !options.Name.isEmpty() && !PlainName(options.Name))
        refusal = QCoreApplication::translate("TDownloadList", "имя файла не разрешено");
    if (!refusal.isEmpty()) {
        if (why)
            *why = refusal;
        return 0;
    }
    TDownloadEntry e;
    e.Id = FNextId++;
    e.Gid = NewGid();
    e.Url = url;
    e.Folder = folder.isEmpty() ? FFolder : folder;
    e.Options = options;
    e.State = paused ? TEntryState::Paused : TEntryState::Waiting;
    e.Added = FNow();
    if (e.Folder == FFolder)
        Categorize(e);
    const uint64_t id = Append(std::move(e));
    ScheduleSoon();
    return id;
}

void TDownloadList::Categorize(TDownloadEntry& e) const {
    if (FCategories.empty() || !e.Options.Category.isEmpty())
        return;
    const QString name = !e.Options.Name.isEmpty() ? e.Options.Name : FileNameFromURL(e.Url);
    const TCategory* category = CategoryOf(FCategories, name);
    if (!category) // the category without patterns, where there is one, takes the rest
        for (const TCategory& c : FCategories)
            if (c.Patterns.isEmpty()) {
                category = &c;
                break;
            }
    if (!category)
        return;
    e.Options.Category = category->Name;
    if (!category->Folder.isEmpty())
        e.Folder = category->Folder;
}

bool TDownloadList::SetCategory(uint64_t id, const QString& name) {
    TDownloadEntry* e = Entry(id);
    const auto it = std::find_if(FCategories.begin(), FCategories.end(),
                                 [&](const TCategory& c) { return c.Name == name; });
    // Only before its first byte: what is on the disk stays where it is.
    if (!e || it == FCategories.end() || FRuns.count(id) || FSpared.count(id) || e->Received > 0 ||
        !(e->State == TEntryState::Waiting || e->State == TEntryState::Paused))
        return false;
    e->Options.Category = it->Name;
    e->Folder = it->Folder.isEmpty() ? FFolder : it->Folder;
    Kept(*e);
    return true;
}

uint64_t TDownloadList::NewGid() {
    for (;;) {
        const uint64_t gid = QRandomGenerator::global()->generate64();
        if (gid != 0 && FGids.insert(gid).second)
            return gid;
    }
}

uint64_t TDownloadList::IdOfGid(uint64_t gid) const {
    for (const TDownloadEntry& e : FEntries)
        if (e.Gid == gid)
            return e.Id;
    return 0;
}

bool TDownloadList::SetUrl(uint64_t id, const QString& url) {
    TDownloadEntry* e = Entry(id);
    // A paused one may still be ending its run: the next run takes the new address.
    if (!e || e->Refused || e->State == TEntryState::Downloading || FSpared.count(id) ||
        !AddressRefusal(url).isEmpty())
        return false;
    e->Url = url.trimmed();
    Kept(*e);
    return true;
}

void TDownloadList::MoveToRow(uint64_t id, int row) {
    int at = IndexOf(id);
    if (at < 0)
        return;
    row = std::clamp(row, 0, int(FEntries.size()) - 1);
    for (; at < row; ++at)
        Move(at, at + 1);
    for (; at > row; --at)
        Move(at, at - 1);
}

void TDownloadList::Pause(uint64_t id) {
    TDownloadEntry* e = Entry(id);
    if (!e)
        return;
    if (FRuns.count(id)) {
        // Paused at once for the user; the job's end follows from the event loop.
        e->Speed = 0;
        e->SecondsLeft = -1;
        if (MoveTo(*e, TEntryState::Paused))
            Kept(*e);
        Stop(id, TRun::Pause);
    } else if (e->State == TEntryState::Waiting && MoveTo(*e, TEntryState::Paused)) {
        Withdraw(id); // a worker that holds it ahead gives it back
        Kept(*e);
    }
}

void TDownloadList::Resume(uint64_t id) {
    TDownloadEntry* e = Entry(id);
    if (!e || e->Refused || (e->State != TEntryState::Paused && e->State != TEntryState::Failed))
        return;
    e->Reason.clear();
    e->Result = 0;
    MoveTo(*e, TEntryState::Waiting);
    FNotBefore.erase(id); // asked for now
    Kept(*e);
    ScheduleSoon();
}

bool TDownloadList::HasCertificateProblem(uint64_t id) const {
    const TDownloadEntry* e = Find(id);
    return e && e->State == TEntryState::Failed && FailureClassOf(e->Result) == fcTls;
}

bool TDownloadList::NeedsLogin(uint64_t id) const {
    const TDownloadEntry* e = Find(id);
    return e && e->State == TEntryState::Failed && FailureClassOf(e->Result) == fcAuthentication;
}

void TDownloadList::LogIn(uint64_t id, const QString& user, const QString& password) {
    TDownloadEntry* e = Entry(id);
    if (!e || e->Refused)
        return;
    e->Options.User = user;
    e->Options.Password = password;
    Retry(id);
}

void TDownloadList::StartNow(uint64_t id) {
    TDownloadEntry* e = Entry(id);
    if (!e || e->Refused)
        return;
    if (e->State == TEntryState::Paused || e->State == TEntryState::Failed)
        Resume(id);
    if (e->State != TEntryState::Waiting || FRuns.count(id))
        return;
    MoveToRow(id, 0);
    FNotBefore.erase(id);
    // Beyond the jobs at once, if need be: no other starts until a place is free again. One
    // a worker holds ahead comes back first.
    if (FSpared.count(id)) {
        FStartWhenBack.insert(id);
        Withdraw(id);
        return;
    }
    Start(FEntries[size_t(IndexOf(id))]);
}

void TDownloadList::Retry(uint64_t id) {
    TDownloadEntry* e = Entry(id);
    if (!e || e->Refused)
        return;
    if (e->State == TEntryState::FileMissing) {
        e->FileName.clear(); // a new download, under a name of its own
        e->Received = 0;
        e->Size = -1;
        MoveTo(*e, TEntryState::Paused);
    }
    Resume(id);
}

void TDownloadList::Remove(uint64_t id, bool deleteFile, bool toTrash) {
    if (FRuns.count(id))
        Stop(id, TRun::Remove);
    Withdraw(id);
    const int row = IndexOf(id);
    if (row < 0)
        return;
    const TDownloadEntry gone = FEntries[size_t(row)];
    FGids.erase(gone.Gid);
    FDirty.erase(id);
    if (FWriter)
        FRemovedGids.push_back(gone.Gid);
    emit RowAboutToRemove(row);
    FEntries.erase(FEntries.begin() + row);
    FRows.erase(id);
    FNotBefore.erase(id);
    Reindex(size_t(row));
    emit RowRemoved();
    emit Removed(id);
    if (deleteFile)
        DeleteFileOf(gone, toTrash);
    SaveSoon();
    ScheduleSoon();
}

void TDownloadList::DeleteFileOf(const TDownloadEntry& e, bool toTrash) {
    const QString path = e.FilePath();
    if (path.isEmpty() || !QFileInfo(path).exists())
        return;
    // Only the very file this download made: not one put in its place since, nor a file an
    // entry of a foreign list names. An entry of an older list that recorded none counts
    // when the file carries this address's own mark.
    bool own = false;
    if (!e.Refused) {
        if (!e.Identity.isEmpty()) {
            own = IsFileOfIdentity(path, e.Identity);
        } else if (e.Unfinished()) {
            own = IsUnfinishedDownloadOf(path, e.Url);
        }
    }
    if (!own) {
        Log(QCoreApplication::translate("TDownloadList", "Не удалён %1: это не файл этой загрузки")
                .arg(path));
        return;
    }
    if (!DeleteDownloadedFile(path, toTrash))
        Log(QCoreApplication::translate("TDownloadList", "Не удалось удалить %1").arg(path));
}

void TDownloadList::MoveUp(uint64_t id) {
    const int row = IndexOf(id);
    if (row > 0)
        Move(row, row - 1);
}

void TDownloadList::MoveDown(uint64_t id) {
    const int row = IndexOf(id);
    if (row >= 0 && row + 1 < int(FEntries.size()))
        Move(row, row + 1);
}

void TDownloadList::MoveUp(const std::vector<uint64_t>& ids) {
    std::vector<int> rows;
    for (uint64_t id : ids)
        if (const int row = IndexOf(id); row >= 0)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    int stuck = -1; // the lowest row of the block that cannot move
    for (int row : rows) {
        if (row - 1 > stuck)
            Move(row, row - 1);
        else
            stuck = row;
    }
}

void TDownloadList::MoveDown(const std::vector<uint64_t>& ids) {
    std::vector<int> rows;
    for (uint64_t id : ids)
        if (const int row = IndexOf(id); row >= 0)
            rows.push_back(row);
    std::sort(rows.rbegin(), rows.rend());
    int stuck = int(FEntries.size());
    for (int row : rows) {
        if (row + 1 < stuck)
            Move(row, row + 1);
        else
            stuck = row;
    }
}

void TDownloadList::Move(int from, int to) {
    emit RowAboutToMove(from, to);
    std::swap(FEntries[size_t(from)], FEntries[size_t(to)]);
    // The places stay in their rows: only these two entries' are written anew.
    std::swap(FEntries[size_t(from)].Position, FEntries[size_t(to)].Position);
    FRows[FEntries[size_t(from)].Id] = size_t(from);
    FRows[FEntries[size_t(to)].Id] = size_t(to);
    Dirty(FEntries[size_t(from)].Id);
    Dirty(FEntries[size_t(to)].Id);
    FScanFrom = std::min(FScanFrom, size_t(std::min(from, to)));
    FSpareFrom = std::min(FSpareFrom, FScanFrom);
    emit RowMoved();
    SaveSoon();
}

void TDownloadList::PauseAll() {
    std::vector<uint64_t> ids;
    for (const TDownloadEntry& e : FEntries)
        if (e.State == TEntryState::Waiting || e.State == TEntryState::Downloading)
            ids.push_back(e.Id);
    for (uint64_t id : ids)
        Pause(id);
}

void TDownloadList::ResumeAll() {
    for (const TDownloadEntry& e : FEntries)
        if (e.State == TEntryState::Paused)
            Resume(e.Id);
}

int TDownloadList::IndexOf(uint64_t id) const {
    const auto it = FRows.find(id);
    return it == FRows.end() ? -1 : int(it->second);
}

void TDownloadList::Reindex(size_t from) {
    FScanFrom = std::min(FScanFrom, from); // rows moved: what waits may lie earlier now
    FSpareFrom = std::min(FSpareFrom, FScanFrom);
    if (from == 0)
        FRows.clear();
    for (size_t i = from; i < FEntries.size(); ++i)
        FRows[FEntries[i].Id] = i;
}

const TDownloadEntry* TDownloadList::Find(uint64_t id) const {
    const int row = IndexOf(id);
    return row < 0 ? nullptr : &FEntries[size_t(row)];
}

TDownloadEntry* TDownloadList::Entry(uint64_t id) {
    const int row = IndexOf(id);
    if (row < 0)
        return nullptr;
    Dirty(id);
    return &FEntries[size_t(row)];
}

void TDownloadList::Save() {
    FProgressSave.stop();
    FSaveTimer.stop();
    FSaveQueued = false;
    if (!FWriter)
        return;
    FWriter->TakeError(); // told as it happened, by Saved
    // What changed since the last write, and nothing else: a change costs its own rows.
    TListChanges changes;
    if (FWriteWhole) {
        changes.Whole = true;
        changes.Changed = FEntries;
        changes.Retire = std::exchange(FRetire, QString());
        FWriteWhole = false;
    } else {
        changes.Changed.reserve(FDirty.size());
        for (uint64_t id : FDirty)
            if (const TDownloadEntry* e = Find(id))
                changes.Changed.push_back(*e);
        changes.Removed = std::move(FRemovedGids);
    }
    FDirty.clear();
    FRemovedGids.clear();
    if (!changes.Empty())
        FWriter->Write(std::move(changes));
    FSinceSave.start();
}

void TDownloadList::Saved(const QString& error) {
    if (error.isEmpty()) {
        FSaveProblem.clear();
        return;
    }
    if (error == FSaveProblem)
        return; // said already
    FSaveProblem = error;
    Log(QStringLiteral("velodrop: ") + error);
    emit SaveProblem(error);
}

void TDownloadList::Touch(const TDownloadEntry& entry) {
    Dirty(entry.Id);
    emit Changed(entry.Id);
}

void TDownloadList::Kept(const TDownloadEntry& entry) {
    Touch(entry);
    SaveSoon();
}

bool TDownloadList::MoveTo(TDownloadEntry& entry, TEntryState next) {
    using S = TEntryState;
    const S from = entry.State;
    Dirty(entry.Id);
    bool allowed = false;
    switch (from) {
    case S::Waiting:
        allowed = next == S::Downloading || next == S::Paused;
        break;
    case S::Downloading:
        // Saved, failed, paused by the user, or waiting again (stalled, or the program ends).
        allowed = next == S::Done || next == S::Failed || next == S::Paused || next == S::Waiting;
        break;
    case S::Paused:
        // Resumed; or its job was whole before the pause reached it.
        allowed = next == S::Waiting || next == S::Done;
        break;
    case S::Failed:
        allowed = next == S::Waiting;
        break;
    case S::FileMissing:
        allowed = next == S::Paused; // fetched again, under a new name
        break;
    case S::Done:
        break;
    }
    if (!allowed) {
        qWarning("TDownloadList: no way from state %d to %d", int(from), int(next));
        return false;
    }
    entry.State = next;
    if (next == S::Waiting) {
        FScanFrom = std::min(FScanFrom, size_t(std::max(IndexOf(entry.Id), 0)));
        FSpareFrom = std::min(FSpareFrom, FScanFrom);
    }
    emit StateMoved(entry.Id, from, next);
    return true;
}

void TDownloadList::SaveSoon() {
    if (FSaveQueued || FDestroying || !FWriter)
        return;
    FSaveQueued = true;
    // The changes of one turn of the event loop (sixteen downloads that start at once) are
    // written together, at the end of the turn, or once the gap since the last write has
    // passed.
    const qint64 wait = FSinceSave.isValid() ? kLeastSaveGapMs - FSinceSave.elapsed() : 0;
    FSaveTimer.start(int(std::clamp<qint64>(wait, 0, kLeastSaveGapMs)));
}

void TDownloadList::ScheduleSoon() {
    if (FDraining) {
        FScheduleAfterDrain = true;
        return;
    }
    if (FScheduled || FDestroying)
        return;
    FScheduled = true;
    // Never inside a job's callback: a component is started and freed from the event loop.
    QMetaObject::invokeMethod(
        &FContext,
        [this] {
            FScheduled = false;
            FSpent.clear();
            Schedule();
        },
        Qt::QueuedConnection);
}

void TDownloadList::Schedule() {
    // The rows before the first that waits are passed over for good: a long list that is
    // mostly done costs a start no more than a short one.
    while (FScanFrom < FEntries.size() && FEntries[FScanFrom].State != TEntryState::Waiting)
        ++FScanFrom;
    // A host without a free connection is asked once a pass: the rows after wait behind it.
    QSet<QString> full;
    QDateTime now;          // read once, when an entry has a start time
    qint64 untilStart = -1; // ms until the next start time of one that waits
    for (size_t i = std::max(FScanFrom, FSpareFrom);
         !FHeldBySchedule && i < FEntries.size() && FActive < FJobs; ++i)
        // One still ending its last run (paused and resumed at once) starts after it; one
        // with a start time waits for it.
        if (FEntries[i].State == TEntryState::Waiting && !FRuns.count(FEntries[i].Id) &&
            !FSpared.count(FEntries[i].Id) && Due(FEntries[i].Id) &&
            StartTimeCome(FEntries[i], now, &untilStart) &&
            (full.isEmpty() || !full.contains(HostKey(FEntries[i].Url))) && !Start(FEntries[i]))
            full.insert(HostKey(FEntries[i].Url)); // may end at once; the entries stay
    if (!FWorkers.empty() && !FHeldBySchedule)
        GiveSpares();
    // The share of all changes as downloads start and end.
    if (LimitNow() > 0 || !FHostRules.empty())
        ApplyLimits();
    // A stalled one that waits out its pause is looked at again when it is due.
    qint64 next = -1;
    for (const auto& [id, due] : FNotBefore)
        if (!due.hasExpired())
            next = next < 0 ? due.remainingTime() : std::min(next, due.remainingTime());
    if (untilStart >= 0)
        next = next < 0 ? untilStart : std::min(next, untilStart);
    if (next >= 0)
        FWake.start(int(std::min<qint64>(next, INT32_MAX)));
}

bool TDownloadList::StartTimeCome(const TDownloadEntry& e, QDateTime& now, qint64* until) const {
    if (!e.Options.StartAt.isValid())
        return true;
    if (!now.isValid())
        now = FNow();
    if (e.Options.StartAt <= now)
        return true;
    const qint64 left = now.msecsTo(e.Options.StartAt);
    *until = *until < 0 ? left : std::min(*until, left);
    return false;
}

bool TDownloadList::SetStartAt(uint64_t id, const QDateTime& when) {
    TDownloadEntry* e = Entry(id);
    if (!e || !e->Unfinished() || FRuns.count(id))
        return false;
    e->Options.StartAt = when.isValid() ? when.toUTC() : QDateTime();
    Kept(*e);
    ScheduleSoon();
    return true;
}

void TDownloadList::SetMaxPerHost(int most) {
    HostConnections::SetMostPerHost(most); // its widening wakes those that wait
}

void TDownloadList::SetHostRules(std::vector<THostRule> rules) {
    FHostRules = std::move(rules);
    QHash<QString, int> most;
    for (const THostRule& rule : FHostRules)
        if (rule.Connections > 0)
            most.insert(rule.Host, rule.Connections);
    HostConnections::SetMostFor(most);
    ApplyLimits();
    ScheduleSoon();
}

const QString& TDownloadList::HostKey(const QString& url) const {
    auto it = FHostKeys.find(url);
    if (it == FHostKeys.end())
        it = FHostKeys.insert(url, HostConnections::HostOf(url));
    return it.value();
}

bool TDownloadList::Due(uint64_t id) const {
    const auto it = FNotBefore.find(id);
    return it == FNotBefore.end() || it->second.hasExpired();
}

void TDownloadList::Retrying(uint64_t id, int32_t failure, int64_t delayMs) {
    if (failure != INET_E_CONNECTION_TIMEOUT || !FYieldStalled)
        return; // a short pause of its own; it keeps its place
    // A stalled download gives up its place while it waits, when another download waits
    // for one: a drip never holds the queue.
    const bool others = std::any_of(FEntries.begin(), FEntries.end(), [&](const TDownloadEntry& e) {
        return e.Id != id && e.State == TEntryState::Waiting && !FRuns.count(e.Id) && Due(e.Id);
    });
    if (!others)
        return;
    FNotBefore[id] = QDeadlineTimer(std::max<int64_t>(delayMs, 0));
    // Not inside the job's own callback.
    QMetaObject::invokeMethod(
        &FContext, [this, id] { Stop(id, TRun::Yield); }, Qt::QueuedConnection);
}

TDownloadRequest TDownloadList::RequestOf(const TDownloadEntry& entry) {
    TDownloadRequest request;
    if (MakeRequest) {
        request = MakeRequest(entry);
    } else {
        request.Url = entry.Url;
        request.Output = TDownloadRequest::TOutput::Folder;
        request.Folder = entry.Folder;
        request.Connections = FConnections;
        request.StallMs = FStallTimeOut;
        request.StallSpeed = FStallSpeed;
        request.Retries = 5;
        request.Sync = true; // "done" means on the disk
    }
    request.MaxSpeed = LimitFor(entry, Share());
    request.RetryBudget = FRetryBudget;
    if (Configure)
        Configure(request);
    // The host's rule comes over the list's settings, and what the download asked below. A
    // list without rules looks up no host.
    if (const THostRule* rule =
            FHostRules.empty() ? nullptr : RuleForHost(FHostRules, HostKey(entry.Url))) {
        if (!rule->UserAgent.isEmpty()) {
            request.UserAgent = rule->UserAgent;
            request.UserAgentWhole = true;
        }
        const auto isReferer = [](const QString& line) {
            return line.startsWith(QLatin1String("Referer:"), Qt::CaseInsensitive);
        };
        if (!rule->Referer.isEmpty() &&
            std::none_of(request.Headers.begin(), request.Headers.end(), isReferer) &&
            std::none_of(entry.Options.Headers.begin(), entry.Options.Headers.end(), isReferer))
            request.Headers << QStringLiteral("Referer: ") + rule->Referer;
    }
    // What the download itself asked for comes over the list's settings.
    const TEntryOptions& asked = entry.Options;
    if (!asked.Name.isEmpty())
        request.Name = asked.Name;
    request.Headers += asked.Headers;
    if (!asked.UserAgent.isEmpty()) {
        request.UserAgent = asked.UserAgent;
        request.UserAgentWhole = true;
    }
    if (asked.Connections > 0)
        request.Connections = asked.Connections;
    if (!asked.Checksum.isEmpty())
        request.Checksum = asked.Checksum;
    request.Metalink = asked.Metalink;
    if (!asked.User.isEmpty() || !asked.Password.isEmpty()) {
        request.User = asked.User;
        request.Password = asked.Password;
    }
    if (const int colon = asked.Proxy.lastIndexOf(QLatin1Char(':')); colon > 0) {
        request.ProxyHost = asked.Proxy.left(colon);
        request.ProxyPort = asked.Proxy.mid(colon + 1).toInt();
    }
    return request;
}

bool TDownloadList::Start(TDownloadEntry& entry) {
    const uint64_t id = entry.Id;
    // On the list's other thread with the fewest that receive, where it has any; of those,
    // the one whose download has just made room, awake already.
    int chosen = -1;
    if (!FWorkers.empty()) {
        int least = FHereToo ? FHereRuns : INT_MAX;
        for (size_t w = 0; w < FWorkers.size(); ++w) {
            const int runs = FWorkers[w]->Runs;
            if (runs < least || (runs == least && int(w) == FRoomOn)) {
                least = runs;
                chosen = int(w);
            }
        }
    }
    // Its host's connections are all in use: it waits, and says so, until one is free.
    THostSlot slot;
    if (HostConnections::Capped() &&
        !HostConnections::TakeFirst(HostKey(entry.Url), chosen, &slot)) {
        const QString& host = HostKey(entry.Url);
        if (entry.WaitsForHost != host) {
            entry.WaitsForHost = host;
            Touch(entry);
        }
        return false;
    }
    FRoomOn = -1;
    if (!entry.WaitsForHost.isEmpty())
        entry.WaitsForHost.clear();
    TDownloadRequest request = RequestOf(entry);
    TRun& run = FRuns[id];
    run.Worker = chosen;
    if (chosen < 0) {
        run.Host = std::move(slot);
        ++FHereRuns; // it receives
        run.Download = FMakeDownload ? FMakeDownload(std::move(request))
                                     : std::make_unique<TDownload>(std::move(request));
        TDownload& d = *run.Download;
        d.OnFile = [this, id](const QString& path) { FileOf(id, path); };
        d.OnProgress = [this, id](const TDownloadProgress& p) { Progress(id, p); };
        d.OnRetry = [this, id](const TDownloadRetry& retry) { RetriedOf(id, retry); };
        d.OnResume = [this, id](const QString& name, int64_t at) { emit Resuming(id, name, at); };
        d.OnAllBytes = [this, id] { AllBytesOf(id); };
        d.OnEnd = [this, id](const TDownloadOutcome& outcome) { EndOf(id, outcome); };
    } else {
        ++FWorkers[size_t(chosen)]->Runs; // it receives
        StartElsewhere(*FWorkers[size_t(chosen)], id, std::move(request), std::move(slot));
    }
    ++FActive;
    FNotBefore.erase(id);
    MoveTo(entry, TEntryState::Downloading);
    entry.Reason.clear();
    entry.Speed = 0;
    entry.SecondsLeft = -1;
    entry.RetryAt = QDateTime();
    entry.LastBytesAt = QDateTime::currentDateTimeUtc();
    if (!FRateTick.isActive())
        FRateTick.start();
    Kept(entry);
    if (run.Download)
        run.Download->Start(); // every event comes from the event loop
    return true;
}

void TDownloadList::StartElsewhere(TWorker& worker, uint64_t id, TDownloadRequest request,
                                   THostSlot slot) {
    TWorker* w = &worker;
    // A call is copied, a connection held is not: it goes along shared.
    auto held = std::make_shared<THostSlot>(std::move(slot));
    worker.Run([this, w, id, request = std::move(request), held]() mutable {
        Begin(w, id, std::move(request), std::move(*held));
    });
}

void TDownloadList::Begin(TWorker* w, uint64_t id, TDownloadRequest request, THostSlot slot) {
    // Made, run and freed on the worker's thread; what it tells comes back to this one.
    TWorker::TOwn* c = &w->Downloads[id];
    c->Host = std::move(slot);
    c->Download = FMakeDownload ? FMakeDownload(std::move(request))
                                : std::make_unique<TDownload>(std::move(request));
    c->Worker = w;
    c->Id = id;
    c->SinceProgress.start();
    TDownload& d = *c->Download;
    d.OnFile = [this, c](const QString& path) {
        c->Worker->Tell([this, id = c->Id, path] { FileOf(id, path); }, false);
    };
    // Progress comes back a few times a second, the last of it always.
    d.OnProgress = [this, c](const TDownloadProgress& p) {
        if (c->SinceProgress.elapsed() < kRemoteProgressMs && p.Done != p.Total)
            return;
        c->SinceProgress.start();
        c->Worker->Tell([this, id = c->Id, p] { Progress(id, p); }, p.Done != p.Total);
    };
    d.OnRetry = [this, c](const TDownloadRetry& r) {
        c->Worker->Tell([this, id = c->Id, r] { RetriedOf(id, r); }, true);
    };
    d.OnResume = [this, c](const QString& name, int64_t at) {
        c->Worker->Tell([this, id = c->Id, name, at] { emit Resuming(id, name, at); }, true);
    };
    // Its place goes to the worker's next spare at once; the list hears of both together,
    // soon, or at once when the worker runs short of spares.
    d.OnAllBytes = [this, c] {
        c->Gave = true;
        TWorker* w = c->Worker;
        HostConnections::Give(&c->Host); // its connection is free for the next
        const uint64_t next = TakeSpare(w);
        w->Tell(
            [this, index = w->Index, id = c->Id, next] {
                AllBytesOf(id);
                if (next)
                    Took(index, next);
            },
            next == 0 || RunsShort(w));
    };
    // Its place went to the next with its last bytes: its end may wait for the others'
    // calls, unless it was the thread's last. One that never had all its bytes gives its
    // place now.
    d.OnEnd = [this, c](const TDownloadOutcome& o) {
        TWorker* w = c->Worker;
        const uint64_t id = c->Id;
        HostConnections::Give(&c->Host);
        const uint64_t next = c->Gave ? 0 : TakeSpare(w);
        const bool urgent = w->Downloads.size() <= 1 || (!c->Gave && (next == 0 || RunsShort(w)));
        w->Tell(
            [this, index = w->Index, id, o, next] {
                EndOf(id, o);
                if (next)
                    Took(index, next);
            },
            urgent);
        w->Drop(id); // from its loop: this is the download's own call; `c` goes with it
    };
    d.Start();
}

bool TDownloadList::RunsShort(TWorker* w) {
    // Asked once until the next spares come: the list tops the worker up when it hears.
    if (int(w->Spares.size()) >= kSparesLow || w->AskedForSpares)
        return false;
    w->AskedForSpares = true;
    return true;
}

uint64_t TDownloadList::TakeSpare(TWorker* w) {
    // The first whose host has a connection free; the others keep their places.
    for (auto it = w->Spares.begin(); it != w->Spares.end(); ++it) {
        THostSlot slot;
        if (HostConnections::Capped() &&
            !HostConnections::TakeFirst(HostConnections::HostOf(it->second.Url), w->Index, &slot))
            continue;
        const uint64_t id = it->first;
        w->Taken.push_back({id, std::move(it->second), std::move(slot)});
        w->Spares.erase(it);
        // Not inside the download's own call that made room; one call for each taken, in
        // order.
        w->Later([this, w] {
            TWorker::TTaken taken = std::move(w->Taken.front());
            w->Taken.pop_front();
            Begin(w, taken.Id, std::move(taken.Request), std::move(taken.Host));
        });
        return id;
    }
    return 0;
}

void TDownloadList::Took(int worker, uint64_t id) {
    FSpared.erase(id);
    FStartWhenBack.erase(id);
    FWithdrawing.erase(id);
    TWorker& w = *FWorkers[size_t(worker)];
    --w.Given;
    TRun& run = FRuns[id];
    run.Worker = worker;
    ++w.Runs; // it receives, in the place of the one that gave it up
    ++FActive;
    TDownloadEntry* e = Entry(id);
    if (!e) { // removed while it was a spare
        Stop(id, TRun::Remove);
        return;
    }
    if (e->State != TEntryState::Waiting) { // paused while it was a spare
        Stop(id, TRun::Pause);
        return;
    }
    if (FHeldBySchedule) { // begun before the schedule's hold reached its worker
        Stop(id, TRun::Yield);
        return;
    }
    FNotBefore.erase(id);
    MoveTo(*e, TEntryState::Downloading);
    e->Reason.clear();
    e->Speed = 0;
    e->SecondsLeft = -1;
    if (!FRateTick.isActive())
        FRateTick.start();
    Kept(*e);
}

void TDownloadList::Withdrawn(int worker, uint64_t id) {
    FWithdrawing.erase(id);
    if (FSpared.erase(id)) {
        --FWorkers[size_t(worker)]->Given;
        if (FStartWhenBack.erase(id))
            if (TDownloadEntry* e = Entry(id); e && e->State == TEntryState::Waiting) {
                Start(*e);
                return;
            }
        FSpareFrom = std::min(FSpareFrom, size_t(std::max(IndexOf(id), 0))); // to give again
        ScheduleSoon();
    }
}

void TDownloadList::Withdraw(uint64_t id) {
    const auto it = FSpared.find(id);
    if (it == FSpared.end() || !FWithdrawing.insert(id).second)
        return;
    const int index = it->second;
    TWorker* w = FWorkers[size_t(index)].get();
    w->Run([this, w, index, id] {
        const auto spare = std::find_if(w->Spares.begin(), w->Spares.end(),
                                        [id](const auto& s) { return s.first == id; });
        if (spare == w->Spares.end())
            return; // begun already: the list hears of it as taken
        w->Spares.erase(spare);
        w->Tell([this, index, id] { Withdrawn(index, id); }, true);
    });
}

void TDownloadList::GiveSpares() {
    // The list has a place of its own free and nothing else to fill it with: the spares the
    // workers hold come back, so that none waits behind a slow download of its thread.
    if (FActive < FJobs && !FSpared.empty()) {
        int wanted = FJobs - FActive - int(FWithdrawing.size());
        for (auto it = FSpared.begin(); wanted > 0 && it != FSpared.end(); ++it)
            if (!FWithdrawing.count(it->first)) {
                Withdraw(it->first);
                --wanted;
            }
        return;
    }
    // The rows before the cursor are given, running or done: a long queue is walked once,
    // not from its first waiting row at each turn. One that waits out a pause holds the
    // cursor: it is given when it is due.
    size_t from = std::max(FScanFrom, FSpareFrom);
    bool held = false;
    const size_t threads = FWorkers.size() + (FHereToo ? 1 : 0);
    for (size_t w = 0; w < FWorkers.size(); ++w) {
        TWorker& worker = *FWorkers[w];
        if (worker.Given > kSparesLow)
            continue;
        // Near the queue's end a worker holds no more than its share of what is left, so
        // that no thread stands idle while another has a queue of its own.
        const int most = int(std::min<size_t>(
            kSpares,
            std::max<size_t>(1, (FEntries.size() - std::min(from, FEntries.size())) / threads)));
        std::vector<std::pair<uint64_t, TDownloadRequest>> batch;
        for (; from < FEntries.size() && worker.Given + int(batch.size()) < most; ++from) {
            const TDownloadEntry& e = FEntries[from];
            if (e.State == TEntryState::Waiting && !FRuns.count(e.Id) && !FSpared.count(e.Id)) {
                if (!Due(e.Id)) {
                    if (!held)
                        FSpareFrom = from;
                    held = true;
                    continue;
                }
                FSpared[e.Id] = int(w);
                batch.emplace_back(e.Id, RequestOf(e));
            }
        }
        if (!held)
            FSpareFrom = from;
        if (from >= FEntries.size() && batch.empty())
            return; // nothing more waits
        if (batch.empty())
            continue; // it holds its share
        worker.Given += int(batch.size());
        worker.Run([&worker, batch = std::move(batch)]() mutable {
            for (auto& spare : batch)
                worker.Spares.push_back(std::move(spare));
            worker.AskedForSpares = false;
        });
    }
}

void TDownloadList::Drain(TOutbox& out) {
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard<std::mutex> lock(out.Lock);
        calls.swap(out.Calls);
        out.Called = false;
    }
    FDraining = true;
    for (const auto& call : calls)
        call();
    FDraining = false;
    {
        const std::lock_guard<std::mutex> lock(out.Lock);
        KeepRoom(calls, out.Calls);
    }
    if (FScheduleAfterDrain) {
        FScheduleAfterDrain = false;
        Schedule(); // no download's own call is on this thread's stack
    }
}

void TDownloadList::FileOf(uint64_t id, const QString& path) {
    if (TDownloadEntry* e = Entry(id); e && FRuns.count(id)) {
        e->FileName = NameInPath(path);
        // The file the job has just made or taken: the one "remove with files" may delete,
        // after a restart too. A list kept nowhere (velodrop-get's) never deletes its files
        // and spares the look-up.
        if (FWriter)
            e->Identity = FileIdentity(path);
        Kept(*e);
    }
}

void TDownloadList::RetriedOf(uint64_t id, const TDownloadRetry& retry) {
    if (!FRuns.count(id))
        return;
    Running(id, true); // it runs again
    if (TDownloadEntry* e = Entry(id)) {
        e->RetryAt = QDateTime::currentDateTimeUtc().addMSecs(std::max<int64_t>(retry.DelayMs, 0));
        e->RetryNext = retry.Next;
        e->RetryTries = retry.Tries;
        Touch(*e);
    }
    emit Retried(id, retry);
    Retrying(id, retry.Failure, retry.DelayMs);
}

void TDownloadList::AllBytesOf(uint64_t id) {
    // Every byte is in: its place goes to the next at once, whose request goes out while
    // this one closes its file. A start is safe inside a download's call; a free is not,
    // and none happens here.
    Running(id, false);
    if (const auto it = FRuns.find(id); it != FRuns.end()) {
        FRoomOn = it->second.Worker;
        HostConnections::Give(&it->second.Host); // its connection is free for the next
    }
    if (FDraining)
        FScheduleAfterDrain = true;
    else
        Schedule();
}

void TDownloadList::OnItsThread(TRun& run, uint64_t id, std::function<void(TDownload&)> what,
                                Qt::ConnectionType how) {
    if (run.Download) {
        what(*run.Download);
        return;
    }
    if (run.Worker < 0)
        return;
    TWorker* w = FWorkers[size_t(run.Worker)].get();
    QMetaObject::invokeMethod(
        &w->Context,
        [w, id, what = std::move(what)] {
            if (const auto it = w->Downloads.find(id); it != w->Downloads.end())
                what(*it->second.Download);
        },
        how);
}

void TDownloadList::TWorker::Tell(std::function<void()> what, bool urgent) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(Out->Lock);
        Out->Calls.push_back(std::move(what));
        wake = urgent && !Out->Called;
        Out->Called = Out->Called || wake;
    }
    if (wake) {
        Wake();
    } else if (!urgent) {
        if (!Nudge) {
            Nudge = std::make_unique<QTimer>();
            Nudge->setSingleShot(true);
            QObject::connect(Nudge.get(), &QTimer::timeout, [this] {
                bool wake = false;
                {
                    const std::lock_guard<std::mutex> lock(Out->Lock);
                    wake = !Out->Calls.empty() && !Out->Called;
                    Out->Called = Out->Called || wake;
                }
                if (wake)
                    Wake();
            });
        }
        if (!Nudge->isActive())
            Nudge->start(int(kRemoteProgressMs));
    }
}

void TDownloadList::TWorker::Wake() {
    QMetaObject::invokeMethod(
        &List.FContext, [list = &List, out = Out] { list->Drain(*out); }, Qt::QueuedConnection);
}

TDownloadList::TWorker::TWorker(TDownloadList& list, int index) : List(list), Index(index) {
    Thread.start(); // its own event loop, and with it its own connections
    Context.moveToThread(&Thread);
}

void TDownloadList::TWorker::WaitUntilUp() {
    // Its loop is up before any download starts: the descriptor its loop needs is not left
    // to a race with the sockets and files of the first downloads (out of descriptors, Qt
    // ends the process when it cannot make one).
    QMetaObject::invokeMethod(
        &Context, [] {}, Qt::BlockingQueuedConnection);
}

void TDownloadList::TWorker::Finish() {
    if (Finishing)
        return;
    Finishing = true;
    // Its downloads go on its own thread (their timers are its), told nothing; then its loop.
    QMetaObject::invokeMethod(
        &Context,
        [this] {
            for (auto& [id, d] : Downloads)
                d.Download->OnEnd = nullptr;
            Downloads.clear();
            Taken.clear();
            Spent.clear();
            Nudge.reset();
            Soon.reset();
            Pending.clear();
            Thread.quit();
        },
        Qt::QueuedConnection);
}

TDownloadList::TWorker::~TWorker() {
    Finish();
    Thread.wait();
}

void TDownloadList::TWorker::Run(std::function<void()> what) {
    QMetaObject::invokeMethod(&Context, std::move(what), Qt::QueuedConnection);
}

void TDownloadList::TWorker::Drop(uint64_t id) {
    if (const auto it = Downloads.find(id); it != Downloads.end()) {
        Spent.push_back(std::move(it->second.Download));
        Downloads.erase(it);
        if (Spent.size() == 1)
            Later([this] { Spent.clear(); });
    }
}

void TDownloadList::TWorker::Later(std::function<void()> what) {
    Pending.push_back(std::move(what));
    if (!Soon) {
        Soon = std::make_unique<QTimer>();
        Soon->setSingleShot(true);
        QObject::connect(Soon.get(), &QTimer::timeout, [this] {
            std::vector<std::function<void()>> now;
            now.swap(Pending);
            for (const auto& call : now)
                call();
            KeepRoom(now, Pending);
        });
    }
    if (!Soon->isActive())
        Soon->start(0);
}

void TDownloadList::SetThreads(int threads, bool hereToo) {
    // Never while downloads run: each keeps to the thread it began on.
    const int n = std::clamp(threads, 1, kMostThreads);
    const size_t workers = n == 1 ? 0 : size_t(hereToo ? n - 1 : n);
    if (!FRuns.empty())
        return;
    FHereToo = hereToo && workers > 0;
    while (FWorkers.size() > workers)
        FWorkers.pop_back();
    const size_t had = FWorkers.size();
    while (FWorkers.size() < workers)
        FWorkers.push_back(std::make_unique<TWorker>(*this, int(FWorkers.size())));
    // Set up here, not on a worker: OpenSSL keeps what it set up on the first thread that
    // used it until that thread's very end, which may come after the list's. The new threads
    // start meanwhile; no download begins on them before this returns.
    if (workers > 0)
        PrepareUrlMonikerService();
    for (size_t w = had; w < FWorkers.size(); ++w)
        FWorkers[w]->WaitUntilUp();
}

void TDownloadList::Progress(uint64_t id, const TDownloadProgress& p) {
    TDownloadEntry* e = Entry(id);
    if (!e || !FRuns.count(id))
        return;
    if (int64_t(p.Done) != e->Received || !e->LastBytesAt.isValid()) {
        e->LastBytesAt = QDateTime::currentDateTimeUtc();
        e->RetryAt = QDateTime(); // the next try is under way
    }
    e->Received = int64_t(p.Done);
    if (p.Total > 0)
        e->Size = int64_t(p.Total);
    ShowRate(*e, p.Rate);
    Touch(*e);
    if (!FProgressSave.isActive())
        FProgressSave.start();
}

void TDownloadList::ShowRate(TDownloadEntry& e, double rate) {
    e.Speed = rate;
    e.SecondsLeft = e.Speed > 0 && e.Size > 0 ? int64_t(double(e.Size - e.Received) / e.Speed) : -1;
}

void TDownloadList::SampleRunning() {
    // Also while nothing is handed on (the piece in front is slow, the others come).
    QObject* back = &FContext;
    for (auto& [id, run] : FRuns) {
        TDownloadEntry* e = Entry(id);
        if (!e || e->State != TEntryState::Downloading)
            continue;
        if (run.Download) {
            ShowRate(*e, run.Download->Progress().Rate);
            Touch(*e);
            continue;
        }
        OnItsThread(run, id, [this, back, id](TDownload& d) {
            const double rate = d.Progress().Rate;
            QMetaObject::invokeMethod(
                back,
                [this, id, rate] {
                    if (TDownloadEntry* e = Entry(id); e && FRuns.count(id)) {
                        ShowRate(*e, rate);
                        Touch(*e);
                    }
                },
                Qt::QueuedConnection);
        });
    }
    if (FRuns.empty())
        FRateTick.stop();
}

void TDownloadList::Stop(uint64_t id, TRun::TEnd how) {
    const auto it = FRuns.find(id);
    if (it == FRuns.end())
        return;
    it->second.End = how;
    // Done when this returns, wherever it runs (a removed one's file may go next); its end
    // comes later.
    OnItsThread(
        it->second, id, [](TDownload& d) { d.Cancel(); }, Qt::BlockingQueuedConnection);
    if (how == TRun::Remove) {
        // Gone from the list: whatever the download still says is of no one.
        Running(id, false);
        FSpent.push_back(std::move(it->second.Download));
        FRuns.erase(it);
        ScheduleSoon();
    }
}

void TDownloadList::EndOf(uint64_t id, const TDownloadOutcome& outcome) {
    const auto it = FRuns.find(id);
    if (it == FRuns.end())
        return;
    const TRun::TEnd how = it->second.End;
    Running(id, false);
    // Freed from the event loop: this call is one of its download's.
    FSpent.push_back(std::move(it->second.Download));
    FRuns.erase(it);
    ScheduleSoon();
    emit Ended(id, outcome);
    TDownloadEntry* e = Entry(id);
    if (!e)
        return;
    e->Speed = 0;
    e->SecondsLeft = -1;
    if (outcome.Saved && !outcome.Path.isEmpty())
        e->FileName = NameInPath(outcome.Path);
    // What the download says it left, else what the disk holds.
    const int64_t onDisk = outcome.Saved                ? int64_t(outcome.Bytes)
                           : !outcome.Partial.isEmpty() ? outcome.PartialBytes
                                                        : FileSize(e->FilePath());
    e->Received = onDisk;
    if (outcome.Saved) {
        if (e->Identity.isEmpty() && FWriter)
            e->Identity = FileIdentity(e->FilePath());
        e->Size = onDisk;
        MoveTo(*e, TEntryState::Done);
    } else if (how == TRun::Pause || how == TRun::Yield) {
        // A pause already shows; it may have been resumed since.
        if (how == TRun::Yield && e->State == TEntryState::Downloading)
            MoveTo(*e, TEntryState::Waiting);
    } else {
        e->Reason = outcome.Reason;
        e->Result = outcome.Result;
        MoveTo(*e, TEntryState::Failed);
    }
    Kept(*e);
    if (e->State == TEntryState::Done || e->State == TEntryState::Failed)
        emit Finished(*e);
    if (e->State == TEntryState::Done && FFollowMetalinks &&
        (IsMetalinkName(e->FileName) || IsMetalinkType(outcome.ContentType)))
        FollowMetalink(id);
}

// A Metalink document larger than this is none.
constexpr qint64 kMostDocument = qint64(16) << 20;

void TDownloadList::FollowMetalink(uint64_t id) {
    const TDownloadEntry entry = *Entry(id);
    QFile file(entry.FilePath());
    QString why;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMostDocument)
        why = file.isOpen() ? QCoreApplication::translate("TDownloadList", "больше 16 МиБ")
                            : file.errorString();
    else
        AddMetalink(file.readAll(), entry.Url, entry.Options, entry.Folder, false, &why);
    if (why.isEmpty())
        return;
    // The document stays saved; the row tells why nothing came of it.
    if (TDownloadEntry* e = Entry(id)) {
        e->Reason = why;
        Kept(*e);
    }
}

std::vector<uint64_t> TDownloadList::AddMetalink(const QByteArray& document,
                                                 const QString& documentAddress,
                                                 const TEntryOptions& options,
                                                 const QString& folder, bool paused, QString* why) {
    std::vector<TMetalinkFile> files;
    QString wrong;
    std::vector<uint64_t> ids;
    if (!ParseMetalink(document, &files, &wrong)) {
        if (why)
            *why = wrong;
        return ids;
    }
    for (auto& [url, described] : MetalinkDownloads(std::move(files), documentAddress)) {
        TEntryOptions asked = options;
        asked.Category.clear(); // each file by its own name, not the document's
        asked.Name = described.Name;
        asked.Checksum = described.Checksum;
        asked.Metalink = described.Metalink;
        QString refusal;
        if (const uint64_t added = Add(url, asked, folder, paused, &refusal))
            ids.push_back(added);
        else if (why)
            *why = refusal;
    }
    return ids;
}

void TDownloadList::Running(uint64_t id, bool running) {
    const auto it = FRuns.find(id);
    if (it == FRuns.end() || it->second.Receiving == running)
        return;
    it->second.Receiving = running;
    FActive += running ? 1 : -1;
    if (const int w = it->second.Worker; w >= 0)
        FWorkers[size_t(w)]->Runs += running ? 1 : -1;
    else
        FHereRuns += running ? 1 : -1;
}

void TDownloadList::Log(const QString& line) {
    emit Logged(line);
}

std::vector<uint64_t> TDownloadList::RunningIds() const {
    std::vector<uint64_t> ids;
    for (const auto& [id, run] : FRuns)
        ids.push_back(id);
    return ids;
}
