/*
 * Shows the download list in a sortable, filterable table and turns clicks, keys, drops and pastes
 * into calls on that list. Data goes from the list through a model and a filter to the view;
 * commands go back as download ids from SelectedIds, not as row numbers. UpdateActions sets which
 * actions are enabled when the selection, the filter or the data changes. Dialogs and the
 * desktop's opener sit behind replaceable function members, and logins and certificate keys
 * accepted by the user are held in maps for as long as the window lives. The actions must exist
 * before the toolbar is built or UpdateActions runs.
 */
#include "DownloadsForm.h"

#include "CertificateForm.h"
#include "DownloadList.h"
#include "DownloadListModel.h"
#include "FormParts.h"
#include "LoginForm.h"
#include "ProgressDelegate.h"
#include "inifile.h"
#include "requestsecrets.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Whether a line of text is an address the list can take: a scheme it knows.
bool LooksLikeAddress(const QString& line) {
    const QUrl url(line, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
            scheme == QLatin1String("ftp") || scheme == QLatin1String("ftps"));
}

} // namespace

// Links come first, text second. One usable link is enough to skip the text, so a drop that
// carries the same address in both forms gives it once. Repeats within one form are kept, and null
// data gives an empty list.
QStringList TDownloadsF::AddressesIn(const QMimeData* data) {
    QStringList found;
    if (!data)
        return found;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (LooksLikeAddress(url.toString()))
                found << url.toString();
        if (!found.isEmpty())
            return found;
    }
    if (data->hasText())
        for (const QString& line : data->text().split(QLatin1Char('\n'))) {
            const QString address = line.trimmed();
            if (LooksLikeAddress(address))
                found << address;
        }
    return found;
}

