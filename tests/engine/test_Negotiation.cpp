// The job's bind information and request headers, read directly and through a scripted
// transfer.
#include "CaseNames.h"
#include "EventRecorder.h"
#include "scriptedprotocol.h"

#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;
using S = TScriptStep;

// The blank before the line's end belongs to the expected text, here and in the next constant: the
// tests compare the header block character by character.
const QString kAgentLine =
    QStringLiteral("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1) \r\n");
const QString kDefaultHeader =
    QStringLiteral("Content-Type: application/x-www-form-urlencoded \r\n");

// A job that never started (its URL fails the syntax check), to ask directly.
TBSCB* IdleJob(TUrlDownload& d) {
    // The blank in the host is what fails the check. Callers set their properties on d first, then
    // call the job's methods by hand, as a protocol would during a transfer.
    return d.Download("http://bad host/");
}

TEST(GetBindInfo, PostDataBecomesAZeroEndedBlock) {
    TUrlDownload d;
    d.SetMethod(TBindVerbOption::Post);
    d.SetPostData("abc");
    d.SetCodePage(TCodePageOption::UTF8);
    TBSCB* job = IdleJob(d);
    DWORD flags = 0;
    BINDINFO info;
    ASSERT_EQ(job->GetBindInfo(&flags, &info), S_OK);
    // The flags come back through the first argument and must equal what the component itself
    // works out from its options.
    EXPECT_EQ(flags, d.BindFlags());
    // Sizes are fixed numbers, here and for nLength below, and not the sizeof of these types,
    // whose text members are Qt strings.
    EXPECT_EQ(info.cbSize, 84u);
    EXPECT_EQ(info.dwBindVerb, BINDVERB_POST);
    EXPECT_EQ(info.stgmedData.tymed, TYMED_HGLOBAL);
    // The count leaves out the ending zero: "abc" counts 3 while the block holds 4 bytes. The
    // explicit 4 in the next line is needed, or QByteArray would stop at the zero and compare with
    // three bytes.
    EXPECT_EQ(info.cbstgmedData, 3u);
    EXPECT_EQ(info.stgmedData.hGlobal, QByteArray("abc\0", 4));
    EXPECT_EQ(info.dwCodePage, 65001u);
    EXPECT_TRUE(info.szExtraInfo.isNull());
    EXPECT_TRUE(info.szCustomVerb.isNull());
    EXPECT_EQ(info.securityAttributes.nLength, 12u);
    EXPECT_EQ(info.securityAttributes.bInheritHandle, 0);
    EXPECT_TRUE(info.securityAttributes.lpSecurityDescriptor.isNull());
}

// No method is set on d, so the verb is the default GET although post data and a custom verb are
// both given.
TEST(GetBindInfo, GetCarriesNoBodyAndCustomVerbOnlyForCustom) {
    TUrlDownload d;
    d.SetPostData("abc");
    d.SetCustomVerb("PROPFIND");
    d.SetExtraInfo("extra");
    d.Security().SetInheritHandle(true);
    d.Security().SetDescriptor("D:P");
    TBSCB* job = IdleJob(d);
    DWORD flags = 0;
    BINDINFO info;
    ASSERT_EQ(job->GetBindInfo(&flags, &info), S_OK);
    EXPECT_EQ(info.stgmedData.tymed, TYMED_NULL) << "a GET request carries no body";
    // The count still tells of the 3 bytes set on the component, so whether there is a body must
    // be read from tymed, not from this number.
    EXPECT_EQ(info.cbstgmedData, 3u);
    EXPECT_TRUE(info.szCustomVerb.isNull());
    EXPECT_EQ(info.szExtraInfo, "extra");
    // True is passed on as -1, not 1; compare with non-zero rather than with 1.
    EXPECT_EQ(info.securityAttributes.bInheritHandle, -1);
    EXPECT_EQ(info.securityAttributes.lpSecurityDescriptor, "D:P");

    TUrlDownload c;
    c.SetMethod(TBindVerbOption::Custom);
    c.SetCustomVerb("PROPFIND");
    // The same info is filled a second time, so the verb, null a moment ago, must now be written.
    ASSERT_EQ(IdleJob(c)->GetBindInfo(&flags, &info), S_OK);
    EXPECT_EQ(info.dwBindVerb, BINDVERB_CUSTOM);
    EXPECT_EQ(info.szCustomVerb, "PROPFIND");
}

// The three values start out filled so that a change shows: user and password must be overwritten
// with null, as no credentials are set, while the window handle stays as it was.
TEST(Authenticate, WithoutHandlerAnswersTheProperties) {
    TUrlDownload d;
    TBSCB* job = IdleJob(d);
    HWND window = 7;
    QString user = "x", password = "y";
    EXPECT_EQ(job->Authenticate(&window, &user, &password), S_OK);
    EXPECT_TRUE(user.isNull());
    EXPECT_TRUE(password.isNull());
    EXPECT_EQ(window, 7u);
}

// Zero stands for "not given" in both numbers: with both 0 no range line is sent, and an End of 0
// leaves the range open.
struct THeaderCase {
    const char* Name;
    int64_t Begin;
    int64_t End;
    const char* Range; // the range line, "" for none
};

class RangeLine : public testing::TestWithParam<THeaderCase> {};

