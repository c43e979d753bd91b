// The proxy setting of the component over libcurl, against the scripted server acting as a
// proxy on 127.0.0.1.
#include "EventRecorder.h"
#include "TestServer.h"
#include "classes.h"

#include <gtest/gtest.h>

namespace {

// Downloads the URL into memory with a component; answers the body.
QByteArray Fetch(TUrlDownload& d, const QString& url) {
    d.SetOptions({});
    QByteArray body;
    d.OnComplete = [&](TBSCB*, TStream* s, HRESULT hr) {
        auto* m = dynamic_cast<TMemoryStream*>(s);
        if (hr == S_OK && m)
            body = QByteArray(reinterpret_cast<const char*>(m->Memory()), m->Size());
    };
    d.Download(url);
    return body;
}

class Proxy : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FServer.Started()); }
    QByteArray ProxiedCount() {
        TUrlDownload d;
        return Fetch(d, FServer.Url("/proxied-count"));
    }
    TTestServer FServer{"http_server.py"};
};

TEST_F(Proxy, AppliedAtLoadingUntilDestruction) {
    {
        TUrlDownload d;
        d.ProxySettings().SetAutoLoadProxy(true);
        d.ProxySettings().SetServer("127.0.0.1");
        d.ProxySettings().SetPort(FServer.Port());
        d.Loaded();
        EXPECT_EQ(Fetch(d, "http://example.invalid/file"), "proxied http://example.invalid/file")
            << "the proxy receives the request in absolute form";
        TUrlDownload other; // every later transfer of the process goes through it
        EXPECT_EQ(Fetch(other, "http://example.invalid/b"), "proxied http://example.invalid/b");
    }
    EXPECT_EQ(ProxiedCount(), "2") << "the destructor took the proxy out again";
}

TEST_F(Proxy, NothingReachesTheProxyWhenNotLoaded) {
    TUrlDownload d;
    d.ProxySettings().SetServer("127.0.0.1");
    d.ProxySettings().SetPort(FServer.Port());
    d.Loaded(); // AutoLoadProxy is off
    EXPECT_EQ(Fetch(d, FServer.Url("/data/x?size=10")).size(), 10);
    EXPECT_EQ(ProxiedCount(), "0");
}

TEST_F(Proxy, EmptyServerIsNotApplied) {
    TUrlDownload d;
    d.ProxySettings().SetAutoLoadProxy(true);
    d.Loaded();
    EXPECT_EQ(Fetch(d, FServer.Url("/data/x?size=10")).size(), 10);
    EXPECT_EQ(ProxiedCount(), "0");
}

} // namespace
