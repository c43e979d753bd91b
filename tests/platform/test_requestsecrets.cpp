// Where a request's secrets may go: origins, secret header lines, URLs as shown.
#include "requestsecrets.h"

#include <gtest/gtest.h>

namespace {

struct TShownCase {
    const char* Url;
    const char* Shown;
};

class Shown : public testing::TestWithParam<TShownCase> {};

TEST_P(Shown, HasNoPassword) {
    EXPECT_EQ(UrlWithoutPassword(GetParam().Url).toStdString(), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(Forms, Shown,
                         testing::Values(TShownCase{"ftp://ann:secret@host/f.zip",
                                                    "ftp://ann@host/f.zip"},
                                         TShownCase{"ann:secret@host/f.bin", "ann@host/f.bin"},
                                         TShownCase{"http://ann:p@ss@host/", "http://ann@host/"},
                                         TShownCase{"http://ann@host/", "http://ann@host/"},
                                         TShownCase{"http://host/a:b@c", "http://host/a:b@c"},
                                         TShownCase{"http://host?q=a:b@c", "http://host?q=a:b@c"},
                                         TShownCase{"localhost:8080/a.txt", "localhost:8080/a.txt"},
                                         TShownCase{"", ""}));

TEST(Origin, NamesSchemeHostAndPort) {
    EXPECT_EQ(OriginOf("http://Example.COM/a"), "http://example.com:80");
    EXPECT_EQ(OriginOf("https://example.com:8443/a"), "https://example.com:8443");
    EXPECT_EQ(OriginOf("HTTPS://example.com/"), "https://example.com:443");
    EXPECT_NE(OriginOf("http://example.com/"), OriginOf("https://example.com/"));
    EXPECT_EQ(OriginOf("not a url"), "");
}

TEST(SecretHeaders, AreTakenOutWhateverTheirCase) {
    EXPECT_EQ(WithoutSecretHeaderLines("User-Agent: a\r\nauthorization: Bearer x\r\nCOOKIE: "
                                       "s=1\r\nProxy-Authorization: Basic y\r\nX-Api-Key: k\r\n")
                  .toStdString(),
              "User-Agent: a\r\nX-Api-Key: k\r\n");
    // A line break of one character still ends a line, as the transfer sends it.
    EXPECT_EQ(WithoutSecretHeaderLines("X-B: 1\nAuthorization: Bearer x\rCookie: c\r\nY: 2")
                  .toStdString(),
              "X-B: 1\r\nY: 2");
}

// The bind information asked again answers the verb and body of `info`.
std::function<HRESULT(TProtocolRequest*)> AnswerAgain(const TProtocolRequest& info) {
    return [info](TProtocolRequest* rebound) {
        rebound->BindVerb = info.BindVerb;
        rebound->CustomVerb = info.CustomVerb;
        rebound->Body = info.Body;
        return S_OK;
    };
}

TEST(Redirect, DropsSecretsForGoodOnceTheOriginChanges) {
    TProtocolRequest r;
    r.URL = "https://a.test/x";
    r.SecretsOrigin = OriginOf(r.URL);
    r.UserName = "ann";
    r.Password = "pw";
    r.AdditionalHeaders = "Authorization: Bearer t\r\nX-Other: 1";
    const auto rebound = AnswerAgain(r);
    FollowRedirect(&r, "https://a.test/y", 302, rebound);
    EXPECT_EQ(r.UserName, "ann") << "same origin: kept";
    FollowRedirect(&r, "http://a.test/y", 302, rebound);
    EXPECT_TRUE(r.SecretsDropped) << "https to http on the same host";
    EXPECT_TRUE(r.UserName.isEmpty() && r.Password.isEmpty());
    EXPECT_EQ(r.AdditionalHeaders, "X-Other: 1");
    FollowRedirect(&r, "https://a.test/z", 302, rebound);
    EXPECT_TRUE(r.UserName.isEmpty()) << "coming back gives nothing back";
}

TEST(Redirect, KeepsVerbAndBodyOnlyFor307And308) {
    for (int code : {301, 302, 303, 307, 308}) {
        TProtocolRequest r;
        r.URL = "http://a.test/x";
        r.BindVerb = BINDVERB_POST;
        r.Body = "b";
        // The bind information asked again: GET, no body.
        FollowRedirect(&r, "http://a.test/y", code, AnswerAgain(TProtocolRequest()));
        const bool keeps = code == 307 || code == 308;
        EXPECT_EQ(r.BindVerb, keeps ? DWORD(BINDVERB_POST) : DWORD(BINDVERB_GET)) << code;
        EXPECT_EQ(r.Body.isEmpty(), !keeps) << code;
    }
}

TEST(Redirect, HopsAndSchemesAreRefusedBeforeAnythingIsAsked) {
    struct {
        const char* Name;
        const char* Target;
        int Followed; // redirects already followed, of at most 2
        HRESULT Result;
    } const rows[] = {
        {"within the limit", "http://a.test/y", 1, S_OK},
        {"one too many", "http://a.test/y", 2, INET_E_REDIRECT_FAILED},
        {"no target", "", 0, INET_E_REDIRECT_FAILED},
        {"another scheme", "ftp://a.test/y", 0, INET_E_UNKNOWN_PROTOCOL},
        {"no scheme served", "nosuchscheme://a.test/y", 0, INET_E_UNKNOWN_PROTOCOL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TProtocolRequest r;
        r.URL = "http://a.test/x";
        r.MaxRedirects = 2;
        r.Redirects = row.Followed;
        bool asked = false;
        const HRESULT hr = FollowRedirect(&r, row.Target, 302, [&](TProtocolRequest*) {
            asked = true;
            return S_OK;
        });
        EXPECT_EQ(hr, row.Result);
        EXPECT_EQ(asked, row.Result == S_OK) << "a refused one is not reported";
        EXPECT_EQ(r.URL, row.Result == S_OK ? QString(row.Target) : QString("http://a.test/x"));
    }
}

TEST(Redirect, AnAcceptedCertificateStaysWithItsOrigin) {
    TProtocolRequest r;
    r.URL = "https://a.test:8443/x";
    r.AcceptedCertificateOrigin = OriginOf(r.URL);
    EXPECT_TRUE(CertificateProblemAccepted(r));
    const auto rebound = AnswerAgain(r);
    ASSERT_EQ(FollowRedirect(&r, "https://a.test:8443/y", 302, rebound), S_OK);
    EXPECT_TRUE(CertificateProblemAccepted(r)) << "same origin";
    ASSERT_EQ(FollowRedirect(&r, "https://b.test:8443/y", 302, rebound), S_OK);
    EXPECT_FALSE(CertificateProblemAccepted(r)) << "another host asks again";
    ASSERT_EQ(FollowRedirect(&r, "https://a.test:8443/z", 302, rebound), S_OK);
    EXPECT_FALSE(CertificateProblemAccepted(r)) << "and coming back too";
}

} // namespace
