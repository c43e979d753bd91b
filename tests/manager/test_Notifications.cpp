// Notifications of the list on a private session bus: a stand-in notification service on a
// connection of its own records each Notify call and sends ActionInvoked back.
#include "DownloadEntry.h"
#include "Notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Qt hands this object the messages for its path while the event loop of the test's thread runs.
// Calls thus grows only during a wait, and a test must wait before it looks at them.
class TFakeNotifications final : public QDBusVirtualObject {
public:
    struct TCall {
        QString Summary, Body;
        QStringList Actions;
        // The number of the notification that this one takes the place of; 0 asks for a new one.
        uint Replaces = 0;
    };
    std::vector<TCall> Calls;
    // What the service says it can do. A test that changes it does so before the service takes its
    // name, so that the notifier cannot be told the old list.
    QStringList Capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    QString introspect(const QString&) const override { return QString(); }
    // Returning true means the message was dealt with here; false leaves it to Qt.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() == QLatin1String("GetCapabilities")) {
            c.send(m.createReply(Capabilities));
            return true;
        }
        if (m.member() != QLatin1String("Notify"))
            return false;
        // Positions follow the Notify signature of the desktop notifications specification: 1 is
        // the number to replace, 3 the summary, 4 the body and 5 the actions.
        const QList<QVariant> a = m.arguments();
        Calls.push_back(
            {a.at(3).toString(), a.at(4).toString(), a.at(5).toStringList(), a.at(1).toUInt()});
        // The call is stored before the reply, so the numbers start at 1: the first notification
        // gets 1, the second 2. Zero would mean no notification at all.
        c.send(m.createReply(QVariant::fromValue(uint(Calls.size()))));
        return true;
    }
};

TEST(Notifications, NameTheFileAndOfferToOpenItAndTheChosenActionComesBack) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    // A connection of its own, so that the calls really travel over the bus between two peers as
    // they would to a desktop's service.
    QDBusConnection service =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake"));
    TFakeNotifications fake;
    // The object comes before the name: once the name can be found, there is already something to
    // answer at the path.
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &fake));
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));

    TNotifier notifier;
    QString action, path, folder;
    notifier.OnAction = [&](const QString& a, const QString& p, const QString& f) {
        action = a;
        path = p;
        folder = f;
    };
    TDownloadEntry saved;
    saved.Folder = "/home/u/Downloads";
    saved.FileName = "report.pdf";
    // 3145728 bytes, which the body must show as "3.0 MiB".
    saved.Size = 3 * 1024 * 1024;
    saved.State = TEntryState::Done;
    notifier.Announce(saved);
    TDownloadEntry failed = saved;
    // Without a file name the text has to take one from the address, so "missing.iso" is expected
    // below. The folder and the size stay as copied.
    failed.FileName.clear();
    failed.Url = "http://h/missing.iso";
    failed.State = TEntryState::Failed;
    failed.Reason = "HTTP 404 Not Found";
    notifier.Announce(failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.Calls.size() == 2; }, 5000));
    EXPECT_EQ(fake.Calls[0].Summary, "Загрузка завершена");
    EXPECT_TRUE(fake.Calls[0].Body.contains("report.pdf"));
    EXPECT_TRUE(fake.Calls[0].Body.contains("3.0 MiB"));
    EXPECT_TRUE(fake.Calls[0].Body.contains("/home/u/Downloads"));
    // Actions come as pairs of a key and a label. Four strings are two actions, with the keys at 0
    // and 2 and the labels for the user at 1 and 3.
    ASSERT_EQ(fake.Calls[0].Actions.size(), 4);
    EXPECT_EQ(fake.Calls[0].Actions[0], "open");
    EXPECT_EQ(fake.Calls[0].Actions[2], "open-folder");
    EXPECT_EQ(fake.Calls[1].Summary, "Ошибка загрузки");
    EXPECT_EQ(fake.Calls[1].Body, "missing.iso: HTTP 404 Not Found");
    EXPECT_TRUE(fake.Calls[1].Actions.isEmpty());

    QTest::qWait(100); // the reply with the notification's number has come
    // The number 1 is the one the fake gave to the first notification. The notifier has to know it
    // by now to find which download the action belongs to, hence the wait before.
    service.send(QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                            "org.freedesktop.Notifications", "ActionInvoked")
                 << uint(1) << QStringLiteral("open"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !action.isEmpty(); }, 5000));
    EXPECT_EQ(action, "open");
    EXPECT_EQ(path, "/home/u/Downloads/report.pdf");
    EXPECT_EQ(folder, "/home/u/Downloads");
    // Gives up the connection's name in Qt. The connection itself closes once the local object
    // goes too, and the bus then frees the service name for the next test.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
}

