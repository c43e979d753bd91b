// Tells the user of a finished or failed download through the desktop's notification
// service (org.freedesktop.Notifications on the session bus). Without the service nothing
// is shown and nothing waits for it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>

struct TDownloadEntry;

class TNotifier final : public QObject {
    Q_OBJECT

public:
    explicit TNotifier(QObject* parent = nullptr);
    // Summary: "Download finished" or "Download failed"; body: the file's name with its size
    // and folder, or with why it failed. A saved file offers the actions "open" and
    // "open-folder". Ten ends or more within two seconds are one notification that counts
    // them, replaced as more come. Nothing while Quiet says so.
    void Announce(const TDownloadEntry& entry);
    // Whether to keep quiet now (the list's window is in front, or the user turned them off).
    std::function<bool()> Quiet;
    // The progress of all running downloads (0 to 1; below 0: none runs) and how many, on
    // the launcher of docks and panels (com.canonical.Unity.LauncherEntry); told when changed.
    void ShowProgress(double fraction, int running);
    // A problem of the program's own (its list cannot be written): a summary and why.
    void AnnounceProblem(const QString& summary, const QString& body);
    // The body as the service reads it: its markup (which a server's names and reasons may
    // hold) escaped where the service takes markup, so that all of it shows as text.
    QString BodyText(const QString& text) const;
    // An action the user chose on a notification, with the file's path and folder.
    std::function<void(const QString& action, const QString& path, const QString& folder)> OnAction;

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    // Sends one notification (in place of `replaces`, when not 0); its id goes with `shown`
    // when that has a path, and to shownAs.
    void Notify(const QString& summary, const QString& body, const QStringList& actions,
                const QString& category, const QString& path, const QString& folder,
                uint replaces = 0, std::function<void(uint id)> shownAs = {});
    void TellBurst();

    bool FBodyMarkup = true; // until the service says otherwise, as most do
    struct TShown {
        QString Path, Folder;
    };
    std::map<uint, TShown> FShown;
    // The ends of the last two seconds, and the burst they make.
    QElapsedTimer FClock;
    std::deque<qint64> FEnds;
    int FBurstEnded = 0, FBurstFailed = 0;
    uint FBurstId = 0;  // its notification, replaced as it grows
    QTimer FBurstTimer; // a growing burst is told a few times a second at most
    double FShownFraction = -2;
    int FShownRunning = -1;
};
