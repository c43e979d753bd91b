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
    // Whether the body is read as markup (body-markup), asked once, without waiting.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kService), QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isValid())
            FBodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

QString TNotifier::BodyText(const QString& text) const {
    return FBodyMarkup ? text.toHtmlEscaped() : text;
}

void TNotifier::Announce(const TDownloadEntry& entry) {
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
    Notify(DisplayName(entry), body, actions,
           saved ? QStringLiteral("transfer.complete") : QStringLiteral("transfer.error"),
           saved ? entry.FilePath() : QString(), entry.Folder);
}

void TNotifier::AnnounceProblem(const QString& summary, const QString& body) {
    Notify(summary, body, {}, QStringLiteral("transfer.error"), QString(), QString());
}

void TNotifier::Notify(const QString& summary, const QString& body, const QStringList& actions,
                       const QString& category, const QString& path, const QString& folder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QVariantMap hints;
    hints[QStringLiteral("category")] = category;
    hints[QStringLiteral("desktop-entry")] = QStringLiteral("org.velodrop.Velodrop");
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kService), QStringLiteral("Notify"));
    // The summary is plain text for every service; the body may be read as markup.
    call << QCoreApplication::applicationName() << uint(0) << QStringLiteral("velodrop") << summary
         << BodyText(body) << actions << hints << int(-1);
    // Asynchronous: a notification service that is slow or missing holds nothing up.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const TShown shown{path, folder};
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, shown](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                if (!shown.Path.isEmpty() && reply.isValid())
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
