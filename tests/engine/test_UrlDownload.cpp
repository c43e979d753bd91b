#include "UrlDownload.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

struct TUrlCase {
    const char* Name;
    const char* Given;
    const char* Completed;
};

class CheckUrl : public testing::TestWithParam<TUrlCase> {};

TEST_P(CheckUrl, CompletesAddress) {
    TUrlDownload d;
    d.SetURL(QString::fromUtf8(GetParam().Given));
    d.CheckURL();
    EXPECT_EQ(d.URL().toStdString(), GetParam().Completed);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, CheckUrl,
    testing::Values(
        TUrlCase{"BareHost", "example.org/a.zip", "http://example.org/a.zip"},
        TUrlCase{"Empty", "", "http://"},
        TUrlCase{"HttpInCapitals", "HTTP://EXAMPLE.ORG/", "HTTP://EXAMPLE.ORG/"},
        TUrlCase{"Ftp", "ftp://host/file", "ftp://host/file"},
        TUrlCase{"File", "file:///tmp/a.txt", "file:///tmp/a.txt"},
        TUrlCase{"HttpsContainsHttp", "https://example.org/", "https://example.org/"},
        // Only a scheme the service handles, at the start, counts as one.
        TUrlCase{"HostAndPort", "localhost:8080/a.txt", "http://localhost:8080/a.txt"},
        TUrlCase{"AddressAndPort", "127.0.0.1:8080/results.txt",
                 "http://127.0.0.1:8080/results.txt"},
        TUrlCase{"SchemeWordInAPath", "example.com/wordpress/a.zip",
                 "http://example.com/wordpress/a.zip"},
        TUrlCase{"FileInHostName", "profiles.example.org/x", "http://profiles.example.org/x"},
        TUrlCase{"UserAndPassword", "ann:secret@host/f.bin", "http://ann:secret@host/f.bin"},
        TUrlCase{"UnknownScheme", "wss://example.org/", "http://wss://example.org/"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(UrlDownload, DefaultProtocolPrefixesBareAddresses) {
    TUrlDownload d;
    d.SetDefaultProtocol("https://");
    d.SetURL("example.org/");
    d.CheckURL();
    EXPECT_EQ(d.URL(), "https://example.org/");
    d.SetDefaultProtocol("");
    EXPECT_EQ(d.DefaultProtocol(), "http://");
}

TEST(UrlDownload, ConstructorLeavesPublishedDefaults) {
    TUrlDownload d;
    EXPECT_EQ(d.BindFlags(), 0xB3u); // Options 179 without a setter call of the user
    EXPECT_EQ(d.Options().Bits(), 179u);
    EXPECT_EQ(d.BindVerb(), 0u);
    EXPECT_EQ(d.CodePageNumber(), 0u);
    EXPECT_EQ(d.DownloadMethod(), dlStream);
    EXPECT_EQ(d.TimeOut(), 0);
    EXPECT_EQ(d.ProxySettings().Port(), 80);
    EXPECT_FALSE(d.ProxySettings().AutoLoadProxy());
    ASSERT_EQ(d.AdditionalHeader().Count(), 1);
    EXPECT_EQ(d.AdditionalHeader().Strings(0), "Content-Type: application/x-www-form-urlencoded ");
    EXPECT_EQ(d.UserAgentText(), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1) ");
    EXPECT_FALSE(d.Busy());
}

struct TOptionsCase {
    const char* Name;
    TBindInfoOptions Options;
    uint32_t Flags;
};

class OptionsToFlags : public testing::TestWithParam<TOptionsCase> {};

TEST_P(OptionsToFlags, SetterRecomputesBindFlags) {
    TUrlDownload d;
    d.SetOptions(GetParam().Options);
    EXPECT_EQ(d.BindFlags(), GetParam().Flags);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, OptionsToFlags,
    testing::Values(TOptionsCase{"Empty", {}, 0},
                    TOptionsCase{"AsyncStorageAndSilent",
                                 {TBindInfoOption::AsyncStorage, TBindInfoOption::SilentOperation},
                                 0x1002},
                    TOptionsCase{
                        "IgnoreSecurityProblem", {TBindInfoOption::IgnoreSecurityProblem}, 0x100},
                    TOptionsCase{"HighestOrdinal", {TBindInfoOption::Reserved_3}, 0x800000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(UrlDownload, MethodAndCodePageStorePlatformNumbers) {
    const std::pair<TBindVerbOption, uint32_t> verbs[] = {{TBindVerbOption::Get, 0},
                                                          {TBindVerbOption::Post, 1},
                                                          {TBindVerbOption::Put, 2},
                                                          {TBindVerbOption::Custom, 3}};
    const std::pair<TCodePageOption, uint32_t> pages[] = {
        {TCodePageOption::Ansi, 0},    {TCodePageOption::OEM, 1},
        {TCodePageOption::Mac, 2},     {TCodePageOption::ThreadsAnsi, 3},
        {TCodePageOption::Symbol, 42}, {TCodePageOption::UTF7, 65000},
        {TCodePageOption::UTF8, 65001}};
    TUrlDownload d;
    for (auto [verb, number] : verbs) {
        d.SetMethod(verb);
        EXPECT_EQ(d.BindVerb(), number);
    }
    for (auto [page, number] : pages) {
        d.SetCodePage(page);
        EXPECT_EQ(d.CodePageNumber(), number);
    }
}

TEST(UrlDownload, UserAgentTakesEffectOnlyAtLoading) {
    TUrlDownload d;
    d.SetUserAgent("Velodrop");
    EXPECT_EQ(d.UserAgentText(), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1) ");
    d.Loaded();
    EXPECT_EQ(d.UserAgentText(),
              "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1) Velodrop");
    d.SetUserAgent("Other");
    EXPECT_TRUE(d.UserAgentText().endsWith("Velodrop"));
}

TEST(UrlDownload, AdditionalHeaderSetterCopiesLines) {
    TUrlDownload d;
    TStrings lines;
    lines.Add("X-One: 1");
    lines.Add("X-Two: 2");
    TStrings* owned = &d.AdditionalHeader();
    d.SetAdditionalHeader(lines);
    EXPECT_EQ(&d.AdditionalHeader(), owned);
    EXPECT_EQ(d.AdditionalHeader().Lines(), lines.Lines());
}

} // namespace