// Qt::Window makes this a window of its own even when it has a parent; the parent still owns it.
TDownloadsF::TDownloadsF(TDownloadList& list, QWidget* parent)
    : QWidget(parent, Qt::Window), FList(list) {
    setWindowTitle(tr("Загрузки — Velodrop"));
    setFont(Tahoma());
    resize(880, 360);
    setAcceptDrops(true);
    // The model reads the list, the filter reads the model, and the view sees just the filter.
    // Indexes from the view are therefore filter indexes and must be mapped before they are used
    // as model rows.
    Model = new TDownloadListModel(FList, this);
    Filter = new TDownloadFilter(*Model, this);
    View = new QTableView(this);
    View->setModel(Filter);
    // Sorted by any column; by "#" it is the queue, the order the list starts them in.
    View->setSortingEnabled(true);
    View->sortByColumn(TDownloadListModel::Queue, Qt::AscendingOrder);
    // The view does not take ownership of a column's delegate; having the view as its parent is
    // what gets it deleted.
    View->setItemDelegateForColumn(TDownloadListModel::Progress, new TProgressDelegate(View));
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setSelectionMode(QAbstractItemView::ExtendedSelection);
    View->setShowGrid(false);
    View->setWordWrap(false);
    View->setAlternatingRowColors(true);
    View->verticalHeader()->hide();
    // Rows of one height: a long list is laid out without measuring each.
    View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    View->verticalHeader()->setDefaultSectionSize(20);
    View->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    View->horizontalHeader()->setStretchLastSection(false);
    View->horizontalHeader()->setSectionResizeMode(TDownloadListModel::Name, QHeaderView::Stretch);
    // Read by column number, so it needs an entry for each column up to ColumnCount. The name's 0
    // is a placeholder that the loop skips.
    const int widths[] = {32, 0, 75, 110, 85, 60, 150, 115}; // the name takes what is left
    for (int c = 0; c < TDownloadListModel::ColumnCount; ++c)
        if (c != TDownloadListModel::Name)
            View->setColumnWidth(c, widths[c]);
    View->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows can be dragged out as copies but the view takes no drops itself; dropped addresses are
    // handled by this window's own drag and drop methods.
    View->setDragEnabled(true);
    View->setDragDropMode(QAbstractItemView::DragOnly);
    View->setDefaultDropAction(Qt::CopyAction);
    View->installEventFilter(this);

    OpenPath = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    // Three outcomes: true deletes the files, false keeps them, and an empty result, from Cancel
    // or closing the box, stops the removal. Enter falls on keeping the files.
    AskDeleteFiles = [this](int count) -> std::optional<bool> {
        QMessageBox box(QMessageBox::Question, windowTitle(),
                        count == 1
                            ? tr("Удалить загрузку из списка. Удалить и её файл?")
                            : tr("Удалить загрузки (%1) из списка. Удалить и их файлы?").arg(count),
                        QMessageBox::Cancel, this);
        QPushButton* files = box.addButton(tr("Удалить с файлами"), QMessageBox::YesRole);
        QPushButton* keep = box.addButton(tr("Оставить файлы"), QMessageBox::NoRole);
        box.setDefaultButton(keep);
        box.exec();
        if (box.clickedButton() == files)
            return true;
        if (box.clickedButton() == keep)
            return false;
        return std::nullopt;
    };
    AskLogin = [this](const QString& url) -> std::optional<TLogin> {
        TLoginF window(url, this);
        if (window.exec() != QDialog::Accepted)
            return std::nullopt;
        return window.Login();
    };
    AskCertificate = [this](const TServerCertificate& certificate) {
        return TCertificateF(certificate, this).exec() == QDialog::Accepted;
    };
    // The toolbar below and UpdateActions use the action pointers, most of which have no value
    // until this has run.
    CreateActions();

    Search = new QLineEdit(this);
    Search->setPlaceholderText(tr("Поиск по имени и адресу"));
    Search->setClearButtonEnabled(true);
    Search->setAccessibleName(tr("Поиск"));
    connect(Search, &QLineEdit::textChanged, this, [this](const QString& text) {
        Filter->SetText(text);
        UpdateActions();
    });
    Shown = new QComboBox(this);
    // The position in this box is cast straight to TDownloadFilter::TShown below, so the items
    // must stay in the order of that enum. They are added before the signal is connected, so
    // filling the box does not touch the filter.
    Shown->addItems({tr("Все"), tr("Загружаются"), tr("Ожидают"), tr("Приостановлены"),
                     tr("Готовы"), tr("С ошибкой")});
    Shown->setAccessibleName(tr("Показывать"));
    connect(Shown, &QComboBox::currentIndexChanged, this, [this](int shown) {
        Filter->SetShown(TDownloadFilter::TShown(shown));
        UpdateActions();
    });
    Category = new QComboBox(this);
    Category->setAccessibleName(tr("Категория"));
    ShowCategories();
    connect(Category, &QComboBox::currentIndexChanged, this, [this] {
        // The filter gets the item's data, not its label: the first row reads as a translated "all
        // categories" but carries an empty name.
        Filter->SetCategory(Category->currentData().toString());
        UpdateActions();
    });
    auto* find = new QHBoxLayout;
    auto* searchLabel = new QLabel(tr("&Найти:"), this);
    searchLabel->setBuddy(Search);
    find->addWidget(searchLabel);
    find->addWidget(Search, 1);
    auto* shownLabel = new QLabel(tr("&Показывать:"), this);
    shownLabel->setBuddy(Shown);
    find->addWidget(shownLabel);
    find->addWidget(Shown);
    find->addWidget(Category);

    auto* limits = new QHBoxLayout;
    auto* limitLabel = new QLabel(tr("&Ограничение скорости для всех, КиБ/с (0 — нет):"), this);
    limits->addWidget(limitLabel);
    SpeedLimit = new QSpinBox(this);
    limitLabel->setBuddy(SpeedLimit);
    // The top is 10 * 1024 * 1024 = 10485760 KiB a second, which is 10 GiB a second; LimitSelected
    // uses the same bounds.
    SpeedLimit->setRange(0, 10 * 1024 * 1024);
    SpeedLimit->setValue(int(FList.SpeedLimit()));
    // Without this, typing 500 would set limits of 5 and 50 on the way. The value is also filled
    // in before the signal is connected, so opening the window does not write the limit back to
    // the list.
    SpeedLimit->setKeyboardTracking(false);
    connect(SpeedLimit, &QSpinBox::valueChanged, this,
            [this](int kib) { FList.SetSpeedLimit(kib); });
    limits->addWidget(SpeedLimit);
    limits->addStretch();

    auto* tools = new QToolBar(this);
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tools->addActions({ActAdd, ActStartNow, ActPause, ActResume, ActRetry, ActRemove});
    tools->addSeparator();
    tools->addActions({ActOpen, ActOpenFolder});
    tools->addSeparator();
    tools->addActions({ActUp, ActDown});
    tools->addSeparator();
    tools->addAction(ActClearFinished);
    tools->addSeparator();
    tools->addAction(ActRemote);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(tools);
    layout->addLayout(find);
    layout->addWidget(View);
    layout->addLayout(limits);

    // The menu is built afresh at each opening, so it shows the categories the list has at that
    // moment.
    connect(View, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addActions({ActStartNow, ActPause, ActResume, ActRetry, ActRemove});
        menu.addSeparator();
        menu.addActions({ActOpen, ActOpenFolder, ActCopy});
        menu.addSeparator();
        menu.addActions({ActUp, ActDown, ActLimit, ActCheck});
        if (!FList.Categories().empty()) {
            QMenu* categories = menu.addMenu(tr("Категория"));
            for (const TCategory& c : FList.Categories())
                categories->addAction(c.Name, this, [this, name = c.Name] {
                    for (uint64_t id : SelectedIds())
                        FList.SetCategory(id, name);
                });
            categories->setEnabled(!SelectedIds().empty());
        }
        menu.addSeparator();
        menu.addActions({ActAdd, ActPauseAll, ActResumeAll, ActClearFinished});
        menu.addSeparator();
        // These two belong to the shell and stay null until it sets them; a null one is left out
        // of the menu.
        for (QAction* shell : {ActNew, ActSettings})
            if (shell)
                menu.addAction(shell);
        // The position arrives in the coordinates of the viewport, not of the whole table with its
        // header.
        menu.exec(View->viewport()->mapToGlobal(at));
    });
    // setModel gives the view a new selection model, so this connection and the next must come
    // after it and would have to be made again if the view's model were replaced.
    connect(View->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateActions(); });
    connect(View->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (OnCurrentChanged)
                    OnCurrentChanged(current.isValid()
                                         ? current.data(TDownloadListModel::IdRole).toULongLong()
                                         : 0);
            });
    // A download may change state while it stays selected, which changes what can be done with it
    // though the selection is the same.
    connect(Model, &QAbstractItemModel::dataChanged, this, [this] { UpdateActions(); });
    // This goes through the action and not straight to its code, so activating a row does nothing
    // while opening is disabled.
    connect(View, &QAbstractItemView::activated, this, [this] { ActOpen->trigger(); });
    // A new download is shown where it joined, wherever the view stands.
    connect(Model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int, int last) {
                // The model's row has to be mapped to the filter's. A new download that the search
                // or the filter hides maps to an invalid index, and the view then stays where it
                // is.
                const QModelIndex shown = Filter->mapFromSource(Model->index(last, 0));
                if (shown.isValid())
                    View->scrollTo(shown);
            });
    connect(Model, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateActions(); });
    UpdateActions();
}