TEST_P(RangeLine, FollowsTheAgentLine) {
    // The script lets the job begin its transaction, which is when the header block is asked for,
    // and then ends it with success. No server is needed; the protocol's log keeps what would have
    // been sent.
    auto protocol = std::make_shared<TScriptedProtocol>(
        std::vector<TScriptStep>{S::BeginTransaction(), S::Stop(S_OK)});
    TScopedProtocol scope("http", protocol);
    TUrlDownload d;
    // Without options the download is synchronous, so the log can be read as soon as Download
    // returns.
    d.SetOptions({});
    d.Range().SetRangeBegin(GetParam().Begin);
    d.Range().SetRangeEnd(GetParam().End);
    d.Download("http://h/page");
    ASSERT_EQ(protocol->Log()->SentHeaders.size(), 1);
    // The whole block is compared, which also fixes the order: agent line, range line, then the
    // additional headers.
    EXPECT_EQ(protocol->Log()->SentHeaders[0].toStdString(),
              (kAgentLine + QString::fromLatin1(GetParam().Range) + kDefaultHeader).toStdString());
}

// 5368709120 is 5 × 2^30 and does not fit in 32 bits, so a position cut to that width anywhere on
// the way would show in the text.
INSTANTIATE_TEST_SUITE_P(Ranges, RangeLine,
                         testing::Values(THeaderCase{"None", 0, 0, ""},
                                         THeaderCase{"OpenEnded", 100, 0, "Range: bytes=100-\r\n"},
                                         THeaderCase{"Closed", 100, 200,
                                                     "Range: bytes=100-200\r\n"},
                                         THeaderCase{"EndOnly", 0, 200, "Range: bytes=0-200\r\n"},
                                         THeaderCase{"BeyondFourGigabytes", 5368709120, 0,
                                                     "Range: bytes=5368709120-\r\n"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// For a download to a file, a range would have to come from a partial file, and this folder holds
// none. The 100 set on the component must therefore not appear in the block.
TEST(BeginningTransaction, JobWithTargetFileIgnoresComponentRange) {
    auto protocol = std::make_shared<TScriptedProtocol>(
        std::vector<TScriptStep>{S::BeginTransaction(), S::Stop(S_OK)});
    TScopedProtocol scope("http", protocol);
    TUrlDownload d;
    d.SetOptions({});
    d.SetDownloadMethod(dlFile);
    d.SetDownloadDir("/nonexistent-folder");
    d.Range().SetRangeBegin(100);
    // Takes out the default Content-Type line, so that only the agent line and the empty line
    // remain to be compared.
    d.AdditionalHeader().Clear();
    d.AdditionalHeader().Add(""); // one empty line still goes out
    d.Download("http://h/file.zip");
    ASSERT_EQ(protocol->Log()->SentHeaders.size(), 1);
    EXPECT_EQ(protocol->Log()->SentHeaders[0].toStdString(), (kAgentLine + "\r\n").toStdString());
}

TEST(BeginningTransaction, HandlerSeesAndMayReplaceTheBlock) {
    auto protocol = std::make_shared<TScriptedProtocol>(
        std::vector<TScriptStep>{S::BeginTransaction(), S::Stop(S_OK)});
    TScopedProtocol scope("http", protocol);
    TUrlDownload d;
    d.SetOptions({});
    QString seen;
    // The block is passed by reference: what the handler leaves in it goes out in place of the
    // built one, agent line included.
    d.OnBeginningTransaction = [&](TBSCB*, const QString& url, const QString&, uint32_t,
                                   QString& headers) -> HRESULT {
        EXPECT_EQ(url, "http://h/page");
        seen = headers;
        headers = "X-Only: 1\r\n";
        return S_OK;
    };
    d.Download("http://h/page");
    EXPECT_TRUE(seen.startsWith(kAgentLine));
    // value(0) gives an empty string when nothing was sent, so the check fails instead of reading
    // past the list's end.
    EXPECT_EQ(protocol->Log()->SentHeaders.value(0), "X-Only: 1\r\n");
}

// One entry must stay one header line. Sent as it is, the first text would add a Host line of its
// own; a lone \r is refused just like a lone \n.
TEST(BeginningTransaction, LineHoldingALineBreakSendsNothing) {
    for (const char* line : {"X-B: 1\nHost: evil.example", "X-B: 1\rAuthorization: x"}) {
        SCOPED_TRACE(line);
        auto protocol = std::make_shared<TScriptedProtocol>(
            std::vector<TScriptStep>{S::BeginTransaction(), S::Stop(S_OK)});
        TScopedProtocol scope("http", protocol);
        TUrlDownload d;
        d.SetOptions({});
        d.AdditionalHeader().Add(QString::fromLatin1(line));
        HRESULT result = S_OK;
        d.OnComplete = [&](TBSCB*, TStream*, HRESULT r) { result = r; };
        d.Download("http://h/page");
        // The whole request ends with this result; the bad line is not merely skipped while the
        // others go out.
        EXPECT_EQ(result, INET_E_INVALID_REQUEST);
        EXPECT_TRUE(protocol->Log()->SentHeaders.isEmpty());
    }
}

TEST(Redirect, CustomVerbIsDroppedAfterARedirect) {
    // The redirect step makes the job begin a second transaction, so the log holds two requests:
    // PROPFIND for the first address, then a plain GET for the second, although the component's
    // method was never changed back.
    auto protocol = std::make_shared<TScriptedProtocol>(
        std::vector<TScriptStep>{S::BeginTransaction(), S::Redirect("http://h/b"), S::Stop(S_OK)});
    TScopedProtocol scope("http", protocol);
    TUrlDownload d;
    d.SetOptions({});
    d.SetMethod(TBindVerbOption::Custom);
    d.SetCustomVerb("PROPFIND");
    d.Download("http://h/a");
    const auto& requests = protocol->Log()->Requests;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].CustomVerb, "PROPFIND");
    EXPECT_EQ(requests[1].BindVerb, BINDVERB_GET);
    EXPECT_TRUE(requests[1].CustomVerb.isEmpty());
}

} // namespace
