// TDesktopShell: one running Velodrop on the desktop. The main window, the Downloads window
// and the list behind it, the tray icon and the notifications, and where addresses from
// the command line or from another start go.
#pragma once

#include "Schedule.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QSystemTrayIcon;
class TDownloadList;
class TDownloadsF;
class TForm1;
class TNotifier;

class QIcon;

// The tray's picture: the program's icon with the windows' cylinder filled to the fraction
// (0 to 1; below 0: the icon alone).
QIcon TrayIconOf(double fraction);

class TDesktopShell {
    Q_DECLARE_TR_FUNCTIONS(TDesktopShell)

public:
    // settingsFolder: where Options.ini lives (by default as SettingsFileFor says);
    // listFile: the list's file (as ListFileFor says; empty: the list is kept nowhere);
    // moreFolders: folders besides the chosen ones that the list's entries may name.
    explicit TDesktopShell(const QString& settingsFolder = QString(),
                           const QString& listFile = QString(),
                           const QStringList& moreFolders = QStringList());
    // Writes the list: unfinished downloads resume at the next start.
    ~TDesktopShell();
    TDesktopShell(const TDesktopShell&) = delete;
    TDesktopShell& operator=(const TDesktopShell&) = delete;

    TForm1* Form1 = nullptr;
    TDownloadsF* Downloads = nullptr;
    std::unique_ptr<TDownloadList> List;
    TNotifier* Notifier = nullptr;
    QSystemTrayIcon* Tray = nullptr; // none where the desktop has no tray

    // Addresses from the command line or handed over: one, while the main window is free,
    // goes into its field as typed there; more, or while it is busy, join the list.
    void Open(const QStringList& urls);
    // Raises the main window (a start without addresses).
    void Activate();
    void ShowDownloads();
    // Saves the settings and the list and ends the program, as a close without questions.
    void Quit();
    // The same for SIGTERM and SIGINT: a failure is said on stderr only, and neither an
    // open dialog nor a download of the main window's own holds the end up.
    void Terminate();
    // Asked once, when the main window closes while downloads run: keep them running in the
    // tray? A test may put its own answer here.
    std::function<bool()> AskKeepInTray;
    // The remote endpoint's settings window: what makes a secret, and what follows a save.
    std::function<QString()> NewRpcSecret;
    std::function<void()> OnRemoteSettingsSaved;
    void ShowRemoteSettings();

    // The settings window (Ctrl+, in both windows); what it saves takes effect at once, the
    // language at the next start. Exec shows it (a test may answer it instead).
    void ShowSettings();
    std::function<bool(class TSettingsF& window)> ExecSettings;
    // The "Add download" window (Ctrl+N in both windows, the tray); Exec as above.
    // With addresses and what they ask, given: a browser's link whose folder the user wants
    // to choose (the window opens with its address and name).
    void ShowAdd(const QStringList& addresses = {}, const struct TEntryOptions* given = nullptr);
    // What the shell's queued calls go with: none comes once it is gone.
    QObject& Context() { return FContext; }
    std::function<bool(class TAddDownloadF& window)> ExecAdd;

private:
    void ReadSettings();
    void ApplyProxy(bool always);
    // An address that is not downloaded: said on stderr, in the status bar and by the
    // desktop.
    void Refuse(const QString& why);
    void WriteSettings();
    bool KeepRunning();
    void ShowCurrent();
    void UpdateTray();
    bool MakeTray(); // false while the desktop has no tray

    QString FSettingsFile;
    QStringList FMoreFolders;
    uint64_t FShown = 0; // the entry of the list the main window shows
    bool FQuitting = false;
    bool FTerminating = false; // a signal came
    bool FInTray = false;      // the main window was closed into the tray
    QTimer FShowTimer;
    QObject FContext;
    bool FNotify = true; // [Settings] Notifications
    // [Schedule]: what is done once nothing waits or runs.
    TWhenDone FWhenDone = TWhenDone::Nothing;
    QString FWhenDoneCommand;
    QTimer FTrayWatch;  // looks for a tray that comes later
    int FTrayStep = -2; // the twentieth of the progress the icon shows
};
