#include "DesktopShell.h"

#include "AboutForm.h"
#include "AddDownloadForm.h"
#include "DownloadList.h"
#include "DownloadListModel.h"
#include "Downloaddemo_U.h"
#include "DownloadsForm.h"
#include "ListFile.h"
#include "ListSettings.h"
#include "LoginForm.h"
#include "Notifications.h"
#include "ProgressCyl.h"
#include "RemoteSettingsForm.h"
#include "SettingsForm.h"
#include "UrlDownload.h"
#include "inifile.h"
#include "requestsecrets.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

const QString kSettings = QStringLiteral("Settings");
// As velodrop-get's: past four the threads gain little on one link.
constexpr int kListThreads = 4;

} // namespace

TDesktopShell::TDesktopShell(const QString& settingsFolder, const QString& listFile,
                             const QStringList& moreFolders)
    : FMoreFolders(moreFolders) {
    Form1 = new TForm1(settingsFolder);
    Form1->AboutF = new TAboutF(Form1);
    FSettingsFile = Form1->SettingsFile();
    List = std::make_unique<TDownloadList>(listFile);
    // Its downloads run on threads of its own: this one draws, and a busy window never holds
    // back a transfer.
    List->SetThreads(kListThreads);
    List->SetFollowMetalinks(true);
    QObject::connect(List.get(), &TDownloadList::Logged, &FContext, [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    });
    List->Configure = [this](TDownloadRequest& r) {
        r.UserAgent = QStringLiteral("Velodrop");
        if (!Downloads)
            return;
        // A certificate the user trusted is that origin's, that key only (the address is
        // parsed only once the user has trusted one).
        if (!Downloads->AcceptedKeys.empty())
            if (const auto key = Downloads->AcceptedKeys.find(OriginOf(r.Url));
                key != Downloads->AcceptedKeys.end())
                r.AcceptedKey = key->second;
        // A login the user let Velodrop keep for this session goes to its origin only.
        if (r.User.isEmpty() && r.Password.isEmpty())
            if (const auto* kept = Downloads->KeptLogin(r.Url)) {
                r.User = kept->first;
                r.Password = kept->second;
            }
    };
    ReadSettings();
    Downloads = new TDownloadsF(*List);
    Downloads->RestoreLayout(TIniFile(FSettingsFile));
    Notifier = new TNotifier(Downloads);
    Notifier->OnAction = [this](const QString& action, const QString& path, const QString& folder) {
        if (action == QLatin1String("open") && Downloads->OpenPath)
            Downloads->OpenPath(path);
        else if (action == QLatin1String("open-folder") && Downloads->OpenPath)
            Downloads->OpenPath(folder);
    };
    // None while the list's window is in front: the user sees the row end.
    Notifier->Quiet = [this] { return !FNotify || Downloads->isActiveWindow(); };
    QObject::connect(List.get(), &TDownloadList::Finished, Notifier,
                     [this](const TDownloadEntry& e) { Notifier->Announce(e); });
    // The last of the list's work ended: what the schedule says is done then, once.
    QObject::connect(List.get(), &TDownloadList::Finished, &FContext, [this] {
        QMetaObject::invokeMethod(
            &FContext,
            [this] { WhenListDone(*List, FWhenDone, FWhenDoneCommand, [this] { Quit(); }); },
            Qt::QueuedConnection);
    });
    QObject::connect(List.get(), &TDownloadList::SaveProblem, &FContext,
                     [this](const QString& why) {
                         // The old list stays; the window and the desktop say so once (stderr has
                         // it too).
                         Form1->ShowProblem(why);
                         Notifier->AnnounceProblem(tr("Список загрузок не сохранён"), why);
                     });
    // The main window and the tray follow the downloads as they change, a few times a
    // second at most, without a look at the whole list.
    const auto follow = [this](uint64_t) {
        if (!FShowTimer.isActive())
            FShowTimer.start();
    };
    QObject::connect(List.get(), &TDownloadList::Changed, &FContext, follow);
    QObject::connect(List.get(), &TDownloadList::StateMoved, &FContext,
                     [follow](uint64_t id) { follow(id); });

    Form1->List = List.get();
    Form1->OnShowDownloads = [this] { ShowDownloads(); };
    Form1->KeepRunningWhenClosed = [this] { return KeepRunning(); };
    Downloads->OnRemoteSettings = [this] { ShowRemoteSettings(); };
    // A typed address whose server asks who it is: the main window's download waits for the
    // answer (its own loop runs meanwhile).
    Form1->UrlDownload1->OnAuthenticate = [this](TBSCB*, HWND&, QString& user,
                                                 QString& password) -> HRESULT {
        const QString url = Form1->UrlDownload1->URL();
        if (const auto* kept = Downloads->KeptLogin(url)) {
            user = kept->first;
            password = kept->second;
            return S_OK;
        }
        if (const std::optional<TLogin> login =
                Downloads->AskLogin ? Downloads->AskLogin(url) : std::nullopt) {
            user = login->User;
            password = login->Password;
            Downloads->Keep(url, *login);
        }
        return S_OK; // without a login the refusal is the answer
    };
    // The main window's own download that failed on a certificate is asked about once its
    // run and the window's own message are over; trusted, the list fetches it with that key.
    QObject::connect(List.get(), &TDownloadList::Added, &FContext, [this](uint64_t id) {
        if (!List->HasCertificateProblem(id))
            return;
        auto* wait = new QTimer(&FContext);
        wait->setInterval(100);
        QObject::connect(wait, &QTimer::timeout, &FContext, [this, wait, id] {
            if (Form1->Busy() || QApplication::activeModalWidget())
                return;
            wait->deleteLater();
            if (List->HasCertificateProblem(id))
                Downloads->AnswerCertificate(id);
        });
        wait->start();
    });
    // Ctrl+, and Ctrl+N in both windows.
    for (QWidget* window : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Downloads)}) {
        auto* settings = new QAction(tr("Настройки..."), window);
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        settings->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(settings, &QAction::triggered, window, [this] { ShowSettings(); });
        window->addAction(settings);
        auto* add = new QAction(tr("Добавить загрузку..."), window);
        add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
        add->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(add, &QAction::triggered, window, [this] { ShowAdd(); });
        window->addAction(add);
        if (window == Downloads) {
            Downloads->ActSettings = settings;
            Downloads->ActNew = add;
        }
    }
    Downloads->OnCurrentChanged = [this](uint64_t id) {
        FShown = id;
        // Chosen now: shown even over the main window's own last result.
        if (const TDownloadEntry* e = FShown ? List->Find(FShown) : nullptr)
            Form1->ShowEntry(*e, true);
    };
    AskKeepInTray = [this] {
        return QMessageBox::question(Form1, QCoreApplication::applicationName(),
                                     tr("Загрузки ещё идут. Оставить их в трее?"),
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    };

    // A tray that comes up after Velodrop (a panel started later) is looked for again.
    if (!MakeTray()) {
        FTrayWatch.setInterval(2000);
        QObject::connect(&FTrayWatch, &QTimer::timeout, &FContext, [this] {
            if (MakeTray())
                FTrayWatch.stop();
        });
        FTrayWatch.start();
    }
    // The main window closes the program only when nothing keeps it running in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(qApp, &QApplication::lastWindowClosed, &FContext, [this] {
        if (!Form1->isVisible() && !FInTray)
            QApplication::quit();
    });
    FShowTimer.setInterval(250);
    FShowTimer.setSingleShot(true);
    QObject::connect(&FShowTimer, &QTimer::timeout, &FContext, [this] {
        ShowCurrent();
        UpdateTray();
    });
    List->Load();
    if (!List->LoadWarning().isEmpty()) { // a damaged list: the desktop says so, not stderr alone
        Form1->ShowProblem(List->LoadWarning());
        Notifier->AnnounceProblem(tr("Список загрузок прочитан не весь"), List->LoadWarning());
    }
}

