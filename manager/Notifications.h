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
    // An action the user chose on a notification, with the file's path and folder.
    std::function<void(const QString& action, const QString& path, const QString& folder)> OnAction;

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    struct TShown {
        QString Path, Folder;
    };
    std::map<uint, TShown> FShown;
};
