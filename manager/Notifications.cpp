#include "Notifications.h"

#include "DownloadEntry.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

} // namespace

TNotifier::TNotifier(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService),
                QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
    bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService),
                QStringLiteral("NotificationClosed"), this, SLOT(NotificationClosed(uint, uint)));
}

void TNotifier::Announce(const TDownloadEntry& entry) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const bool saved = entry.State == TEntryState::Done;
    const QString folder = QDir::toNativeSeparators(entry.Folder);
    const QString body = saved ? QCoreApplication::translate("TNotifier", "%1, в папке %2")
                                     .arg(ShortSize(entry.Size), folder)
                               : StateText(entry);
    QStringList actions;
    if (saved)
        actions << QStringLiteral("open") << QCoreApplication::translate("TNotifier", "Открыть")
                << QStringLiteral("open-folder")
                << QCoreApplication::translate("TNotifier", "Открыть папку");
    QVariantMap hints;
    hints[QStringLiteral("category")] =
        saved ? QStringLiteral("transfer.complete") : QStringLiteral("transfer.error");
    hints[QStringLiteral("desktop-entry")] = QStringLiteral("org.velodrop.Velodrop");
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kService), QStringLiteral("Notify"));
    call << QCoreApplication::applicationName() << uint(0) << QStringLiteral("velodrop")
         << DisplayName(entry) << body << actions << hints << int(-1);
    // Asynchronous: a notification service that is slow or missing holds nothing up.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const TShown shown{entry.FilePath(), entry.Folder};
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, shown, saved](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                if (saved && reply.isValid())
                    FShown[reply.value()] = shown;
                w->deleteLater();
            });
}

void TNotifier::ActionInvoked(uint id, const QString& action) {
    const auto it = FShown.find(id);
    if (it == FShown.end())
        return; // another program's notification
    if (OnAction)
        OnAction(action, it->second.Path, it->second.Folder);
}

void TNotifier::NotificationClosed(uint id, uint) {
    FShown.erase(id);
}