TDesktopShell::~TDesktopShell() {
    FShowTimer.stop();
    WriteSettings();
    delete Downloads; // the model before the list
    Downloads = nullptr;
    Form1->List = nullptr;
    List.reset();
    delete Form1;
}

void TDesktopShell::ReadSettings() {
    const TIniFile ini(FSettingsFile);
    List->SetJobs(ini.ReadInteger(kSettings, QStringLiteral("Jobs"), 3));
    List->SetSpeedLimit(ini.ReadInteger(kSettings, QStringLiteral("SpeedLimit"), 0));
    List->SetResumeOnStart(ini.ReadInteger(kSettings, QStringLiteral("ResumeOnStart"), 1) != 0);
    FNotify = ini.ReadInteger(kSettings, QStringLiteral("Notifications"), 1) != 0;
    List->SetConnections(Form1->UrlDownload1->Connections());
    ApplyHostSettings(FSettingsFile, *List);
    ReadSchedule(FSettingsFile, &FWhenDone, &FWhenDoneCommand);
    List->SetFolder(Form1->UrlDownload1->DownloadDir());
    List->SetChosenFolders(Form1->ChosenFolders() + FMoreFolders);
    ApplyProxy(false);
}

void TDesktopShell::ApplyProxy(bool always) {
    // The proxy of the process's transfers, the window's and the list's alike.
    const TIniFile ini(FSettingsFile);
    const QString server =
        ini.ReadString(QStringLiteral("Proxy"), QStringLiteral("Server"), QString());
    if (server.isEmpty() && !always)
        return; // as the system gives it
    TProxySettings& proxy = Form1->UrlDownload1->ProxySettings();
    proxy.SetAutoLoadProxy(!server.isEmpty());
    proxy.SetServer(server);
    proxy.SetPort(ini.ReadInteger(QStringLiteral("Proxy"), QStringLiteral("Port"), 8080));
    proxy.ApplyProxy(QString(), server.isEmpty()
                                    ? QString()
                                    : server + QLatin1Char(':') + QString::number(proxy.Port()));
}

