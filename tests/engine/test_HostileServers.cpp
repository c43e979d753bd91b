// What misbehaving servers get: a clear result, a bounded wait, and a partial file that is
// never corrupted and can still be finished; and what of a request's secrets a redirect may
// carry to another server.
#include "CaseNames.h"
#include "EventRecorder.h"
#include "FakeTimers.h"
#include "TestCertificates.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "wininet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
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
    // When a period of the time-out passes: never, once the request is on its way, or once
    // the first data are in (the server is silent from then on).
    enum { Never, AfterRequest, AfterData } Elapse = Never;
};

class HostileServer : public testing::TestWithParam<THostileCase> {
protected:
    static void SetUpTestSuite() { FHostile = new TTestServer("hostile_server.py"); }
    static void TearDownTestSuite() { delete FHostile; }
    static TTestServer* FHostile;
};

TTestServer* HostileServer::FHostile = nullptr;

// Answers whose header block never ends, with a lone NUL line in it (a fuzzer's finds): each
// fails, whole, a byte at a time or a byte every 2 ms, and nothing is saved.
TEST_F(HostileServer, AnUnendedHeadBlockWithALoneNulLineFailsInEveryTiming) {
    ASSERT_TRUE(FHostile->Started());
    for (const char* name :
         {"nul-line-unended-1", "nul-line-unended-2", "nul-line-unended-3", "nul-line-unended-4"})
        for (const char* timing : {"whole", "bytes", "paced"}) {
            SCOPED_TRACE(std::string(name) + " " + timing);
            QTemporaryDir dir;
            TUrlDownload d;
            d.SetOptions({}); // synchronous, as the fuzzer's download
            d.SetDownloadMethod(dlFile);
            d.SetDownloadDir(dir.path());
            d.SetTimeOut(10000);
            TEventRecorder r(d);
            d.Download(FHostile->Url(QStringLiteral("/fuzzcase/%1?%2").arg(name, timing)));
            EXPECT_TRUE(FAILED(r.LastResult)) << std::hex << r.LastResult;
            EXPECT_TRUE(QDir(dir.path())
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                            .isEmpty());
        }
}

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
    TFakeTimers timers;
    d.SetInactivityTimerMaker(timers.Maker());
    d.SetTimeOut(1000);
    TEventRecorder r(d);
    const auto elapse = [&timers] { QTimer::singleShot(0, [&timers] { timers.Elapse(); }); };
    if (c.Elapse == THostileCase::AfterData) {
        d.OnData = [&](TBSCB*, uint8_t*&, uint32_t& length) {
            if (length > 0)
                elapse();
        };
    }
    if (c.Elapse == THostileCase::AfterRequest) {
        const TOnProgressEvent recorded = d.OnProgress;
        d.OnProgress = [&, recorded](TBSCB* job, uint64_t p, uint64_t m, uint32_t code,
                                     const QString& t, const QString& a, const QString& b,
                                     const QString& e, const QString& f, const QString& g) {
            recorded(job, p, m, code, t, a, b, e, f, g);
            if (code == BINDSTATUS_SENDINGREQUEST)
                elapse();
        };
    }
    QElapsedTimer clock;
    clock.start();
    d.Download(url);
    EXPECT_LT(clock.elapsed(), 15000) << "a bounded wait";
    if (c.Name == std::string("SlowDripUnderTheTimeOut")) {
        EXPECT_GE(timers.Restarts(), 20) << "every piece restarts the period";
    }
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
                     kTimeout, -1, 0, THostileCase::AfterRequest},
        THostileCase{"SilenceInTheBody", "/mute-body/h.bin?once&size=1000", 0, -1,
                     INET_E_CONNECTION_TIMEOUT, kTimeout, 500, 1000, THostileCase::AfterData},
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
        // A header block that does not parse is a broken answer, not a cut connection.
        THostileCase{"OversizedHeaderLine", "/bighead/h.bin", 0, -1, INET_E_DATA_NOT_AVAILABLE,
                     kNoData, -1, 0},
        THostileCase{"NulByteInAHeader", "/nulheader/h.bin", 0, -1, INET_E_DATA_NOT_AVAILABLE,
                     kNoData, -1, 0},
        THostileCase{"NegativeLength", "/neglength/h.bin", 0, -1, INET_E_DATA_NOT_AVAILABLE,
                     kNoData, -1, 0},
        THostileCase{"AMillionHeaderLines", "/manyheads/h.bin", 0, -1, INET_E_DATA_NOT_AVAILABLE,
                     kNoData, -1, 0},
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
        THostileCase{"RedirectThatDoesNotParse", "/badlocation/h.bin", 0, -1,
                     INET_E_REDIRECT_FAILED, "The request is being redirected.", -1, 0},
        THostileCase{"ClosesAtOnce", "/slam/h.bin", 0, -1, INET_E_DOWNLOAD_FAILURE, kFailure, -1,
                     0},
        THostileCase{"HeaderBlockCutOff", "/unended/h.bin", 0, -1, INET_E_DOWNLOAD_FAILURE,
                     kFailure, -1, 0},
        THostileCase{"HeaderBlockCutOffWithPartial", "/unended/h.bin", 500, 1000,
                     INET_E_DOWNLOAD_FAILURE, kFailure, 500, 0},
        THostileCase{"LengthBeyondAnyNumber", "/hugelength/h.bin", 0, -1, INET_E_DOWNLOAD_FAILURE,
                     kFailure, -1, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace

namespace {

// Secrets against redirects: what reaches the server a redirect leads to. The first server
// redirects; the second records what came (/seen). Which secrets are given, and where the
// redirect goes, make the rows.
class SecretsOnRedirect : public testing::TestWithParam<std::tuple<const char*, const char*>> {
protected:
    static void SetUpTestSuite() {
        FCertificates = new TTestCertificates;
        FFirst = new TTestServer("http_server.py");
        FSecond = new TTestServer("http_server.py");
        FTls = new TTestServer("http_server.py", {"--tls", FCertificates->ServerCertificate(),
                                                  FCertificates->ServerKey()});
    }
    static void TearDownTestSuite() {
        delete FFirst;
        delete FSecond;
        delete FTls;
        delete FCertificates;
    }
    void TearDown() override { SetCertificateAuthorities(QString(), QString()); }
    // What the server received since it was last asked.
    static QString Seen(const TTestServer& server) {
        TUrlDownload d;
        d.SetOptions({});
        TEventRecorder r(d, false);
        d.Download(server.Url("/seen"));
        return QString::fromUtf8(r.LastStreamBytes);
    }
    static TTestCertificates* FCertificates;
    static TTestServer* FFirst;
    static TTestServer* FSecond;
    static TTestServer* FTls;
};

TTestCertificates* SecretsOnRedirect::FCertificates = nullptr;
TTestServer* SecretsOnRedirect::FFirst = nullptr;
TTestServer* SecretsOnRedirect::FSecond = nullptr;
TTestServer* SecretsOnRedirect::FTls = nullptr;

TEST_P(SecretsOnRedirect, StayWithTheirOrigin) {
    const QString via = QString::fromLatin1(std::get<0>(GetParam()));
    const QString target = QString::fromLatin1(std::get<1>(GetParam()));
    ASSERT_TRUE(FCertificates->Made() && FFirst->Started() && FSecond->Started() &&
                FTls->Started());
    SetCertificateAuthorities(FCertificates->CaFile(), QString());
    Seen(*FFirst);
    Seen(*FSecond);
    const QString path = via == "user" ? "/auth?user=alice&pass=S3CRET" : "/echo";
    const TTestServer* first = target == "downgrade" ? FTls : FFirst;
    const TTestServer* second = target == "same-origin" ? FFirst : FSecond;
    QString to = second->Url(path);
    if (target == "cross-host")
        to.replace("127.0.0.1", "localhost");
    if (target == "same-origin")
        to = path; // a relative Location
    QString start =
        first->Url("/redirect?code=302&to=" + QString::fromLatin1(QUrl::toPercentEncoding(to)));
    TUrlDownload d;
    d.SetOptions({});
    if (via == "headers") {
        d.AdditionalHeader().Add("Authorization: Bearer T0KEN");
        d.AdditionalHeader().Add("Cookie: s=C00KIE");
        d.AdditionalHeader().Add("Proxy-Authorization: Basic UFJPWFk=");
    } else if (via == "user") {
        d.SetUserName("alice");
        d.SetPassword("S3CRET");
    } else {
        start.replace("://", "://alice:S3CRET@");
    }
    TEventRecorder r(d, false);
    d.Download(start);
    const QString seen = Seen(*second);
    ASSERT_TRUE(seen.contains("GET " + path)) << "the redirect was followed";
    const QString requests = seen.mid(seen.indexOf("GET " + path)); // those after it
    const bool arrives = target == "same-origin";
    for (const char* secret : {"T0KEN", "C00KIE", "UFJPWFk=", "Authorization: Basic"}) {
        if (via == "headers" || QByteArray(secret) == "Authorization: Basic") {
            EXPECT_EQ(requests.contains(secret), arrives) << secret << "\n"
                                                          << requests.toStdString();
        }
    }
    EXPECT_EQ(SUCCEEDED(r.LastResult), arrives || via != "user") << Hex(r.LastResult);
}

INSTANTIATE_TEST_SUITE_P(Rows, SecretsOnRedirect,
                         testing::Combine(testing::Values("headers", "user", "url"),
                                          testing::Values("cross-host", "cross-port", "downgrade",
                                                          "same-origin")),
                         [](const auto& info) {
                             QString name = QStringLiteral("%1_%2").arg(std::get<0>(info.param),
                                                                        std::get<1>(info.param));
                             return name.replace('-', '_').toStdString();
                         });

// A certificate problem accepted for one server counts for that server only: a redirect to
// another with a certificate nobody vouches for asks again.
TEST(CertificateOnRedirect, IsAskedAgainForAnotherOrigin) {
    TTestCertificates certificates;
    ASSERT_TRUE(certificates.Made());
    const QStringList tls{"--tls", certificates.ServerCertificate(), certificates.ServerKey()};
    TTestServer first("http_server.py", tls), second("http_server.py", tls);
    ASSERT_TRUE(first.Started() && second.Started());
    const QString start = first.Url(
        "/redirect?code=302&to=" +
        QString::fromLatin1(QUrl::toPercentEncoding(second.Url("/data/c.bin?size=1000"))));
    struct {
        const char* Name;
        HRESULT SecondAnswer;
        bool Saved;
    } const rows[] = {{"both accepted", S_OK, true}, {"the second refused", E_ABORT, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TUrlDownload d;
        d.SetOptions({});
        TEventRecorder r(d, false);
        int asked = 0;
        d.OnSecurityProblem = [&](TBSCB*, uint32_t) -> HRESULT {
            return ++asked == 1 ? S_OK : row.SecondAnswer;
        };
        d.Download(start);
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(SUCCEEDED(r.LastResult), row.Saved) << Hex(r.LastResult);
        EXPECT_EQ(r.LastStreamBytes, row.Saved ? Pattern(1000) : QByteArray());
    }
}

struct TVerbCase {
    const char* Name;
    int Code;
    const char* Method;
    bool KeepsBody;
};

class RedirectVerb : public testing::TestWithParam<TVerbCase> {};

TEST_P(RedirectVerb, FollowsTheStatus) {
    TTestServer server("http_server.py");
    ASSERT_TRUE(server.Started());
    TUrlDownload d;
    d.SetOptions({});
    d.SetMethod(TBindVerbOption::Post);
    d.SetPostData("b0dy");
    TEventRecorder r(d, false);
    d.Download(server.Url(QStringLiteral("/redirect?code=%1&to=/echo").arg(GetParam().Code)));
    ASSERT_EQ(r.LastResult, S_OK);
    const QString echo = QString::fromUtf8(r.LastStreamBytes);
    EXPECT_TRUE(echo.startsWith(QStringLiteral("METHOD %1\n").arg(GetParam().Method)))
        << echo.toStdString();
    EXPECT_EQ(echo.endsWith("b0dy"), GetParam().KeepsBody);
}

INSTANTIATE_TEST_SUITE_P(Codes, RedirectVerb,
                         testing::Values(TVerbCase{"MovedPermanently", 301, "GET", false},
                                         TVerbCase{"Found", 302, "GET", false},
                                         TVerbCase{"SeeOther", 303, "GET", false},
                                         TVerbCase{"TemporaryRedirect", 307, "POST", true},
                                         TVerbCase{"PermanentRedirect", 308, "POST", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A server whose certificate a private authority signed: refused with a failure result until
// that authority is trusted, by the process's setting or by the variables curl reads.
struct TTrustCase {
    const char* Name;
    const char* How; // "none", "setting", "SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"
    bool Trusted;
};

class PrivateAuthority : public testing::TestWithParam<TTrustCase> {};

TEST_P(PrivateAuthority, IsTrustedOnlyWhenNamed) {
    TTestCertificates certificates;
    ASSERT_TRUE(certificates.Made());
    TTestServer server("http_server.py",
                       {"--tls", certificates.ServerCertificate(), certificates.ServerKey()});
    ASSERT_TRUE(server.Started());
    const QString how = QString::fromLatin1(GetParam().How);
    // The machine's own trust variables are put aside for the row's.
    const char* const kVariables[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};
    QByteArray saved[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = qgetenv(kVariables[i]);
        qunsetenv(kVariables[i]);
    }
    if (how == "setting")
        SetCertificateAuthorities(certificates.CaFile(), QString());
    else if (how != "none")
        qputenv(GetParam().How,
                (how == "SSL_CERT_DIR" ? certificates.CaFolder() : certificates.CaFile()).toUtf8());
    TUrlDownload d;
    d.SetOptions({});
    TEventRecorder r(d);
    d.Download(server.Url("/data/page")); // no name: the stream keeps the bytes
    SetCertificateAuthorities(QString(), QString());
    for (int i = 0; i < 3; ++i) {
        if (saved[i].isNull())
            qunsetenv(kVariables[i]);
        else
            qputenv(kVariables[i], saved[i]);
    }
    if (GetParam().Trusted) {
        EXPECT_EQ(r.LastResult, S_OK);
        EXPECT_EQ(r.LastStreamBytes, Pattern(1000)) << "the server's bytes came through";
    } else {
        EXPECT_TRUE(FAILED(r.LastResult)) << Hex(r.LastResult) << ": a refusal is a failure";
        EXPECT_EQ(Hex(r.LastResult), Hex(HResultFromWinInet(ERROR_INTERNET_INVALID_CA)));
        EXPECT_TRUE(r.Lines.contains("progress:12045:Security Problem."));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, PrivateAuthority,
                         testing::Values(TTrustCase{"NotNamed", "none", false},
                                         TTrustCase{"Setting", "setting", true},
                                         TTrustCase{"CertFile", "SSL_CERT_FILE", true},
                                         TTrustCase{"CurlBundle", "CURL_CA_BUNDLE", true},
                                         TTrustCase{"CertFolder", "SSL_CERT_DIR", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