// A burst of ends is one notification that counts them, replaced as it grows; none while
// the window is in front.
TEST(Notifications, ABurstIsCountedInOneAndQuietMeansNone) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    QDBusConnection service =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("burst"));
    TFakeNotifications fake;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &fake));
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    TNotifier notifier;
    bool quiet = false;
    // Reads the variable at each call, so the test can switch quiet on later by changing it.
    notifier.Quiet = [&] { return quiet; };
    TDownloadEntry e;
    e.Folder = "/home/u/Downloads";
    e.State = TEntryState::Done;
    for (int i = 0; i < 30; ++i) {
        e.FileName = QStringLiteral("f%1.bin").arg(i);
        // Failures fall on 9, 19 and 29, three of the thirty, which is the number the last body
        // must give.
        e.State = i % 10 == 9 ? TEntryState::Failed : TEntryState::Done;
        notifier.Announce(e);
        if (i == 14)
            QTest::qWait(600); // the burst is told while it grows
    }
    // The calls arrive later than they are made, so the wait is for the final total and not for a
    // number of calls, which depends on timing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !fake.Calls.empty() && fake.Calls.back().Summary.endsWith(": 30"); }, 5000));
    int single = 0, counted = 0;
    for (const auto& call : fake.Calls)
        (call.Summary.startsWith("Загрузок завершено") ? counted : single)++;
    // The first nine ends are told one by one and the tenth turns them into a burst. The total of
    // 30 still takes in those nine.
    EXPECT_EQ(single, 9) << "those before the burst was one";
    // At least one count is shown during the 600 ms wait in the middle of the loop, and another
    // after its end.
    EXPECT_GE(counted, 2);
    EXPECT_LE(counted, 4) << "a few times a second at most";
    EXPECT_NE(fake.Calls.back().Replaces, 0u) << "the burst's one notification, replaced";
    EXPECT_EQ(fake.Calls.back().Body, "из них с ошибкой: 3");
    const size_t before = fake.Calls.size();
    // Set only after the burst's calls were counted. The wait that follows lets the burst end, so
    // the next end would otherwise be told on its own.
    quiet = true;
    QTest::qWait(2100); // the burst is over
    notifier.Announce(e);
    // Gives an unwanted call time to arrive; without this wait the check below would pass whatever
    // the notifier did.
    QTest::qWait(500);
    EXPECT_EQ(fake.Calls.size(), before);
    QDBusConnection::disconnectFromBus(QStringLiteral("burst"));
}

TEST(Notifications, WithoutAServiceNothingWaits) {
    TNotifier notifier;
    TDownloadEntry saved;
    saved.Folder = "/tmp";
    saved.FileName = "x";
    saved.State = TEntryState::Done;
    QElapsedTimer clock;
    clock.start();
    // No events are run between the start of the clock and the check, so this measures the call
    // alone: it must not block for an answer from a service that is not there.
    notifier.Announce(saved);
    EXPECT_LT(clock.elapsed(), 1000);
}

// A server's name or reason with markup in it reaches a service that reads the body as
// markup escaped, one that does not as it is: either way the words show as they are.
TEST(Notifications, ABodyOfServerTextShowsAsText) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    // Each round has a new service and a new notifier, so what was learned about one service's
    // capabilities cannot carry over to the other.
    for (const bool markup : {true, false}) {
        SCOPED_TRACE(markup ? "body-markup" : "plain body");
        const QString connection = markup ? QStringLiteral("markup") : QStringLiteral("plain");
        QDBusConnection service =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
        TFakeNotifications fake;
        if (markup)
            fake.Capabilities << QStringLiteral("body-markup");
        ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &fake));
        ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
        TNotifier notifier;
        QTest::qWait(200); // its question about the service's capabilities is answered
        TDownloadEntry failed;
        failed.Url = "http://h/a.iso";
        failed.State = TEntryState::Failed;
        // Holds each of the characters that need escaping: both angle brackets and the ampersand.
        failed.Reason = "<b style=color:red>owned</b> & <img src=x width=300>";
        notifier.Announce(failed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake.Calls.size() == 1; }, 5000));
        const QString body = fake.Calls[0].Body;
        if (markup) {
            EXPECT_FALSE(body.contains("<b")) << body.toStdString();
            // The exact text also shows that escaping is done once. A second pass would escape the
            // ampersands of the first, and the user would see the codes instead of the words.
            EXPECT_TRUE(body.contains("&lt;b style=color:red&gt;owned&lt;/b&gt; &amp; &lt;img"))
                << body.toStdString();
        } else {
            EXPECT_TRUE(body.contains(failed.Reason)) << body.toStdString();
        }
        // Given back at once, because the next round claims the same name on another connection.
        service.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus(connection);
    }
}

} // namespace
