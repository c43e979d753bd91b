// The job over libcurl against the scripted HTTP server on 127.0.0.1.
#include "EventRecorder.h"
#include "FakeTimers.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "classes.h"
#include "protocol.h"

#include <QThread>

#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The server comes from the suite's base, and a test without it would fail on each transfer, so
// SetUp stops at once when it did not start.
class CurlTransfer : public TServedSuite<CurlTransfer> {
protected:
    void SetUp() override { ASSERT_TRUE(FServer->Started()) << "the test server did not start"; }

    // The distinct progress lines in order, repeats of one status folded into one.
    static QStringList Steps(const TEventRecorder& r) {
        // Only neighbours are folded: a, a, b, a gives a, b, a, so a step that comes back later
        // still shows.
        QStringList steps;
        for (const QString& l : r.With("progress:"))
            if (steps.isEmpty() || steps.last() != l)
                steps << l;
        return steps;
    }
};

// The codes are not in rising order: 11 and 13 come before 4, 5 and 6. The tests compare the whole
// sequence, so a missing, extra or swapped step fails them.
const QStringList kSuccessfulSteps{
    "progress:0:Starting...",
    "progress:1:Finding resource...",
    "progress:2:Connecting...",
    "progress:11:Sending request...",
    "progress:13:MIME type available...",
    "progress:4:Beginning to download data...",
    "progress:5:Downloading data...",
    "progress:6:Done.",
    "progress:0:Finished",
};

TEST_F(CurlTransfer, SynchronousTransferEndsFinished) {
    TUrlDownload d;
    // Asynchronous is left out of these options, which is why the checks can follow Download
    // without waiting.
    d.SetOptions({TBindInfoOption::GetNewestVersion, TBindInfoOption::PullData});
    TEventRecorder r(d);
    d.Download(FServer->Url("/data/page?size=300000"));
    ASSERT_EQ(r.Completions, 1) << "the whole transfer runs inside Download";
    EXPECT_EQ(Joined(Steps(r)), Joined(kSuccessfulSteps));
    EXPECT_EQ(r.LastResult, S_OK);
    EXPECT_EQ(r.LastStreamBytes, Pattern(300000));
}

TEST_F(CurlTransfer, AsynchronousDownloadReturnsAtOnce) {
    TUrlDownload d;
    TEventRecorder r(d);
    d.Download(FServer->Url("/data/page?size=5000"));
    // Nothing beyond the first report may arrive before the event loop runs; the other steps come
    // during WaitForComplete.
    EXPECT_EQ(r.With("progress:"), QStringList{"progress:0:Starting..."});
    EXPECT_TRUE(d.Busy());
    ASSERT_TRUE(r.WaitForComplete());
    EXPECT_EQ(Joined(Steps(r)), Joined(kSuccessfulSteps));
    EXPECT_EQ(r.LastStreamBytes, Pattern(5000));
    EXPECT_FALSE(d.Busy());
}

TEST_F(CurlTransfer, RefusedPortEndsWithCannotConnect) {
    TUrlDownload d;
    TEventRecorder r(d);
    d.Download(QStringLiteral("http://127.0.0.1:%1/x").arg(UnusedPort()));
    ASSERT_TRUE(r.WaitForComplete());
    EXPECT_EQ(Hex(r.LastResult), Hex(INET_E_CANNOT_CONNECT));
    // The end of the job is compared as a block, since the order of its last six lines matters
    // too. The number in the progress line is 0x800c0004 read as a signed value.
    const QStringList tail = r.Lines.mid(r.Lines.size() - 6);
    EXPECT_EQ(
        Joined(tail),
        Joined(QStringList{"busy:0", "error:The attempt to connect to the Internet has failed.",
                           "respond:", "status:Download Error.",
                           "progress:-2146697212:The attempt to connect to the Internet "
                           "has failed.",
                           "complete:0x800c0004"}));
}

TEST_F(CurlTransfer, RedirectIsReportedAndFollowed) {
    TUrlDownload d;
    TEventRecorder r(d);
    // The target's "?" and "=" are escaped, so size=777 belongs to the address redirected to and
    // not to /redirect itself.
    d.Download(FServer->Url("/redirect?to=/data/moved%3Fsize%3D777"));
    ASSERT_TRUE(r.WaitForComplete());
    EXPECT_EQ(r.LastResult, S_OK);
    EXPECT_EQ(r.With("status:Server redirecting client...").size(), 2);
    EXPECT_TRUE(Steps(r).contains("progress:3:Server redirecting client..."));
    EXPECT_EQ(r.LastStreamBytes, Pattern(777));
}

TEST_F(CurlTransfer, EndlessRedirectsEndWithAFailure) {
    TUrlDownload d;
    TEventRecorder r(d, false);
    d.Download(FServer->Url("/loop"));
    ASSERT_TRUE(r.WaitForComplete());
    EXPECT_EQ(Hex(r.LastResult), Hex(INET_E_REDIRECT_FAILED));
}

TEST_F(CurlTransfer, StalledServerTimesOut) {
    TUrlDownload d;
    TFakeTimers timers;
    // The inactivity timer is replaced by one the test fires itself, so the 300 set below is not
    // waited for in real time.
    d.SetInactivityTimerMaker(timers.Maker());
    d.SetTimeOut(300);
    TEventRecorder r(d, false);
    // The first half has come and the server says nothing more: a period passes.
    d.OnData = [&](TBSCB*, uint8_t*&, uint32_t& length) {
        // The elapse is queued for the event loop instead of being called here, so the time-out
        // does not strike while the job is still inside its data handler.
        if (length > 0)
            QTimer::singleShot(0, [&timers] { timers.Elapse(); });
    };
    d.Download(FServer->Url("/stall?size=2000&ms=20000"));
    ASSERT_TRUE(r.WaitForComplete(10000)) << "the stall must be cut short by the time-out";
    EXPECT_EQ(Hex(r.LastResult), Hex(INET_E_CONNECTION_TIMEOUT));
}

TEST_F(CurlTransfer, SlowJobKeepsTheUnreadDataBounded) {
    // The job stalls at its first notification, as on a slow disk, while the server sends on:
    // the transfer must stop reading instead of holding everything that arrived meanwhile.
    TUrlDownload d;
    d.SetOptions({TBindInfoOption::GetNewestVersion, TBindInfoOption::PullData});
    TEventRecorder r(d, false);
    // notification adds up the bytes of the notification under way; largest keeps the biggest sum
    // seen.
    uint64_t notification = 0, largest = 0;
    int notifications = 0;
    d.OnData = [&](TBSCB*, uint8_t*&, uint32_t& length) {
        // An empty chunk marks the end of a notification, so chunks with data only add to the sum,
        // and the code below runs once for each notification.
        if (length > 0) {
            notification += length;
            return;
        }
        // Only the first notification sleeps; the later ones run at full speed.
        if (notifications++ == 0)
            QThread::msleep(200);
        largest = std::max(largest, notification);
        notification = 0;
    };
    // 48 MiB, far more than may pile up during the pause.
    const int size = 48 << 20;
    d.Download(FServer->Url(QStringLiteral("/data/big?size=%1").arg(size)));
    ASSERT_EQ(r.Completions, 1);
    EXPECT_EQ(r.LastResult, S_OK);
    EXPECT_EQ(r.LastStreamBytes, Pattern(size));
    // The pause threshold plus the rest of the receive that crossed it.
    EXPECT_LE(largest, kPauseThreshold + (1u << 20));
    // More than 24 notifications for 48 MiB means that one holds less than 2 MiB on average.
    EXPECT_GT(notifications, 24) << "the data comes in many notifications";
}

} // namespace