// True means that the certificate was the problem and has been dealt with here, even if it could
// not be read or the user refused it. Callers then must not retry on their own.
bool TDownloadsF::AnswerCertificate(uint64_t id) {
    if (!FList.HasCertificateProblem(id))
        return false;
    // Copied out as a string, so that nothing here points into the list while the message boxes
    // run their event loops.
    const QString url = FList.Find(id)->Url;
    const TServerCertificate certificate = ReadServerCertificate(url);
    if (!certificate.Read) {
        QMessageBox::warning(
            this, windowTitle(),
            tr("Сертификат %1 не прочитан: %2").arg(certificate.Origin, certificate.Why));
        return true;
    }
    if (!AskCertificate || !AskCertificate(certificate))
        return true; // not trusted: it stays as it is
    // Stored before the retry so that the key is in place when the new attempt starts. A key
    // accepted earlier for the same origin is replaced.
    AcceptedKeys[certificate.Origin] = certificate.Pin;
    FList.Retry(id);
    return true;
}

// The pointer leads into SessionLogins itself: a later Keep for the same origin changes what it
// points to, and it must not be used after that entry is erased.
const std::pair<QString, QString>* TDownloadsF::KeptLogin(const QString& url) const {
    if (SessionLogins.empty())
        return nullptr;
    const auto it = SessionLogins.find(OriginOf(url));
    return it == SessionLogins.end() ? nullptr : &it->second;
}

