/*
 * Sends desktop notifications and launcher progress over the session bus, without waiting for the
 * service's answers. Announce either shows one notification for an ended download or, when ends
 * come thick, counts them for TellBurst to send when a timer fires; both go through Notify, which
 * learns the notification's id from the asynchronous reply. FShown maps that id to the file for a
 * later ActionInvoked, and FBurstId lets the next count replace the last. Replies, timer and
 * signals need a running event loop.
 */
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

#include <algorithm>
#include <cmath>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr int kBurst = 10; // ends within the span that make a burst
constexpr qint64 kBurstSpanMs = 2000;
constexpr int kBurstTellMs = 400;

} // namespace

TNotifier::TNotifier(QObject* parent) : QObject(parent) {
    FClock.start();
    FBurstTimer.setSingleShot(true);
    FBurstTimer.setInterval(kBurstTellMs);
    connect(&FBurstTimer, &QTimer::timeout, this, [this] { TellBurst(); });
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
    // The watcher is a child of this and goes by deleteLater once the reply is in. If the notifier
    // is destroyed first, the watcher goes with it and the lambda does not run.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isValid())
            FBodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

// Text is escaped until GetCapabilities has answered without body-markup; from then on it goes out
// as it is.
QString TNotifier::BodyText(const QString& text) const {
    return FBodyMarkup ? text.toHtmlEscaped() : text;
}

void TNotifier::Announce(const TDownloadEntry& entry) {
    // Ends met while quiet are not recorded, so they do not count towards a later burst.
    if (Quiet && Quiet())
        return;
    const bool saved = entry.State == TEntryState::Done;
    const qint64 now = FClock.elapsed();
    // Measured from the latest end, so a burst goes on until a gap reaches 2000 ms, however long
    // it runs in all. This must come before the new end is pushed, or the gap would always be 0.
    if (!FEnds.empty() && now - FEnds.back() >= kBurstSpanMs) { // the last burst is over
        FBurstEnded = FBurstFailed = 0;
        FBurstId = 0;
    }
    FEnds.push_back(now);
    // The end just pushed has an age of 0, so the deque does not run empty and front() stays
    // valid.
    while (now - FEnds.front() >= kBurstSpanMs)
        FEnds.pop_front();
    if (FBurstEnded > 0 || int(FEnds.size()) >= kBurst) {
        // The tenth end starts the count at 10, taking in the nine already shown one by one; the
        // next makes it 11, even if some have left the deque by then.
        FBurstEnded = FBurstEnded > 0 ? FBurstEnded + 1 : int(FEnds.size());
        FBurstFailed += saved ? 0 : 1;
        // A running timer is left alone: restarting it at each end would put the message off for
        // as long as ends keep coming. So a burst is told about once in 400 ms, with the counts of
        // that moment.
        if (!FBurstTimer.isActive())
            FBurstTimer.start();
        return;
    }
    const QString folder = QDir::toNativeSeparators(entry.Folder);
    const QString body =
        saved ? QCoreApplication::translate("TNotifier", "%1, %2, в папке %3")
                    .arg(DisplayName(entry), ShortSize(entry.Size), folder)
              : QCoreApplication::translate("TNotifier", "%1: %2")
                    .arg(DisplayName(entry),
                         entry.Reason.isEmpty() ? StateText(entry) : ReasonText(entry));
    QStringList actions;
    if (saved)
        actions << QStringLiteral("open") << QCoreApplication::translate("TNotifier", "Открыть")
                << QStringLiteral("open-folder")
                << QCoreApplication::translate("TNotifier", "Открыть папку");
    // Only a saved file passes a path, and Notify remembers an id only with a path, so a failed
    // download has no actions to answer.
    Notify(saved ? QCoreApplication::translate("TNotifier", "Загрузка завершена")
                 : QCoreApplication::translate("TNotifier", "Ошибка загрузки"),
           body, actions,
           saved ? QStringLiteral("transfer.complete") : QStringLiteral("transfer.error"),
           saved ? entry.FilePath() : QString(), entry.Folder);
}

void TNotifier::TellBurst() {
    const QString summary =
        QCoreApplication::translate("TNotifier", "Загрузок завершено: %1").arg(FBurstEnded);
    const QString body =
        FBurstFailed > 0
            ? QCoreApplication::translate("TNotifier", "из них с ошибкой: %1").arg(FBurstFailed)
            : QString();
    // FBurstId is 0 for a burst's first message, which asks for a new notification; the id in the
    // reply then lets later messages replace it.
    Notify(summary, body, {}, QStringLiteral("transfer.complete"), QString(), QString(), FBurstId,
           [this](uint id) { FBurstId = id; });
}

void TNotifier::ShowProgress(double fraction, int running) {
    // The difference is taken from the last fraction let through, not the last one given, so small
    // steps add up: after 0.500, 0.503 is held back and 0.506 goes out. A change in running goes
    // out at once.
    if (running == FShownRunning && std::abs(fraction - FShownFraction) < 0.005)
        return;
    FShownFraction = fraction;
    FShownRunning = running;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QVariantMap properties;
    properties[QStringLiteral("progress")] = std::clamp(fraction, 0.0, 1.0);
    // A negative fraction is clamped to 0 as a value, and hides the bar here.
    properties[QStringLiteral("progress-visible")] = running > 0 && fraction >= 0;
    properties[QStringLiteral("count")] = qint64(running);
    properties[QStringLiteral("count-visible")] = running > 0;
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/org/velodrop/Velodrop/LauncherEntry"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    update << QStringLiteral("application://org.velodrop.Velodrop.desktop") << properties;
    bus.send(update);
}

void TNotifier::AnnounceProblem(const QString& summary, const QString& body) {
    Notify(summary, body, {}, QStringLiteral("transfer.error"), QString(), QString());
}

void TNotifier::Notify(const QString& summary, const QString& body, const QStringList& actions,
                       const QString& category, const QString& path, const QString& folder,
                       uint replaces, std::function<void(uint id)> shownAs) {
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
    call << QCoreApplication::applicationName() << replaces << QStringLiteral("velodrop") << summary
         << BodyText(body) << actions << hints << int(-1);
    // Asynchronous: a notification service that is slow or missing holds nothing up.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The id is known only when the reply comes, so path and folder travel in the lambda until
    // then.
    const TShown shown{path, folder};
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, shown, shownAs = std::move(shownAs)](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                if (!shown.Path.isEmpty() && reply.isValid())
                    FShown[reply.value()] = shown;
                if (shownAs && reply.isValid())
                    shownAs(reply.value());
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

// Forgetting closed notifications keeps FShown from growing with each saved file.
void TNotifier::NotificationClosed(uint id, uint) {
    FShown.erase(id);
}