void TDesktopShell::ShowAdd(const QStringList& addresses, const TEntryOptions* given) {
    QWidget* over = Downloads->isActiveWindow() ? static_cast<QWidget*>(Downloads) : Form1;
    QStringList folders{Form1->UrlDownload1->DownloadDir()};
    folders += Form1->ChosenFolders();
    folders.removeDuplicates();
    TAddDownloadF window(folders,
                         !addresses.isEmpty()
                             ? addresses
                             : TDownloadsF::AddressesIn(QApplication::clipboard()->mimeData()),
                         over);
    if (given) {
        window.Base = *given;
        window.Name->setText(given->Name);
    }
    // Asked again until something is added or the user gives up.
    while (ExecAdd ? ExecAdd(window) : window.exec() == QDialog::Accepted) {
        QString why;
        const bool added = window.AddTo(*List, &why);
        if (added && window.Chosen() != Form1->UrlDownload1->DownloadDir())
            Form1->RememberFolder(window.Chosen());
        if (!why.isEmpty())
            QMessageBox::warning(over, window.windowTitle(), why);
        if (added) {
            ShowDownloads();
            return;
        }
    }
}

void TDesktopShell::ShowSettings() {
    QWidget* over = Downloads->isActiveWindow() ? static_cast<QWidget*>(Downloads) : Form1;
    TSettingsF window(FSettingsFile, Form1->UrlDownload1->DownloadDir(), over);
    if (!(ExecSettings ? ExecSettings(window) : window.exec() == QDialog::Accepted))
        return;
    const TIniFile ini(FSettingsFile);
    Form1->UrlDownload1->SetConnections(
        ini.ReadInteger(kSettings, QStringLiteral("Connections"), 4));
    const QString folder = ini.ReadString(kSettings, QStringLiteral("DownloadDir"), QString());
    if (!folder.isEmpty() && folder != Form1->UrlDownload1->DownloadDir())
        Form1->UseFolder(folder);
    ReadSettings();
    Downloads->ShowCategories();
    ApplyProxy(true);
    Downloads->SpeedLimit->setValue(int(List->SpeedLimit()));
}

