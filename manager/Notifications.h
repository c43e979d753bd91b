// Tells the user of a finished or failed download through the desktop's notification
// service (org.freedesktop.Notifications on the session bus). Without the service nothing
// is shown and nothing waits for it.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>

struct TDownloadEntry;

class TNotifier final : public QObject {
    Q_OBJECT

public:
    explicit TNotifier(QObject* parent = nullptr);
    // Summary: the file's name; body: its size and folder, or why it failed. A saved file
    // offers the actions "open" and "open-folder".
    void Announce(const TDownloadEntry& entry);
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
    // Sends one notification; its id goes with `shown` when that has a path.
    void Notify(const QString& summary, const QString& body, const QStringList& actions,
                const QString& category, const QString& path, const QString& folder);

    bool FBodyMarkup = true; // until the service says otherwise, as most do
    struct TShown {
        QString Path, Folder;
    };
    std::map<uint, TShown> FShown;
};