// Without Remember nothing is stored, and a login kept earlier for this origin stays as it was.
void TDownloadsF::Keep(const QString& url, const TLogin& login) {
    if (login.Remember)
        SessionLogins[OriginOf(url)] = {login.User, login.Password};
}

// Like AnswerCertificate, true means handled, not logged in: a declined dialog, or no AskLogin at
// all, also gives true. The login is used for this download either way; Remember decides just
// whether it is kept for others of the origin.
bool TDownloadsF::AnswerLogin(uint64_t id) {
    if (!FList.NeedsLogin(id))
        return false;
    const TDownloadEntry* e = FList.Find(id);
    const std::optional<TLogin> login = AskLogin ? AskLogin(e->Url) : std::nullopt;
    if (!login)
        return true; // not now: it keeps waiting for one
    Keep(e->Url, *login);
    FList.LogIn(id, login->User, login->Password);
    return true;
}

// An empty file name means there is nothing to point at, so the folder is opened directly, as it
// is when there is no session bus.
void TDownloadsF::ShowInFolder(const QString& file, const QString& folder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (file.isEmpty() || !bus.isConnected()) {
        if (OpenPath)
            OpenPath(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs, not paths, and a startup id, which is left empty here.
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // Without a file manager on the bus (or when it fails) the folder opens as before.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    // The call is asynchronous so that a slow file manager does not freeze the window; after 5000
    // ms it counts as failed. The folder is captured by value because this method has returned by
    // the time the answer comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, folder](QDBusPendingCallWatcher* w) {
                if (QDBusPendingReply<> reply = *w; reply.isError() && OpenPath)
                    OpenPath(folder);
                w->deleteLater();
            });
}

// The saved states are binary, so they are kept as Base64 text in the settings. A missing or
// refused geometry falls back to FitInScreen; missing columns leave the widths set by the
// constructor.
void TDownloadsF::RestoreLayout(const TIniFile& ini) {
    const QString section = QStringLiteral("Downloads");
    const QByteArray geometry = QByteArray::fromBase64(
        ini.ReadString(section, QStringLiteral("Geometry"), QString()).toLatin1());
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        FitInScreen(*this);
    const QByteArray columns = QByteArray::fromBase64(
        ini.ReadString(section, QStringLiteral("Columns"), QString()).toLatin1());
    if (!columns.isEmpty())
        View->horizontalHeader()->restoreState(columns);
}

// Writes under the same names RestoreLayout reads. If the geometry cannot be written, the columns
// are not tried and the result is false.
bool TDownloadsF::SaveLayout(TIniFile& ini) const {
    const QString section = QStringLiteral("Downloads");
    return ini.WriteString(section, QStringLiteral("Geometry"),
                           QString::fromLatin1(saveGeometry().toBase64())) &&
           ini.WriteString(section, QStringLiteral("Columns"),
                           QString::fromLatin1(View->horizontalHeader()->saveState().toBase64()));
}

TDownloadsF::~TDownloadsF() = default;

