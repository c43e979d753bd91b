// The URL moniker service: interfaces, structures and entry points.
//
// Contract (the job side relies on all of it):
// - Every callback arrives on the thread that called BindToStorage, never from inside a
//   transfer library's own callback, so a callback may abort, cancel or start another binding.
// - Without BINDF_ASYNCHRONOUS, BindToStorage runs a nested event loop until the binding has
//   stopped (its OnStopBinding has returned). With it, BindToStorage answers MK_S_ASYNCHRONOUS
//   and the callbacks arrive later through the event loop.
// - GetBindInfo is called inside BindToStorage in both modes (its flags choose the mode);
//   OnStartBinding and everything after it come from the event loop for an asynchronous
//   binding, so a Cancel right after BindToStorage reaches OnStartBinding.
// - A failure answer of a callback ends the binding; OnStopBinding then follows with E_ABORT.
// - Texts handed over as QString belong to the receiver; a null QString stands for nil.
#pragma once

#include "com.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class IBinding;
class IStream;

struct SECURITY_ATTRIBUTES {
    DWORD nLength = 0;
    QString lpSecurityDescriptor; // null: no descriptor
    BOOL bInheritHandle = 0;
};

struct STGMEDIUM {
    DWORD tymed = TYMED_NULL;
    QByteArray hGlobal; // TYMED_HGLOBAL: the block itself, handed over by value
    IStream* pstm = nullptr;
    IUnknown* pUnkForRelease = nullptr;
};

struct FORMATETC {
    uint16_t cfFormat = 0;
    DWORD dwAspect = 1;
    int32_t lindex = -1;
    DWORD tymed = TYMED_NULL;
};

// The most connections one download opens, whatever it asks for.
constexpr int kMostConnections = 16;

// This platform's own: the places one resource can be fetched from and what each of its
// pieces hashes to (a Metalink's), so that a download takes its pieces from all of them.
struct TMirrorPlan {
    QStringList Urls;       // http and https addresses, the preferred first
    uint64_t Size = 0;      // of the resource, which every place serves whole
    QString PieceAlgorithm; // "sha-256" or "sha-512"; empty: the pieces are not checked
    uint64_t PieceLength = 0;
    std::shared_ptr<const std::vector<QByteArray>> PieceDigests; // one a piece, in order; or null
    // A strong entity tag that names the resource wherever it comes from: a part of it is
    // resumed only against the same plan.
    QString Validator;
    // The names of the user's own header lines, sent to no place of another origin than the
    // one the download's secrets are for.
    QStringList PrivateHeaders;
};

struct BINDINFO {
    ULONG cbSize = 0;
    QString szExtraInfo;
    STGMEDIUM stgmedData;
    DWORD grfBindInfoF = 0;
    DWORD dwBindVerb = BINDVERB_GET;
    QString szCustomVerb;
    uint64_t cbstgmedData = 0;
    DWORD dwOptions = 0;
    DWORD dwOptionsFlags = 0;
    DWORD dwCodePage = 0;
    SECURITY_ATTRIBUTES securityAttributes;
    // This platform's own: the most connections the download may open for one resource,
    // each fetching pieces of it (HTTP GET only); 0 or 1 is one connection.
    ULONG cConnections = 1;
    // This platform's own too: the most bytes a second the download receives; 0 is no limit.
    int64_t llMaxReceiveSpeed = 0;
    // And: a transfer that receives fewer than dwLowSpeedLimit bytes a second over
    // dwLowSpeedTime seconds ends as timed out (a drip keeps no connection); 0: no such rule.
    DWORD dwLowSpeedLimit = 0;
    DWORD dwLowSpeedTime = 0;
    // And: the one server key ("sha256//BASE64" of its public key) whose certificate the
    // user accepted despite its problem; empty: none.
    QString szPinnedPublicKey;
    // And: the places of the resource to fetch its pieces from; null: the address alone.
    std::shared_ptr<const TMirrorPlan> pMirrors;
};

class IBindStatusCallback : public IUnknown {
public:
    virtual HRESULT OnStartBinding(DWORD dwReserved, IBinding* pib) = 0;
    virtual HRESULT GetPriority(int32_t* pnPriority) = 0;
    virtual HRESULT OnLowResource(DWORD reserved) = 0;
    // Counts are 64-bit so that files over 4 GiB are told correctly.
    virtual HRESULT OnProgress(uint64_t ulProgress, uint64_t ulProgressMax, ULONG ulStatusCode,
                               const QString& szStatusText) = 0;
    virtual HRESULT OnStopBinding(HRESULT hresult, const QString& szError) = 0;
    virtual HRESULT GetBindInfo(DWORD* grfBINDF, BINDINFO* pbindinfo) = 0;
    // dwSize is the total number of bytes made available so far.
    virtual HRESULT OnDataAvailable(DWORD grfBSCF, uint64_t dwSize, FORMATETC* pformatetc,
                                    STGMEDIUM* pstgmed) = 0;
    virtual HRESULT OnObjectAvailable(REFIID riid, IUnknown* punk) = 0;

protected:
    ~IBindStatusCallback() = default;
};