void TDesktopShell::WriteSettings() {
    TIniFile ini(FSettingsFile);
    if (!ini.WriteInteger(kSettings, QStringLiteral("Jobs"), List->Jobs()) ||
        !ini.WriteInteger(kSettings, QStringLiteral("SpeedLimit"), int(List->SpeedLimit())) ||
        !Downloads->SaveLayout(ini))
        std::fprintf(stderr, "velodrop: %s\n", ini.LastError().toLocal8Bit().constData());
}

void TDesktopShell::Refuse(const QString& why) {
    std::fprintf(stderr, "velodrop: %s\n", why.toLocal8Bit().constData());
    Form1->ShowProblem(why);
    Notifier->AnnounceProblem(tr("Адрес не принят"), why);
}

void TDesktopShell::Open(const QStringList& urls) {
    QStringList given;
    bool refused = false;
    for (const QString& url : urls) {
        if (url.trimmed().isEmpty())
            continue;
        if (const QString why = AddressRefusal(url); !why.isEmpty()) {
            Refuse(why);
            refused = true;
        } else {
            given << url.trimmed();
        }
    }
    if (given.isEmpty() && refused)
        return;
    if (given.isEmpty()) {
        Activate();
        return;
    }
    // Every handed-over address is a download of the list, one as much as several: it is
    // kept, resumed after a restart and announced when it ends. New downloads go to the
    // folder the main window shows now.
    List->SetFolder(Form1->UrlDownload1->DownloadDir());
    List->Add(given);
    ShowDownloads();
}

void TDesktopShell::ShowRemoteSettings() {
    TRemoteSettingsF settings(FSettingsFile, NewRpcSecret, Downloads);
    if (settings.exec() == QDialog::Accepted && OnRemoteSettingsSaved)
        OnRemoteSettingsSaved();
}

void TDesktopShell::Activate() {
    FInTray = false;
    Form1->show();
    Form1->setWindowState(Form1->windowState() & ~Qt::WindowMinimized);
    Form1->raise();
    Form1->activateWindow();
}

void TDesktopShell::ShowDownloads() {
    List->SetFolder(Form1->UrlDownload1->DownloadDir());
    Downloads->show();
    Downloads->raise();
    Downloads->activateWindow();
}

void TDesktopShell::Terminate() {
    // A signal ends the program: what can be saved is saved, a failure is said on stderr
    // only, and no dialog is waited for.
    Form1->ShowSettingsError = nullptr;
    AskKeepInTray = nullptr;
    if (!FTerminating && !QApplication::activeModalWidget() && !Form1->Busy()) {
        FTerminating = true;
        Quit(); // the usual close, with nothing to ask
        return;
    }
    // A dialog's or the main window's own download's loop is on the stack (or this is the
    // second signal): the settings and the list are written now, and the process ends
    // without going back to it.
    Form1->UrlDownload1->CancelNow();
    Form1->SaveSettings();
    WriteSettings();
    delete Downloads; // the model before the list
    Downloads = nullptr;
    Form1->List = nullptr;
    List.reset(); // unfinished downloads stay unfinished, and resume at the next start
    std::fflush(stderr);
    ::_exit(0);
}

void TDesktopShell::Quit() {
    FQuitting = true;
    Downloads->hide();
    if (Form1->isVisible())
        Form1->close(); // ends its own download first; the program ends after
    else
        QApplication::quit();
}

bool TDesktopShell::KeepRunning() {
    bool keep = false;
    if (Tray && List->Running() > 0 && !FQuitting) {
        TIniFile ini(FSettingsFile);
        const int asked = ini.ReadInteger(kSettings, QStringLiteral("KeepInTray"), -1);
        keep = asked < 0 ? AskKeepInTray && AskKeepInTray() : asked == 1;
        if (asked < 0)
            ini.WriteInteger(kSettings, QStringLiteral("KeepInTray"), keep ? 1 : 0);
    }
    FInTray = keep;
    // Closed for good, the main window is the last one: the program ends with it.
    Downloads->hide();
    return keep;
}

