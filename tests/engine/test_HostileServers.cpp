// What misbehaving servers get: a clear result, a bounded wait, and a partial file that is
// never corrupted and can still be finished.
#include "CaseNames.h"
#include "EventRecorder.h"
#include "TestFiles.h"
#include "TestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

struct THostileCase {
    const char* Name;
    const char* Path; // the first segment picks the misbehaviour
    int Existing;     // bytes of the pattern this download left unfinished, 0 for none
    int Recorded;     // the whole length the unfinished file recorded; -1 for unknown
    HRESULT Result;
    const char* Status; // the Status text of the final report
    int OnDisk;         // bytes on disk afterwards (a prefix of the pattern); -1: no file
    int Whole;          // finished from a well-behaved server to this size; 0: not tried
};

class HostileServer : public testing::TestWithParam<THostileCase> {
protected:
    static void SetUpTestSuite() { FHostile = new TTestServer("hostile_server.py"); }
    static void TearDownTestSuite() { delete FHostile; }
    static TTestServer* FHostile;
};

TTestServer* HostileServer::FHostile = nullptr;

TEST_P(HostileServer, EndsCleanlyWithAnIntactFile) {
    const THostileCase& c = GetParam();
    ASSERT_TRUE(FHostile->Started());
    QTemporaryDir dir;
    const QString target = dir.filePath("h.bin");
    const QString url = FHostile->Url(QString::fromLatin1(c.Path));
    if (c.Existing > 0) {
        ASSERT_TRUE(WritePartialFile(target, Pattern(c.Existing), url, c.Recorded));
    }
    TUrlDownload d;
    d.SetOptions({});
    d.SetDownloadMethod(dlFile);
    d.SetDownloadDir(dir.path());
    d.SetTimeOut(1000);
    TEventRecorder r(d);
    QElapsedTimer clock;
    clock.start();
    d.Download(url);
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
        // The same address behaves at its second request.
        TUrlDownload finish;
        finish.SetOptions({});
        finish.SetDownloadMethod(dlFile);
        finish.SetDownloadDir(dir.path());
        TEventRecorder fr(finish, false);
        finish.Download(url);
        EXPECT_EQ(fr.LastResult, S_OK);
        EXPECT_EQ(ReadFile(target), Pattern(c.Whole)) << "resumed to the whole file";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"h.bin"});
    }
}

const char* const kFailure = "The download has failed (the connection was interrupted).";
const char* const kTimeout = "The Internet connection has timed out.";
const char* const kNoData = "An Internet connection was established, but the data cannot be "
                            "retrieved.";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServer,
    testing::Values(
        THostileCase{"BodyCutShort", "/short/h.bin?once&size=1000", 0, -1, INET_E_DOWNLOAD_FAILURE,
                     kFailure, 500, 1000},
        THostileCase{"ResetMidBody", "/reset/h.bin?once&size=100000", 0, -1,
                     INET_E_DOWNLOAD_FAILURE, kFailure, 50000, 100000},
        THostileCase{"SilenceBeforeHeaders", "/mute-head/h.bin", 0, -1, INET_E_CONNECTION_TIMEOUT,
                     kTimeout, -1, 0},
        THostileCase{"SilenceInTheBody", "/mute-body/h.bin?once&size=1000", 0, -1,
                     INET_E_CONNECTION_TIMEOUT, kTimeout, 500, 1000},
        THostileCase{"SlowDripUnderTheTimeOut", "/drip/h.bin", 0, -1, S_OK, "Finished", 2000, 0},
        THostileCase{"EndlessRedirects", "/loop/h.bin", 0, -1, INET_E_REDIRECT_FAILED,
                     "The request is being redirected.", -1, 0},
        THostileCase{"RedirectToUnknownScheme", "/scheme/h.bin", 0, -1, INET_E_UNKNOWN_PROTOCOL,
                     "The protocol is not known and no pluggable protocols have been entered "
                     "that match.",
                     -1, 0},
        // libcurl takes a reply without a status line for HTTP/0.9, which it does not speak.
        THostileCase{"GarbageStatusLine", "/garbage/h.bin", 0, -1, INET_E_UNKNOWN_PROTOCOL,
                     "The protocol is not known and no pluggable protocols have been entered "
                     "that match.",
                     -1, 0},
        THostileCase{"OversizedHeaderLine", "/bighead/h.bin", 0, -1, INET_E_DOWNLOAD_FAILURE,
                     kFailure, -1, 0},
        THostileCase{"BadChunk", "/badchunk/h.bin", 0, -1, INET_E_DOWNLOAD_FAILURE, kFailure, 16,
                     0},
        // A 206 that does not continue the partial file leaves it as it was.
        THostileCase{"RangeFromTheWrongStart", "/wrongstart/h.bin", 1000, -1,
                     INET_E_DATA_NOT_AVAILABLE, kNoData, 1000, 0},
        // A 416 for exactly the recorded whole: the partial file was complete already.
        THostileCase{"RangeNotSatisfiableWhenComplete", "/range416/h.bin", 1000, 1000, S_OK,
                     "Finished", 1000, 0},
        THostileCase{"RangeNotSatisfiable", "/range416/h.bin", 1000, -1, HResultFromHttpStatus(416),
                     "Error: -2145844832 HTTP 416 Requested Range Not Satisfiable", 1000, 0},
        THostileCase{"ClosesAtOnce", "/slam/h.bin", 0, -1, INET_E_DOWNLOAD_FAILURE, kFailure, -1,
                     0}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