void TDownloadsF::CreateActions() {
    // Adding the action to the window makes its shortcut work there even if the action is on no
    // toolbar, as with the copy action. An empty key leaves it without a shortcut.
    const auto make = [this](const QString& text, const QKeySequence& key, auto&& run) {
        auto* a = new QAction(text, this);
        if (!key.isEmpty())
            a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, run);
        addAction(a);
        return a;
    };
    // Wraps a command on one id into one on the selection. The ids are collected when the action
    // fires, and as a separate vector, so the command may change the list while the loop runs.
    const auto each = [this](auto&& run) {
        return [this, run] {
            for (uint64_t id : SelectedIds())
                run(id);
        };
    };
    ActAdd = make(tr("Добавить из буфера"), QKeySequence::Paste, [this] { AddFromClipboard(); });
    ActStartNow = make(tr("Начать сейчас"), QKeySequence(Qt::CTRL | Qt::Key_Return), [this] {
        // The first chosen ends up first in the queue.
        const auto ids = SelectedIds();
        // With 7, 8 and 9 chosen, the calls go 9, 8, 7, so 7 is the last to be moved ahead.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it)
            FList.StartNow(*it);
    });
    ActClearFinished = make(tr("Убрать готовые"), QKeySequence(), [this] {
        // The ids are gathered first because Remove changes the entries that this loop is walking
        // through.
        std::vector<uint64_t> done;
        for (const TDownloadEntry& e : FList.Entries())
            if (e.State == TEntryState::Done)
                done.push_back(e.Id);
        for (uint64_t id : done)
            FList.Remove(id, false); // their files stay
    });
    ActPause = make(tr("Пауза"), QKeySequence(Qt::CTRL | Qt::Key_P),
                    each([this](uint64_t id) { FList.Pause(id); }));
    ActResume = make(tr("Продолжить"), QKeySequence(Qt::CTRL | Qt::Key_R),
                     each([this](uint64_t id) { FList.Resume(id); }));
    // A wanted login is asked for first, then a failed certificate. The plain retry runs just when
    // neither was the problem, so a user who declines does not set off the same failure again.
    ActRetry = make(tr("Повторить"), QKeySequence(Qt::Key_F5), each([this](uint64_t id) {
                        if (!AnswerLogin(id) && !AnswerCertificate(id))
                            FList.Retry(id);
                    }));
    ActRemove = make(tr("Удалить"), QKeySequence::Delete, [this] { RemoveSelected(); });
    // Replaces the single key given above. Shift+Delete is a different key sequence and needs its
    // own entry; RemoveSelected then looks at Shift to tell the two apart.
    ActRemove->setShortcuts(
        {QKeySequence(QKeySequence::Delete), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
    // For a download stopped by a login or a certificate, opening means answering the server;
    // otherwise just finished files are opened. UpdateActions enables the action for the same
    // three cases.
    ActOpen = make(tr("Открыть файл"), QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
        for (uint64_t id : SelectedIds()) {
            if (AnswerLogin(id) || AnswerCertificate(id)) // the user answers its server now
                continue;
            if (const TDownloadEntry* e = FList.Find(id);
                e && e->State == TEntryState::Done && OpenPath)
                OpenPath(e->FilePath());
        }
    });
    // Works on the first selected download in queue order. An unfinished one passes no file name,
    // so its folder opens with nothing chosen in it.
    ActOpenFolder =
        make(tr("Открыть папку"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [this] {
            const auto ids = SelectedIds();
            if (!ids.empty())
                if (const TDownloadEntry* e = FList.Find(ids.front()))
                    ShowInFolder(e->State == TEntryState::Done ? e->FilePath() : QString(),
                                 e->Folder);
        });
    // The addresses pass through UrlWithoutPassword first, since other programs can read the
    // clipboard. If there is nothing to copy, the clipboard keeps what it had.
    ActCopy = make(tr("Копировать адрес"), QKeySequence::Copy, [this] {
        QStringList urls;
        for (uint64_t id : SelectedIds())
            if (const TDownloadEntry* e = FList.Find(id))
                urls << UrlWithoutPassword(e->Url);
        if (!urls.isEmpty())
            QApplication::clipboard()->setText(urls.join(QLatin1Char('\n')));
    });
    ActUp = make(tr("Выше"), QKeySequence(Qt::CTRL | Qt::Key_Up),
                 [this] { FList.MoveUp(SelectedIds()); });
    ActDown = make(tr("Ниже"), QKeySequence(Qt::CTRL | Qt::Key_Down),
                   [this] { FList.MoveDown(SelectedIds()); });
    ActLimit = make(tr("Ограничить скорость..."), QKeySequence(), [this] { LimitSelected(); });
    ActCheck = make(tr("Проверить по файлу контрольных сумм..."), QKeySequence(),
                    [this] { CheckSelected(); });
    ActPauseAll = make(tr("Приостановить все"), QKeySequence(), [this] { FList.PauseAll(); });
    ActResumeAll = make(tr("Продолжить все"), QKeySequence(), [this] { FList.ResumeAll(); });
    ActRemote = make(tr("Удалённое управление..."), QKeySequence(), [this] {
        if (OnRemoteSettings)
            OnRemoteSettings();
    });
}

bool TDownloadsF::eventFilter(QObject* watched, QEvent* event) {
    // Space pauses what runs and resumes what is paused, as in a player. The view would
    // take it for a search by the first letter, so it is caught before.
    if (watched == View && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A Space with a modifier still goes to the view.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            // Decided row by row: with one download running and one paused, the first is paused
            // and the second resumed.
            for (uint64_t id : SelectedIds()) {
                const TDownloadEntry* e = FList.Find(id);
                if (e && (e->State == TEntryState::Waiting || e->State == TEntryState::Downloading))
                    FList.Pause(id);
                else
                    FList.Resume(id);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The ids are sorted by model row, not by the row on screen. If the view, sorted by name, shows
// model row 5 above row 2, the id of row 2 still comes first. The commands that move or start
// downloads rely on this order.
std::vector<uint64_t> TDownloadsF::SelectedIds() const {
    std::vector<std::pair<int, uint64_t>> rows;
    for (const QModelIndex& i : View->selectionModel()->selectedRows())
        rows.emplace_back(Filter->mapToSource(i).row(),
                          i.data(TDownloadListModel::IdRole).toULongLong());
    std::sort(rows.begin(), rows.end());
    std::vector<uint64_t> ids;
    for (const auto& [row, id] : rows)
        ids.push_back(id);
    return ids;
}

// An action is enabled if at least one selected download can use it, so in a mixed selection the
// command is also sent to downloads it does not suit.
void TDownloadsF::UpdateActions() {
    bool any = false, pausable = false, resumable = false, retryable = false, done = false,
         startable = false;
    for (uint64_t id : SelectedIds()) {
        const TDownloadEntry* e = FList.Find(id);
        if (!e)
            continue;
        any = true;
        pausable |= e->State == TEntryState::Waiting || e->State == TEntryState::Downloading;
        resumable |= e->State == TEntryState::Paused || e->State == TEntryState::Failed;
        retryable |= e->State == TEntryState::Failed || e->State == TEntryState::FileMissing;
        // Opening also serves as the way to answer a login or certificate problem, so those count
        // here although no file is finished.
        done |= e->State == TEntryState::Done || FList.NeedsLogin(id) ||
                FList.HasCertificateProblem(id);
        startable |= e->State == TEntryState::Waiting || e->State == TEntryState::Paused ||
                     e->State == TEntryState::Failed;
    }
    ActStartNow->setEnabled(startable);
    // Looks at the whole list, not the selection, and so also counts finished downloads that the
    // filter hides.
    ActClearFinished->setEnabled(
        std::any_of(FList.Entries().begin(), FList.Entries().end(),
                    [](const TDownloadEntry& e) { return e.State == TEntryState::Done; }));
    ActPause->setEnabled(pausable);
    ActResume->setEnabled(resumable);
    ActRetry->setEnabled(retryable);
    for (QAction* a : {ActRemove, ActOpenFolder, ActCopy, ActUp, ActDown, ActLimit, ActCheck})
        a->setEnabled(any);
    ActOpen->setEnabled(done);
}

// The result counts the addresses found on the clipboard, whatever the list then does with them.
int TDownloadsF::AddFromClipboard() {
    const QStringList urls = AddressesIn(QApplication::clipboard()->mimeData());
    FList.Add(urls);
    return int(urls.size());
}

void TDownloadsF::RemoveSelected() {
    const auto ids = SelectedIds();
    if (ids.empty())
        return;
    // The files go to the trash, where they can be taken back; with Shift, for good.
    const bool forGood = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    // With no question set, the downloads leave the list and their files are kept.
    const std::optional<bool> deleteFiles =
        AskDeleteFiles ? AskDeleteFiles(int(ids.size())) : std::optional<bool>(false);
    if (!deleteFiles)
        return;
    // The row after the first removed is chosen next, so that Delete can go on.
    int first = INT_MAX;
    // These are rows of the view, unlike the order in SelectedIds, because the next choice is made
    // by what the user sees.
    for (const QModelIndex& i : View->selectionModel()->selectedRows())
        first = std::min(first, i.row());
    for (uint64_t id : ids)
        FList.Remove(id, *deleteFiles, !forGood);
    if (const int rows = Filter->rowCount(); rows > 0 && first != INT_MAX) {
        // With rows 3 and 5 of 10 removed, row 3 is chosen, which held row 4 before. With the last
        // row, 9, removed, nine remain and min(9, 8) chooses the new last one.
        const QModelIndex next = Filter->index(std::min(first, rows - 1), 0);
        View->selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    }
}

void TDownloadsF::LimitSelected() {
    const auto ids = SelectedIds();
    if (ids.empty())
        return;
    const TDownloadEntry* first = FList.Find(ids.front());
    bool ok = false;
    // The box starts from the first download's limit, but the answer is set on the whole
    // selection, even where the limits differed. Cancelling is told by ok and not by the number,
    // since 0 is a valid answer.
    const int kib =
        QInputDialog::getInt(this, windowTitle(), tr("Ограничение скорости, КиБ/с (0 — нет):"),
                             first ? int(first->SpeedLimit) : 0, 0, 10 * 1024 * 1024, 1, &ok);
    if (!ok)
        return;
    for (uint64_t id : ids)
        FList.SetEntryLimit(id, kib);
}

void TDownloadsF::ShowCategories() {
    const QString current = Category->currentData().toString();
    // Clearing and refilling move the current index several times; blocked signals keep those
    // passing values from reaching the filter.
    const QSignalBlocker quiet(Category);
    Category->clear();
    Category->addItem(tr("Все категории"), QString());
    for (const TCategory& c : FList.Categories())
        Category->addItem(c.Name, c.Name);
    // findData gives -1 for a category that is no longer there, and max turns that into row 0, the
    // one for all categories.
    Category->setCurrentIndex(std::max(0, Category->findData(current)));
    Category->setVisible(!FList.Categories().empty());
}

void TDownloadsF::CheckSelected() {
    const auto ids = SelectedIds();
    if (ids.empty())
        return;
    const QString path = AskChecksumFile
                             ? AskChecksumFile()
                             : QFileDialog::getOpenFileName(this, tr("Файл контрольных сумм"));
    if (path.isEmpty())
        return;
    const auto tell = [this](const QString& text) {
        if (Tell)
            Tell(text);
        else
            QMessageBox::information(this, windowTitle(), text);
    };
    QFile file(path);
    TChecksumFile sums;
    QString why;
    // The size is tested before reading, so a huge file chosen by mistake is not loaded into
    // memory: 16 << 20 is 16777216 bytes, or 16 MiB.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (16 << 20) ||
        !sums.Parse(file.readAll(), &why)) {
        // Parse leaves its reason in why; when the file could not be opened, why is still empty
        // and the file's own error is shown.
        tell(tr("%1 — не файл контрольных сумм: %2")
                 .arg(path, why.isEmpty() ? file.errorString() : why));
        return;
    }
    QStringList said;
    int checked = 0;
    for (uint64_t id : ids) {
        if (FList.CheckAgainst(id, sums, &why))
            ++checked;
        else if (!why.isEmpty())
            said << why;
    }
    // The count goes above the reasons collected for the downloads that were not taken, so the
    // user gets one message for the whole selection.
    if (checked > 0)
        said.prepend(tr("Проверяются по контрольной сумме, пока пишутся: %1").arg(checked));
    tell(said.join(QLatin1Char('\n')));
}

// A drag with no usable address is not accepted, so the pointer shows that it cannot be dropped
// here. dropEvent reads the data by the same rules, so the two agree.
void TDownloadsF::dragEnterEvent(QDragEnterEvent* event) {
    if (!AddressesIn(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TDownloadsF::dropEvent(QDropEvent* event) {
    const QStringList urls = AddressesIn(event->mimeData());
    if (urls.isEmpty())
        return;
    event->acceptProposedAction();
    FList.Add(urls);
}
