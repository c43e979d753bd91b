// The URL moniker service on its own, with a plain recording callback and scripted transfers.
#include "scriptedprotocol.h"
#include "urlmon.h"

#include "CaseNames.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using testcase::PrintTo;

using S = TScriptStep;

class TRecordingCallback final : public IBindStatusCallback, public IHttpNegotiate {
public:
    QStringList Calls;
    ComPtr<IBinding> Binding;
    ComPtr<IStream> Stream;
    DWORD Flags = 0;
    HRESULT StopResult = S_OK;
    bool Stopped = false;
    std::function<HRESULT(ULONG)> ProgressAnswer = [](ULONG) { return S_OK; };
    std::function<void(IBinding*)> OnResponseHook;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IBindStatusCallback)
            *ppv = static_cast<IBindStatusCallback*>(this);
        else if (riid == IID_IHttpNegotiate)
            *ppv = static_cast<IHttpNegotiate*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    HRESULT OnStartBinding(DWORD, IBinding* pib) override {
        Calls << "start";
        Binding = pib;
        return S_OK;
    }
    HRESULT GetPriority(int32_t*) override { return S_OK; }
    HRESULT OnLowResource(DWORD) override { return S_OK; }
    HRESULT OnProgress(uint64_t, uint64_t, ULONG code, const QString&) override {
        Calls << QStringLiteral("progress %1").arg(code);
        return ProgressAnswer(code);
    }
    HRESULT OnStopBinding(HRESULT hr, const QString&) override {
        Calls << "stop";
        StopResult = hr;
        Stopped = true;
        Binding.Clear();
        return S_OK;
    }
    HRESULT GetBindInfo(DWORD* flags, BINDINFO*) override {
        Calls << "bindinfo";
        *flags = Flags;
        return S_OK;
    }
    HRESULT OnDataAvailable(DWORD bscf, uint64_t size, FORMATETC*, STGMEDIUM* m) override {
        Calls << QStringLiteral("data %1 %2").arg(bscf).arg(size);
        if (m && m->pstm && !Stream)
            Stream = m->pstm;
        return S_OK;
    }
    HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
    HRESULT BeginningTransaction(const QString&, const QString&, DWORD, QString* headers) override {
        Calls << "begin";
        *headers = "X-Test: 1\r\n";
        return S_OK;
    }
    HRESULT OnResponse(DWORD code, const QString&, const QString&, QString*) override {
        Calls << QStringLiteral("response %1").arg(code);
        if (OnResponseHook)
            OnResponseHook(Binding.Get());
        return S_OK;
    }
    int Refs = 0;
};

// Binds the URL with the callback and runs the loop until the binding stops.
HRESULT Bind(const QString& url, TRecordingCallback& cb) {
    ComPtr<IMoniker> moniker;
    ComPtr<IBindCtx> ctx;
    EXPECT_EQ(CreateURLMoniker(nullptr, url, moniker.Put()), S_OK);
    EXPECT_EQ(CreateAsyncBindCtx(0, &cb, nullptr, ctx.Put()), S_OK);
    void* stream = nullptr;
    const HRESULT hr = moniker->BindToStorage(ctx.Get(), nullptr, IID_IStream, &stream);
    if (stream)
        static_cast<IStream*>(stream)->Release();
    QEventLoop loop;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        if (cb.Stopped)
            loop.quit();
    });
    guard.start(1);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    if (!cb.Stopped && SUCCEEDED(hr))
        loop.exec();
    return hr;
}

struct TValidCase {
    const char* Name;
    const char* Url;
    HRESULT Result;
};

class ValidUrl : public testing::TestWithParam<TValidCase> {};

TEST_P(ValidUrl, ChecksSyntax) {
    EXPECT_EQ(IsValidURL(nullptr, QString::fromUtf8(GetParam().Url), 0), GetParam().Result);
}