void TDesktopShell::ShowCurrent() {
    const TDownloadEntry* e = FShown ? List->Find(FShown) : nullptr;
    if (!e) { // none chosen: the first one that runs, in the queue's order
        int first = -1;
        for (uint64_t id : List->RunningIds())
            if (const int row = List->IndexOf(id); row >= 0 && (first < 0 || row < first))
                first = row;
        e = first >= 0 ? &List->Entries()[size_t(first)] : nullptr;
    }
    if (e)
        Form1->ShowEntry(*e);
}

bool TDesktopShell::MakeTray() {
    if (Tray || !QSystemTrayIcon::isSystemTrayAvailable())
        return Tray != nullptr;
    Tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/velodrop/velodrop.svg")), Downloads);
    auto* menu = new QMenu(Downloads);
    menu->addAction(tr("Показать"), Downloads, [this] { Activate(); });
    // The window's own actions, without the keys that work only in the window.
    menu->addAction(Downloads->ActAdd->text(), Downloads, [this] { Downloads->ActAdd->trigger(); });
    menu->addAction(Downloads->ActPauseAll->text(), Downloads,
                    [this] { Downloads->ActPauseAll->trigger(); });
    menu->addAction(Downloads->ActResumeAll->text(), Downloads,
                    [this] { Downloads->ActResumeAll->trigger(); });
    menu->addAction(tr("Добавить загрузку..."), Downloads, [this] { ShowAdd(); });
    menu->addAction(tr("Настройки..."), Downloads, [this] { ShowSettings(); });
    menu->addSeparator();
    menu->addAction(tr("Выход"), Downloads, [this] { Quit(); });
    Tray->setContextMenu(menu);
    QObject::connect(Tray, &QSystemTrayIcon::activated, Downloads,
                     [this](QSystemTrayIcon::ActivationReason why) {
                         if (why == QSystemTrayIcon::Trigger)
                             Activate();
                     });
    Tray->show();
    UpdateTray();
    return true;
}

QIcon TrayIconOf(double fraction) {
    // The program's icon, with the cylinder of the windows under it filled as far as all
    // running downloads are.
    constexpr int kSide = 64, kBar = 18;
    QPixmap picture = QIcon(QStringLiteral(":/velodrop/velodrop.svg")).pixmap(kSide, kSide);
    if (fraction < 0)
        return QIcon(picture);
    TProgressCyl bar;
    bar.SetBevelWidth(1);
    bar.SetBorderWidth(1);
    bar.SetProEffect(peGlassBlue);
    bar.SetMax(1000);
    bar.SetBounds(0, 0, kSide, kBar);
    bar.SetPosition(int32_t(std::clamp(fraction, 0.0, 1.0) * 1000));
    bar.Paint();
    QPainter painter(&picture);
    painter.drawImage(0, kSide - kBar, bar.Buffer().Image());
    painter.end();
    return QIcon(picture);
}

void TDesktopShell::UpdateTray() {
    int running = 0;
    int64_t done = 0, total = 0;
    for (uint64_t id : List->RunningIds())
        if (const TDownloadEntry* e = List->Find(id); e && e->State == TEntryState::Downloading) {
            ++running;
            done += e->Received;
            total += std::max<int64_t>(e->Size, e->Received);
        }
    const double fraction = running > 0 && total > 0 ? double(done) / double(total) : -1;
    Notifier->ShowProgress(fraction, running);
    if (!Tray)
        return;
    // Drawn again only when it shows another step: a few times a download at most.
    const int step = fraction < 0 ? -1 : int(fraction * 20);
    if (step != FTrayStep) {
        FTrayStep = step;
        Tray->setIcon(TrayIconOf(fraction));
    }
    Tray->setToolTip(running == 0 ? QCoreApplication::applicationName()
                                  : tr("Velodrop: загружается %1, %2 из %3")
                                        .arg(running)
                                        .arg(ShortSize(done), ShortSize(total)));
}
