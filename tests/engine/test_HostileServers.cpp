// What misbehaving servers get: a clear result, a bounded wait, and a partial file that is
// never corrupted and can still be finished.
#include "CaseNames.h"
#include "EventRecorder.h"
#include "TestFiles.h"
#include "TestServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

struct THostileCase {
    const char* Name;
    const char* Path; // the first segment picks the misbehaviour
    int Existing;     // bytes of the pattern already on disk, 0 for none
    HRESULT Result;
    const char* Status; // the Status text of the final report
    int OnDisk;         // bytes on disk afterwards (a prefix of the pattern); -1: no file
    int Whole;          // finished from a well-behaved server to this size; 0: not tried
};

class HostileServer : public testing::TestWithParam<THostileCase> {
protected:
    static void SetUpTestSuite() {
        FHostile = new TTestServer("hostile_server.py");
        FGood = new TTestServer("http_server.py");
    }
    static void TearDownTestSuite() {
        delete FHostile;
        delete FGood;
    }
    static TTestServer* FHostile;
    static TTestServer* FGood;
};

TTestServer* HostileServer::FHostile = nullptr;
TTestServer* HostileServer::FGood = nullptr;

TEST_P(HostileServer, EndsCleanlyWithAnIntactFile) {
    const THostileCase& c = GetParam();
    ASSERT_TRUE(FHostile->Started() && FGood->Started());
    QTemporaryDir dir;
    const QString target = dir.filePath("h.bin");
    if (c.Existing > 0) {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Pattern(c.Existing));
    }
    TUrlDownload d;
    d.SetOptions({});
    d.SetDownloadMethod(dlFile);
    d.SetDownloadDir(dir.path());
    d.SetTimeOut(1000);
    TEventRecorder r(d);
    QElapsedTimer clock;
    clock.start();
    d.Download(FHostile->Url(QString::fromLatin1(c.Path)));
    EXPECT_LT(clock.elapsed(), 15000) << "a bounded wait";
    ASSERT_EQ(r.Completions, 1);
    EXPECT_EQ(Hex(r.LastResult), Hex(c.Result));
    EXPECT_EQ(r.With("progress:").last().section(':', 2).toStdString(), c.Status);
    if (c.OnDisk < 0) {
        EXPECT_FALSE(QFile::exists(target));
    } else {
        EXPECT_EQ(ReadFile(target), Pattern(c.OnDisk)) << "the file holds the pattern only";
    }
    if (c.Whole > 0) {
        TUrlDownload finish;
        finish.SetOptions({});
        finish.SetDownloadMethod(dlFile);
        finish.SetDownloadDir(dir.path());
        TEventRecorder fr(finish, false);
        finish.Download(FGood->Url(QStringLiteral("/data/h.bin?size=%1").arg(c.Whole)));
        EXPECT_EQ(fr.LastResult, S_OK);
        EXPECT_EQ(ReadFile(target), Pattern(c.Whole)) << "resumed to the whole file";
    }
}

const char* const kFailure = "The download has failed (the connection was interrupted).";
const char* const kTimeout = "The Internet connection has timed out.";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServer,
    testing::Values(
        THostileCase{"BodyCutShort", "/short/h.bin", 0, INET_E_DOWNLOAD_FAILURE, kFailure, 500,
                     1000},
        THostileCase{"ResetMidBody", "/reset/h.bin", 0, INET_E_DOWNLOAD_FAILURE, kFailure, 50000,
                     100000},
        THostileCase{"SilenceBeforeHeaders", "/mute-head/h.bin", 0, INET_E_CONNECTION_TIMEOUT,
                     kTimeout, -1, 0},
        THostileCase{"SilenceInTheBody", "/mute-body/h.bin", 0, INET_E_CONNECTION_TIMEOUT, kTimeout,
                     500, 1000},
        THostileCase{"SlowDripUnderTheTimeOut", "/drip/h.bin", 0, S_OK, "Finished", 2000, 0},
        THostileCase{"EndlessRedirects", "/loop/h.bin", 0, INET_E_REDIRECT_FAILED,
                     "The request is being redirected.", -1, 0},
        THostileCase{"RedirectToUnknownScheme", "/scheme/h.bin", 0, INET_E_UNKNOWN_PROTOCOL,
                     "The protocol is not known and no pluggable protocols have been entered "
                     "that match.",
                     -1, 0},
        // libcurl takes a reply without a status line for HTTP/0.9, which it does not speak.
        THostileCase{"GarbageStatusLine", "/garbage/h.bin", 0, INET_E_UNKNOWN_PROTOCOL,
                     "The protocol is not known and no pluggable protocols have been entered "
                     "that match.",
                     -1, 0},
        THostileCase{"OversizedHeaderLine", "/bighead/h.bin", 0, INET_E_DOWNLOAD_FAILURE, kFailure,
                     -1, 0},
        THostileCase{"BadChunk", "/badchunk/h.bin", 0, INET_E_DOWNLOAD_FAILURE, kFailure, 16, 0},
        THostileCase{"RangeFromTheWrongStart", "/wrongstart/h.bin", 1000, S_OK, "Finished", 5000,
                     0},
        THostileCase{"RangeNotSatisfiable", "/range416/h.bin", 1000, E_ABORT, "Cancelled ...", 1000,
                     0},
        THostileCase{"ClosesAtOnce", "/slam/h.bin", 0, INET_E_DOWNLOAD_FAILURE, kFailure, -1, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