class IHttpNegotiate : public IUnknown {
public:
    // pszAdditionalHeaders receives lines each ended by CR LF; null for none.
    virtual HRESULT BeginningTransaction(const QString& szURL, const QString& szHeaders,
                                         DWORD dwReserved, QString* pszAdditionalHeaders) = 0;
    virtual HRESULT OnResponse(DWORD dwResponseCode, const QString& szResponseHeaders,
                               const QString& szRequestHeaders,
                               QString* pszAdditionalRequestHeaders) = 0;

protected:
    ~IHttpNegotiate() = default;
};

class IAuthenticate : public IUnknown {
public:
    virtual HRESULT Authenticate(HWND* phwnd, QString* pszUsername, QString* pszPassword) = 0;

protected:
    ~IAuthenticate() = default;
};

class IWindowForBindingUI : public IUnknown {
public:
    virtual HRESULT GetWindow(REFGUID rguidReason, HWND* phwnd) = 0;

protected:
    ~IWindowForBindingUI() = default;
};

class IHttpSecurity : public IWindowForBindingUI {
public:
    // S_OK retries without certificate verification; anything else fails the binding.
    virtual HRESULT OnSecurityProblem(DWORD dwProblem) = 0;

protected:
    ~IHttpSecurity() = default;
};

class IBinding : public IUnknown {
public:
    // Ends the binding; OnStopBinding follows with E_ABORT (at once when no callback of this
    // binding is running, else right after that callback returns). Answers
    // INET_E_RESULT_DISPATCHED when the binding has already ended.
    virtual HRESULT Abort() = 0;
    // This platform's own: the most bytes a second the binding receives from now on (0: no
    // limit but the process's), without a new request.
    virtual HRESULT SetMaxReceiveSpeed(int64_t bytesPerSecond) = 0;
    // And: the body's bytes received so far on the wire, ahead of those handed on included.
    virtual uint64_t BytesReceived() const = 0;

protected:
    ~IBinding() = default;
};

class IStream : public IUnknown {
public:
    // Delivers up to cb bytes; *pcbRead 0 with S_FALSE at the end of the data, with E_PENDING
    // when more data is still to come.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;

protected:
    ~IStream() = default;
};

class IWinInetHttpInfo : public IUnknown {
public:
    // Answers a header of the final response. With HTTP_QUERY_FLAG_NUMBER the value goes into a
    // 4-byte buffer, with HTTP_QUERY_FLAG_NUMBER64 into an 8-byte one; otherwise the text and a
    // terminating zero byte. Absent header: S_FALSE. Buffer too small: E_NOT_SUFFICIENT_BUFFER
    // with the needed size in *pcbBuf.
    virtual HRESULT QueryInfo(DWORD dwOption, void* pBuffer, DWORD* pcbBuf, DWORD* pdwFlags,
                              DWORD* pdwReserved) = 0;

protected:
    ~IWinInetHttpInfo() = default;
};

class IBindCtx : public IUnknown {
protected:
    ~IBindCtx() = default;
};

class IMoniker : public IUnknown {
public:
    virtual HRESULT BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                  void** ppvObj) = 0;

protected:
    ~IMoniker() = default;
};

// Sets the service up on the calling thread (its libraries and protocols), before threads of
// its own use it: what a library sets up on a thread that ends first may outlive its end.
void PrepareUrlMonikerService();

HRESULT CreateURLMoniker(IMoniker* pmkContext, const QString& szURL, IMoniker** ppmk);
HRESULT CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* pBSCb, void* pEFetc,
                           IBindCtx** ppBC);
// Ends every binding of the bind context that calls this callback back, without calling it
// again (no OnStopBinding); for a callback that is about to be freed.
HRESULT RevokeBindStatusCallback(IBindCtx* pBC, IBindStatusCallback* pBSCb);
// S_OK when the URL parses as an absolute URL with a scheme and, but for "file", a host.
HRESULT IsValidURL(IBindCtx* pBC, const QString& szURL, DWORD dwReserved);