INSTANTIATE_TEST_SUITE_P(Urls, ValidUrl,
                         testing::Values(TValidCase{"Http", "http://example.org/a?b#c", S_OK},
                                         TValidCase{"WithPort", "http://127.0.0.1:8080/", S_OK},
                                         TValidCase{"LocalFile", "file:///tmp/x", S_OK},
                                         TValidCase{"SchemeOnly", "http://", S_FALSE},
                                         TValidCase{"SpaceInHost", "http://bad host/", S_FALSE},
                                         TValidCase{"NoScheme", "example.org", S_FALSE},
                                         TValidCase{"BadPort", "http://h:99999999/", S_FALSE}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(UrlMoniker, AsynchronousBindingDeliversEventsInScriptOrder) {
    auto protocol = std::make_shared<TScriptedProtocol>(
        std::vector<TScriptStep>{S::Progress(BINDSTATUS_FINDINGRESOURCE), S::BeginTransaction(),
                                 S::Response(200, "HTTP/1.1 200 OK\r\n\r\n"), S::Data("ab"),
                                 S::Data("cd", true), S::Stop(S_OK)});
    TScopedProtocol scope("http", protocol);
    TRecordingCallback cb;
    cb.Flags = BINDF_ASYNCHRONOUS;
    EXPECT_EQ(Bind("http://h/x", cb), MK_S_ASYNCHRONOUS);
    EXPECT_EQ(cb.Calls.join(',').toStdString(),
              "bindinfo,start,progress 1,begin,response 200,data 1 2,data 12 4,stop");
    EXPECT_EQ(cb.StopResult, S_OK);
    EXPECT_EQ(protocol->Log()->SentHeaders, QStringList{"X-Test: 1\r\n"});
    EXPECT_EQ(cb.Refs, 0) << "the service lets go of the callback after OnStopBinding";

    char buf[8] = {};
    ULONG got = 0;
    ASSERT_TRUE(cb.Stream);
    EXPECT_EQ(cb.Stream->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(QByteArray(buf, int(got)), "abcd");
    EXPECT_EQ(cb.Stream->Read(buf, 8, &got), S_FALSE) << "the end of the data";
    cb.Stream.Clear();
}

TEST(UrlMoniker, FailureAnswerEndsBindingWithAbort) {
    auto protocol = std::make_shared<TScriptedProtocol>(std::vector<TScriptStep>{
        S::Progress(BINDSTATUS_FINDINGRESOURCE), S::Progress(BINDSTATUS_CONNECTING),
        S::Data("never", true), S::Stop(S_OK)});
    TScopedProtocol scope("http", protocol);
    TRecordingCallback cb;
    cb.ProgressAnswer = [](ULONG) { return E_FAIL; };
    EXPECT_EQ(Bind("http://h/x", cb), S_OK);
    EXPECT_EQ(cb.Calls.join(',').toStdString(), "bindinfo,start,progress 1,stop");
    EXPECT_EQ(cb.StopResult, E_ABORT);
    EXPECT_EQ(protocol->Log()->Cancels, 1);
}

TEST(UrlMoniker, AbortOutsideCallbackStopsAtOnceAndOnlyOnce) {
    auto protocol = std::make_shared<TScriptedProtocol>(std::vector<TScriptStep>{
        S::Progress(BINDSTATUS_FINDINGRESOURCE), S::Stop(S_OK).After(60000)});
    TScopedProtocol scope("http", protocol);
    TRecordingCallback cb;
    cb.Flags = BINDF_ASYNCHRONOUS;
    ComPtr<IMoniker> moniker;
    ComPtr<IBindCtx> ctx;
    CreateURLMoniker(nullptr, "http://h/x", moniker.Put());
    CreateAsyncBindCtx(0, &cb, nullptr, ctx.Put());
    ASSERT_EQ(moniker->BindToStorage(ctx.Get(), nullptr, IID_IStream, nullptr), MK_S_ASYNCHRONOUS);
    QElapsedTimer waited;
    waited.start();
    while (cb.Calls.size() < 3 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_GE(cb.Calls.size(), 3u) << "the binding began within the bound";
    ComPtr<IBinding> binding = cb.Binding;
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->Abort(), S_OK);
    EXPECT_TRUE(cb.Stopped) << "no callback was running, so the stop came inside Abort";
    EXPECT_EQ(cb.StopResult, E_ABORT);
    EXPECT_EQ(binding->Abort(), INET_E_RESULT_DISPATCHED);
}

TEST(UrlMoniker, QueryInfoAnswersFinalResponseHeaders) {
    auto protocol = std::make_shared<TScriptedProtocol>(std::vector<TScriptStep>{
        S::BeginTransaction(),
        S::Response(200, "HTTP/1.1 200 OK\r\nContent-Length: 6000000000\r\n"
                         "content-disposition: attachment; filename=\"a.zip\"\r\n"
                         "X-Pad :  padded \t\r\n\r\n"),
        S::Data("x", true), S::Stop(S_OK)});
    TScopedProtocol scope("http", protocol);
    TRecordingCallback cb;
    uint64_t length64 = 0;
    uint32_t length32 = 0;
    QByteArray disposition, status, padded;
    HRESULT absent = S_OK, tooSmall = S_OK;
    DWORD needed = 0;
    cb.OnResponseHook = [&](IBinding* binding) {
        void* p = nullptr;
        ASSERT_EQ(binding->QueryInterface(IID_IWinInetHttpInfo, &p), S_OK);
        auto info = ComPtr<IWinInetHttpInfo>::Adopt(static_cast<IWinInetHttpInfo*>(p));
        DWORD size = 8;
        info->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64, &length64, &size,
                        nullptr, nullptr);
        size = 4;
        info->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length32, &size,
                        nullptr, nullptr);
        // A string comes with its terminating zero, whatever the buffer held before.
        char buffer[64];
        const auto ask = [&](DWORD option, const char* name = nullptr) {
            std::memset(buffer, 'x', sizeof buffer);
            if (name)
                std::strcpy(buffer, name);
            DWORD room = sizeof buffer;
            return info->QueryInfo(option, buffer, &room, nullptr, nullptr) == S_OK
                       ? QByteArray(buffer)
                       : QByteArray("(none)");
        };
        disposition = ask(HTTP_QUERY_CONTENT_DISPOSITION);
        status = ask(HTTP_QUERY_STATUS_CODE);
        padded = ask(HTTP_QUERY_CUSTOM, "x-PAD");
        size = sizeof(buffer);
        absent = info->QueryInfo(HTTP_QUERY_ACCEPT_RANGES, buffer, &size, nullptr, nullptr);
        needed = 3;
        tooSmall =
            info->QueryInfo(HTTP_QUERY_CONTENT_DISPOSITION, buffer, &needed, nullptr, nullptr);
    };
    Bind("http://h/x", cb);
    EXPECT_EQ(length64, 6000000000u);
    EXPECT_EQ(length32, 0xFFFFFFFFu) << "a 32-bit answer saturates instead of wrapping";
    EXPECT_EQ(disposition, "attachment; filename=\"a.zip\"");
    EXPECT_EQ(status, "200");
    EXPECT_EQ(padded, "padded") << "a name in any case; the value without the spaces around it";
    EXPECT_EQ(absent, S_FALSE);
    EXPECT_EQ(tooSmall, E_NOT_SUFFICIENT_BUFFER);
    EXPECT_EQ(needed, DWORD(disposition.size() + 1));
}

TEST(UrlMoniker, UnregisteredSchemeDoesNotStart) {
    TRecordingCallback cb;
    ComPtr<IMoniker> moniker;
    ComPtr<IBindCtx> ctx;
    CreateURLMoniker(nullptr, "nosuchscheme://h/", moniker.Put());
    CreateAsyncBindCtx(0, &cb, nullptr, ctx.Put());
    EXPECT_EQ(moniker->BindToStorage(ctx.Get(), nullptr, IID_IStream, nullptr),
              INET_E_UNKNOWN_PROTOCOL);
    EXPECT_TRUE(cb.Calls.isEmpty());
}

} // namespace
