// The service's own objects: URL moniker, bind context, binding, the data stream and the
// header answers of the final response.
#pragma once

#include "bufferpool.h"
#include "httpheaders.h"
#include "protocol.h"

#include <QObject>
#include <deque>
#include <memory>
#include <vector>

class QEventLoop;

// Bytes received and not yet read; shared by the binding (writer) and the job (reader). They
// are kept in pooled blocks, so that neither a growing buffer nor a new transfer costs copies or
// fresh pages.
class TBindStream final : public IStream, private TRefCounted {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;

    void Append(const char* data, size_t size) {
        FTotal += size;
        FUnread.Append(data, size);
    }
    void SetFinished() { FFinished = true; }
    uint64_t Total() const { return FTotal; }
    uint64_t Unread() const { return FUnread.Size(); }

private:
    TBlockQueue FUnread;
    uint64_t FTotal = 0;
    bool FFinished = false;
};

class TUrlBinding;

class TBindCtx final : public IBindCtx, private TRefCounted {
public:
    explicit TBindCtx(IBindStatusCallback* callback) : FCallback(callback) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    IBindStatusCallback* Callback() const { return FCallback.Get(); }
    // The bindings started with this context that have not yet been destroyed.
    std::vector<TUrlBinding*> Bindings;

private:
    ComPtr<IBindStatusCallback> FCallback;
};

class TUrlBinding final : public IBinding,
                          public IWinInetHttpInfo,
                          public TProtocolSink,
                          private TRefCounted {
public:
    TUrlBinding(const QString& url, TBindCtx* context, std::shared_ptr<TProtocolHandler> handler);

    // Runs BindToStorage: the bind information, OnStartBinding, then the transfer.
    HRESULT Run(void** ppvObj);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    HRESULT Abort() override;
    HRESULT SetMaxReceiveSpeed(int64_t bytesPerSecond) override;
    uint64_t BytesReceived() const override { return FTransfer ? FTransfer->BytesReceived() : 0; }
    HRESULT QueryInfo(DWORD dwOption, void* pBuffer, DWORD* pcbBuf, DWORD* pdwFlags,
                      DWORD* pdwReserved) override;

    void AppendData(const char* data, size_t size) override;
    void QueueEvent(TProtocolEvent event) override;
    void Flush() override;
    uint64_t BufferedBytes() const override { return FStream->Unread(); }

    // Ends the binding without another callback and lets go of the callback.
    void Revoke();
    IBindStatusCallback* Callback() const { return FCallback.Get(); }

private:
    ~TUrlBinding() override;
    // GetBindInfo into the request; answers the callback's result.
    HRESULT AskBindInfo(TProtocolRequest* request, DWORD* bindFlags);
    // OnStartBinding, then the transfer; runs inside a dispatch.
    void Begin();
    void SchedulePump();
    void Pump();
    void Deliver(const TProtocolEvent& event);
    HRESULT DeliverBeginTransaction();
    HRESULT DeliverRedirect(const TProtocolEvent& event);
    void DeliverAuthenticate();
    void DeliverData(const TProtocolEvent& event);
    void DeliverStop(HRESULT result, const QString& reason);
    void LetGo(); // drops the callback, the transfer and the running hold
    // Ends the binding after a failure answer or an abort: nothing more but OnStopBinding.
    void FailWith(HRESULT result);

    // The binding's life. Every change goes through MoveTo, which knows the allowed ones.
    enum class TPhase {
        Created,
        Starting, // asynchronous: OnStartBinding waits for the event loop
        Running,  // OnStartBinding has been asked; the transfer's events are delivered
        Draining, // the transfer has queued its own end; the rest of its events follow
        Ending,   // ended by a failure answer or an abort: only OnStopBinding is left
        Stopped,  // OnStopBinding delivered, or the callback revoked
    };
    static const char* Name(TPhase phase);
    void MoveTo(TPhase next);
    bool Ending() const { return FPhase == TPhase::Ending || FPhase == TPhase::Stopped; }

    QString FURL;
    ComPtr<TBindCtx> FContextObject;
    ComPtr<IBindStatusCallback> FCallback;
    ComPtr<IHttpNegotiate> FNegotiate;
    ComPtr<IAuthenticate> FAuthenticate;
    ComPtr<IHttpSecurity> FSecurity;
    std::shared_ptr<TProtocolHandler> FHandler;
    std::unique_ptr<TProtocolTransfer> FTransfer;
    TProtocolRequest FRequest;
    ComPtr<TBindStream> FStream;
    THttpHeaders FHeaders;
    bool FHaveResponse = false;
    std::deque<TProtocolEvent> FQueue;
    std::unique_ptr<QObject> FContext; // target of queued pumps; dropped with the binding
    QEventLoop* FLoop = nullptr;       // the nested loop of a synchronous binding
    TPhase FPhase = TPhase::Created;
    bool FPumpScheduled = false;
    bool FDispatching = false; // a callback of this binding is running
    bool FFirstData = true;
    bool FHeld = false;      // the running hold taken when the binding started
    uint64_t FAnnounced = 0; // bytes announced by the Data events queued so far
};
