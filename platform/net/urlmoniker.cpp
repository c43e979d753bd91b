// The URL moniker, the bind context, the registry of protocols and the entry points.
#include "urlbinding.h"

#include "curlprotocol.h"
#include "parsedurl.h"

#include <QHash>
#include <QMutex>
#include <curl/curl.h>

#include <algorithm>

// Answers for IUnknown alone, so a caller can't reach TBindCtx itself this way. The pointer given
// out carries a reference of its own, which the caller must release.
HRESULT TBindCtx::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown) {
        *ppv = static_cast<IBindCtx*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

namespace {

class TUrlMoniker final : public IMoniker, private TRefCounted {
public:
    explicit TUrlMoniker(QString url) : FURL(std::move(url)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IMoniker*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }

    // Checks its arguments before it creates anything: only IStream can be asked for, the context
    // needs a callback, and the URL's scheme needs a handler. *ppvObj is cleared first, so each of
    // these failures leaves it null.
    HRESULT BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) override {
        (void)pmkToLeft;
        if (ppvObj)
            *ppvObj = nullptr;
        if (!(riid == IID_IStream))
            return E_NOINTERFACE;
        // The cast is unchecked: pbc must be null or a context from CreateAsyncBindCtx.
        auto* ctx = static_cast<TBindCtx*>(pbc);
        if (!ctx || !ctx->Callback())
            return E_INVALIDARG;
        std::shared_ptr<TProtocolHandler> handler = FindProtocol(UrlScheme(FURL));
        if (!handler)
            return INET_E_UNKNOWN_PROTOCOL;
        // This reference keeps the binding alive while Run works. Whatever needs the binding after
        // Run returns must hold one of its own.
        auto binding = ComPtr<TUrlBinding>::Adopt(new TUrlBinding(FURL, ctx, handler));
        return binding->Run(ppvObj);
    }

private:
    QString FURL;
};

// Lock guards both other fields. The keys are schemes in lower case, which every insert and lookup
// has to keep to.
struct TRegistry {
    QMutex Lock;
    QHash<QString, std::shared_ptr<TProtocolHandler>> Handlers;
    bool Defaults = false;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

// The caller must hold r.Lock. The flag lets this run once only, so a default scheme that was
// removed later stays removed. All the default schemes share one handler object.
void EnsureDefaults(TRegistry& r) {
    if (r.Defaults)
        return;
    r.Defaults = true;
    std::shared_ptr<TProtocolHandler> curl = CreateCurlProtocolHandler();
    for (const QString& scheme : CurlProtocolSchemes())
        r.Handlers.insert(scheme, curl);
}

} // namespace

// A null handler removes the scheme. The result is the handler that was there before, or null, so
// a caller can put it back with a second call.
std::shared_ptr<TProtocolHandler> RegisterProtocol(const QString& scheme,
                                                   std::shared_ptr<TProtocolHandler> handler) {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    // The defaults must go in first: filled in later, they would overwrite the handler registered
    // here, and previous would miss the built-in one.
    EnsureDefaults(r);
    const QString key = scheme.toLower();
    std::shared_ptr<TProtocolHandler> previous = r.Handlers.value(key);
    if (handler)
        r.Handlers.insert(key, std::move(handler));
    else
        r.Handlers.remove(key);
    return previous;
}

QString UrlScheme(const QString& url) {
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    return colon > 0 ? url.left(colon).toLower() : QString();
}

std::shared_ptr<TProtocolHandler> FindProtocol(const QString& scheme) {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    EnsureDefaults(r);
    // The shared pointer is copied under the lock, so a handler in use outlives its replacement in
    // the registry.
    return r.Handlers.value(scheme.toLower());
}

void PrepareUrlMonikerService() {
    FindProtocol(QStringLiteral("http")); // the protocols, and with them libcurl and OpenSSL
}

HRESULT CreateURLMoniker(IMoniker* pmkContext, const QString& szURL, IMoniker** ppmk) {
    (void)pmkContext;
    if (!ppmk)
        return E_POINTER;
    *ppmk = nullptr;
    if (szURL.isEmpty())
        return MK_E_SYNTAX;
    *ppmk = new TUrlMoniker(szURL);
    return S_OK;
}

HRESULT CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* pBSCb, void* pEFetc,
                           IBindCtx** ppBC) {
    (void)reserved;
    (void)pEFetc;
    if (!ppBC)
        return E_POINTER;
    *ppBC = nullptr;
    if (!pBSCb)
        return E_INVALIDARG;
    *ppBC = new TBindCtx(pBSCb);
    return S_OK;
}

// Succeeds too when no binding names the callback. With two live bindings for it, the loop revokes
// one a round and returns in the third.
HRESULT RevokeBindStatusCallback(IBindCtx* pBC, IBindStatusCallback* pBSCb) {
    auto* ctx = static_cast<TBindCtx*>(pBC);
    if (!ctx || !pBSCb)
        return E_INVALIDARG;
    // A revoked binding no longer names the callback and may be freed at once, so look again
    // each time.
    for (;;) {
        const auto& live = ctx->Bindings;
        auto it = std::find_if(live.begin(), live.end(),
                               [pBSCb](TUrlBinding* b) { return b->Callback() == pBSCb; });
        if (it == live.end())
            return S_OK;
        (*it)->Revoke();
    }
}

HRESULT IsValidURL(IBindCtx* pBC, const QString& szURL, DWORD dwReserved) {
    (void)pBC;
    (void)dwReserved;
    const std::shared_ptr<TParsedUrl> u = TParsedUrl::Of(szURL);
    QString scheme, host;
    bool ok = u->Part(CURLUPART_SCHEME, 0, &scheme) == CURLUE_OK;
    if (ok && scheme != QLatin1String("file"))
        ok = u->Part(CURLUPART_HOST, 0, &host) == CURLUE_OK && !host.isEmpty();
    // S_FALSE is a success code, so callers have to compare with S_OK instead of testing for
    // failure.
    return ok ? S_OK : S_FALSE;
}

namespace {
QMutex gTraceLock;
TPhaseTrace gTrace;
} // namespace

void SetPhaseTrace(TPhaseTrace trace) {
    QMutexLocker locker(&gTraceLock);
    gTrace = std::move(trace);
}

void TracePhase(const char* machine, const char* from, const char* to) {
    // The trace is copied under the lock and called after it is released. QMutex is not recursive
    // by default, so a trace that called SetPhaseTrace from inside the lock would deadlock.
    TPhaseTrace trace;
    {
        QMutexLocker locker(&gTraceLock);
        trace = gTrace;
    }
    if (trace)
        trace(machine, from, to);
}
