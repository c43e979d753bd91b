// The binding: it delivers a transfer's events to the job, one callback after the other.
#include "urlbinding.h"

#include "requestsecrets.h"
#include "wininet.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Turns what a transfer reports into callbacks on the job's interfaces. The transfer appends bytes
// to a stream and queues events; a pump, normally run from the Qt event loop, takes the events out
// in order and delivers them. Run starts this and either returns at once or waits in a nested
// event loop until the binding has stopped. FPhase decides what is still accepted, FDispatching
// keeps a second pump from running inside a callback, and FRequest carries the request through
// redirects, credentials and certificate answers. A callback may abort or revoke the binding, so
// the code after one checks the phase before it uses FTransfer.
Q_LOGGING_CATEGORY(lcBinding, "velodrop.binding", QtWarningMsg)

struct THeaderOption {
    DWORD Option;
    const char* Name;
};
// QueryInfo searches this table for the header behind a numeric option. An option without a row
// here is answered with S_FALSE, as if the header were absent.
constexpr THeaderOption kHeaderNames[] = {
    {HTTP_QUERY_CONTENT_TYPE, "Content-Type"},
    {HTTP_QUERY_CONTENT_LENGTH, "Content-Length"},
    {HTTP_QUERY_LOCATION, "Location"},
    {HTTP_QUERY_ACCEPT_RANGES, "Accept-Ranges"},
    {HTTP_QUERY_CONTENT_DISPOSITION, "Content-Disposition"},
    {HTTP_QUERY_CONTENT_RANGE, "Content-Range"},
    {HTTP_QUERY_ETAG, "ETag"},
    {HTTP_QUERY_LAST_MODIFIED, "Last-Modified"},
};
} // namespace

const char* TUrlBinding::Name(TPhase phase) {
    switch (phase) {
    case TPhase::Created:
        return "Created";
    case TPhase::Starting:
        return "Starting";
    case TPhase::Running:
        return "Running";
    case TPhase::Draining:
        return "Draining";
    case TPhase::Ending:
        return "Ending";
    case TPhase::Stopped:
        return "Stopped";
    }
    return "?";
}

// The binding's life in one place: which phase may follow which.
void TUrlBinding::MoveTo(TPhase next) {
    using P = TPhase;
    // A phase may not follow itself, and nothing leads out of Stopped. A synchronous run goes from
    // Created straight to Running; an asynchronous one waits in Starting for its first pump, and
    // an abort during that wait leads from Starting to Ending.
    bool allowed = false;
    switch (FPhase) {
    case P::Created:
        allowed = next == P::Starting || next == P::Running;
        break;
    case P::Starting:
        allowed = next == P::Running || next == P::Ending;
        break;
    case P::Running:
        allowed = next == P::Draining || next == P::Ending;
        break;
    case P::Draining:
        allowed = next == P::Ending; // a callback's failure answer while the rest is read
        break;
    case P::Ending:
    case P::Stopped:
        break;
    }
    // Revoked, or OnStopBinding delivered, from wherever it stood.
    allowed = allowed || (next == P::Stopped && FPhase != P::Stopped);
    if (!allowed) {
        qCWarning(lcBinding) << "no way from" << Name(FPhase) << "to" << Name(next);
        // Qt compiles the assertion out of release builds; there the return below is what leaves
        // FPhase unchanged.
        Q_ASSERT_X(false, "TUrlBinding::MoveTo", "a phase change the binding does not know");
        return;
    }
    qCDebug(lcBinding) << this << Name(FPhase) << "->" << Name(next);
    TracePhase("binding", Name(FPhase), Name(next));
    FPhase = next;
}

// The negotiate, authenticate and security interfaces are optional: one the callback does not
// offer stays null, and the delivering methods test for that. QueryInterface hands over a
// reference with each pointer, so the pointers are adopted and not counted a second time.
TUrlBinding::TUrlBinding(const QString& url, TBindCtx* context,
                         std::shared_ptr<TProtocolHandler> handler)
    : FURL(url), FContextObject(context), FCallback(context->Callback()),
      FHandler(std::move(handler)), FStream(ComPtr<TBindStream>::Adopt(new TBindStream)),
      FContext(new QObject) {
    context->Bindings.push_back(this);
    IBindStatusCallback* callback = context->Callback();
    void* p = nullptr;
    if (callback->QueryInterface(IID_IHttpNegotiate, &p) == S_OK)
        FNegotiate = ComPtr<IHttpNegotiate>::Adopt(static_cast<IHttpNegotiate*>(p));
    if (callback->QueryInterface(IID_IAuthenticate, &p) == S_OK)
        FAuthenticate = ComPtr<IAuthenticate>::Adopt(static_cast<IAuthenticate*>(p));
    if (callback->QueryInterface(IID_IHttpSecurity, &p) == S_OK)
        FSecurity = ComPtr<IHttpSecurity>::Adopt(static_cast<IHttpSecurity*>(p));
}

// The context's list holds a plain pointer to this object, which would dangle if it were not taken
// out here.
TUrlBinding::~TUrlBinding() {
    auto& list = FContextObject->Bindings;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

HRESULT TUrlBinding::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // A COM object must give the same IUnknown pointer on each request, so IUnknown is answered
    // through one fixed base, IBinding.
    if (riid == IID_IUnknown || riid == IID_IBinding) {
        *ppv = static_cast<IBinding*>(this);
    } else if (riid == IID_IWinInetHttpInfo || riid == IID_IWinInetInfo) {
        *ppv = static_cast<IWinInetHttpInfo*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Called at the start and again for a followed redirect, so it overwrites the earlier answers in
// the request. When GetBindInfo fails, the request is left untouched.
HRESULT TUrlBinding::AskBindInfo(TProtocolRequest* request, DWORD* bindFlags) {
    DWORD flags = 0;
    BINDINFO info;
    info.cbSize = sizeof(BINDINFO);
    const HRESULT hr = FCallback->GetBindInfo(&flags, &info);
    if (FAILED(hr))
        return hr;
    // A redirect passes null: whether the binding runs asynchronously was settled in Run.
    if (bindFlags)
        *bindFlags = flags;
    request->BindVerb = info.dwBindVerb;
    request->CustomVerb = info.dwBindVerb == BINDVERB_CUSTOM ? info.szCustomVerb : QString();
    // The body is cut to the length the job states: with 10 bytes in hGlobal and cbstgmedData 4,
    // the first 4 are sent. A stated length beyond the data gives the data as it is, because
    // left() stops at its end.
    request->Body = info.stgmedData.tymed == TYMED_HGLOBAL
                        ? info.stgmedData.hGlobal.left(static_cast<qsizetype>(
                              std::min<uint64_t>(info.cbstgmedData, INT64_MAX)))
                        : QByteArray();
    request->IgnoreSecurityProblem = (flags & BINDF_IGNORESECURITYPROBLEM) != 0;
    // A job that leaves cConnections at 0 gets one connection.
    request->Connections = int(std::clamp<ULONG>(info.cConnections, 1, kMostConnections));
    request->MaxReceiveSpeed = std::max<int64_t>(info.llMaxReceiveSpeed, 0);
    request->LowSpeedBytes = info.dwLowSpeedLimit;
    request->LowSpeedSeconds = info.dwLowSpeedTime;
    request->PinnedPublicKey = info.szPinnedPublicKey;
    request->Mirrors = info.pMirrors;
    return S_OK;
}

HRESULT TUrlBinding::Run(void** ppvObj) {
    ComPtr<TUrlBinding> self(this); // the service's own hold, until the end of this call

    DWORD flags = 0;
    FRequest.URL = FURL;
    // Taken from the starting address, before any redirect can change FRequest.URL.
    FRequest.SecretsOrigin = OriginOf(FURL);
    FRequest.MaxRedirects = CurrentTransferLimits().MaxRedirects;
    const HRESULT info = AskBindInfo(&FRequest, &flags);
    if (FAILED(info))
        return info; // the binding never started
    const bool async = (flags & BINDF_ASYNCHRONOUS) != 0;

    // FHeld records that this reference is outstanding, so that LetGo gives it back exactly once.
    AddRef(); // held while the binding runs; dropped when OnStopBinding has been delivered
    FHeld = true;
    if (async) {
        MoveTo(TPhase::Starting);
        SchedulePump();
        if (ppvObj)
            *ppvObj = nullptr;
        return MK_S_ASYNCHRONOUS;
    }
    // The flag makes Begin count as a dispatch: an Abort from within OnStartBinding then queues
    // its stop without pumping inside that callback.
    FDispatching = true;
    Begin();
    FDispatching = false;
    // Needed even if a pump was scheduled during Begin: one that ran in an event loop inside
    // OnStartBinding found FDispatching set and returned without delivering.
    SchedulePump();
    // A Revoke during Begin has already stopped the binding, and its LetGo found no loop to quit;
    // entering the loop now would wait for an end that has passed.
    if (FPhase != TPhase::Stopped) {
        QEventLoop loop;
        FLoop = &loop;
        loop.exec();
        FLoop = nullptr;
    }
    if (ppvObj) {
        FStream->AddRef();
        *ppvObj = static_cast<IStream*>(FStream.Get());
    }
    // This does not tell how the transfer ended; its result goes to the job through OnStopBinding.
    return S_OK;
}

void TUrlBinding::Begin() {
    MoveTo(TPhase::Running);
    const HRESULT hr = FCallback->OnStartBinding(0, this);
    if (FAILED(hr))
        FailWith(E_ABORT);
    // The job may have refused or aborted in OnStartBinding, and then no transfer is created. That
    // is why other methods test FTransfer for null.
    if (!Ending()) {
        FTransfer = FHandler->CreateTransfer(FRequest, this);
        FTransfer->Start();
    }
}

HRESULT TUrlBinding::SetMaxReceiveSpeed(int64_t bytesPerSecond) {
    FRequest.MaxReceiveSpeed = std::max<int64_t>(bytesPerSecond, 0); // and for a redirect's
    if (FTransfer)
        FTransfer->SetMaxReceiveSpeed(FRequest.MaxReceiveSpeed);
    return S_OK;
}

// Outside a callback the stop is delivered before this returns. Inside one, the dispatch already
// under way delivers it once the callback is back.
HRESULT TUrlBinding::Abort() {
    // A transfer that has already ended keeps its own result.
    if (FPhase == TPhase::Draining || Ending())
        return INET_E_RESULT_DISPATCHED;
    FailWith(E_ABORT);
    if (!FDispatching)
        Pump();
    return S_OK;
}

// Replaces whatever is still queued with a single stop carrying this result. It schedules no pump
// itself, so the caller must be inside a dispatch or pump afterwards, as Abort does.
void TUrlBinding::FailWith(HRESULT result) {
    if (Ending())
        return;
    // The phase changes before Cancel, so that events the transfer may queue while cancelling are
    // turned away by QueueEvent.
    MoveTo(TPhase::Ending);
    if (FTransfer)
        FTransfer->Cancel();
    FQueue.clear();
    TProtocolEvent stop;
    stop.Kind = TProtocolEvent::Stop;
    stop.Result = result;
    FQueue.push_back(stop);
}

// Adds bytes without telling the job; they are announced by the next Data event, so several
// appends can share one notification.
void TUrlBinding::AppendData(const char* data, size_t size) {
    if (!Ending())
        FStream->Append(data, size);
}

// Queues without scheduling delivery, for which Flush is there. Once a Stop is accepted the phase
// is Draining and later events are dropped, so the first result stands unless a callback fails.
void TUrlBinding::QueueEvent(TProtocolEvent event) {
    if (FPhase == TPhase::Draining || Ending())
        return;
    if (event.Kind == TProtocolEvent::Stop) {
        // If the stream's total is 6000 and 5000 were announced, a Data event with ulProgress 6000
        // is queued ahead of the Stop. If both are 5000, the Stop goes in alone.
        MoveTo(TPhase::Draining);
        // Bytes that came with a failure still reach the job, so a partial file keeps them.
        if (FStream->Total() > FAnnounced) {
            TProtocolEvent data;
            data.Kind = TProtocolEvent::Data;
            data.ulProgress = FAnnounced = FStream->Total();
            FQueue.push_back(std::move(data));
        }
    }
    if (event.Kind == TProtocolEvent::Data)
        event.ulProgress = FAnnounced = FStream->Total(); // what this notification announces
    FQueue.push_back(std::move(event));
}

void TUrlBinding::Flush() {
    SchedulePump();
}

// Requests made before the pump runs collapse into one. The queued connection lets the caller
// return before any callback runs, and Qt discards the pending call if FContext is destroyed
// first, so the captured pointer is not used after that.
void TUrlBinding::SchedulePump() {
    if (FPumpScheduled || FPhase == TPhase::Stopped)
        return;
    FPumpScheduled = true;
    QMetaObject::invokeMethod(
        FContext.get(), [this] { Pump(); }, Qt::QueuedConnection);
}

void TUrlBinding::Pump() {
    // Cleared first, so that a callback run from here can schedule another pump.
    FPumpScheduled = false;
    // A callback may run its own event loop and get here again. Nothing is lost by returning: the
    // outer loop below goes on until the queue is empty.
    if (FDispatching || FPhase == TPhase::Stopped)
        return;
    // Delivering the stop drops the reference taken in Run, possibly the last one, while
    // FDispatching is still to be written below.
    ComPtr<TUrlBinding> self(this);
    FDispatching = true;
    if (FPhase == TPhase::Starting)
        Begin();
    while (!FQueue.empty() && FPhase != TPhase::Stopped) {
        // Moved out before delivery, because a failing callback clears the queue and would destroy
        // the event while it is in use.
        TProtocolEvent event = std::move(FQueue.front());
        FQueue.pop_front();
        Deliver(event);
    }
    FDispatching = false;
}

// A failing callback ends the binding with E_ABORT, whatever code it returned. Data and Stop
// return early because their methods deal with failure themselves.
void TUrlBinding::Deliver(const TProtocolEvent& event) {
    HRESULT hr = S_OK;
    switch (event.Kind) {
    case TProtocolEvent::Progress:
        // Status texts are shown: an address among them never shows its password.
        hr = FCallback->OnProgress(event.ulProgress, event.ulProgressMax, event.StatusCode,
                                   UrlWithoutPassword(event.Text));
        break;
    case TProtocolEvent::BeginTransaction:
        hr = DeliverBeginTransaction();
        break;
    case TProtocolEvent::Response:
        // Parsed before the job hears of the response, so that it can already call QueryInfo from
        // within OnResponse.
        FHeaders.Parse(event.Text);
        FHaveResponse = true;
        if (FNegotiate) {
            QString extra;
            hr = FNegotiate->OnResponse(event.StatusCode, event.Text, FRequest.AdditionalHeaders,
                                        &extra);
        }
        break;
    case TProtocolEvent::Redirect:
        hr = DeliverRedirect(event);
        break;
    case TProtocolEvent::Authenticate:
        DeliverAuthenticate();
        break;
    case TProtocolEvent::SecurityProblem: {
        // Without a security interface the answer is a refusal. Only S_OK accepts; another success
        // code such as S_FALSE does not. A refusal does not end the binding here: the transfer
        // gets the request with its accepted origin unchanged.
        const HRESULT answer = FSecurity ? FSecurity->OnSecurityProblem(event.StatusCode) : E_ABORT;
        // Accepted for the server that showed the certificate, and for no other.
        if (answer == S_OK)
            FRequest.AcceptedCertificateOrigin = OriginOf(FRequest.URL);
        if (!Ending())
            FTransfer->SecurityAnswer(FRequest);
        break;
    }
    case TProtocolEvent::Data:
        DeliverData(event);
        return;
    case TProtocolEvent::Stop:
        DeliverStop(event.Result, event.Text);
        return;
    }
    if (FAILED(hr) && !Ending())
        FailWith(E_ABORT);
}

HRESULT TUrlBinding::DeliverBeginTransaction() {
    QString headers;
    HRESULT hr = S_OK;
    if (FNegotiate)
        hr = FNegotiate->BeginningTransaction(FRequest.URL, QString(), 0, &headers);
    // The transfer waits for Send until the job has had its say on the headers. They replace those
    // of the previous transaction, and without a negotiate interface they are empty.
    if (SUCCEEDED(hr) && !Ending()) {
        FRequest.AdditionalHeaders = headers;
        FTransfer->Send(FRequest);
    }
    return hr;
}

HRESULT TUrlBinding::DeliverRedirect(const TProtocolEvent& event) {
    // Whether it is followed, and what of the request goes on, is the redirect policy's
    // decision; a followed one is reported and the bind information asked again, as for
    // every request.
    bool asked = false;
    const HRESULT hr = FollowRedirect(
        &FRequest, event.Text, int(event.StatusCode), [&](TProtocolRequest* rebound) {
            // Tells a refusal made before the job was consulted, which keeps its own code, from a
            // failure after it, which becomes E_ABORT.
            asked = true;
            const HRESULT progress =
                FCallback->OnProgress(0, 0, BINDSTATUS_REDIRECTING, UrlWithoutPassword(event.Text));
            if (FAILED(progress) || Ending())
                return FAILED(progress) ? progress : E_ABORT;
            return AskBindInfo(rebound, nullptr);
        });
    if (Ending())
        return S_OK;
    if (FAILED(hr)) {
        // A refusal of the policy is the binding's result; a callback's failure an abort.
        FailWith(asked ? E_ABORT : hr);
        // The failure has been handled here, so Deliver is given success.
        return S_OK;
    }
    FTransfer->Redirect(FRequest);
    return S_OK;
}

void TUrlBinding::DeliverAuthenticate() {
    // Credentials are for the origin they were given for: a server that the request was
    // sent on to gets the refusal as the answer, without the job being asked. A failure
    // answer is no credentials.
    QString user, password;
    HWND window = 0;
    if (FAuthenticate && !FRequest.SecretsDropped &&
        FAILED(FAuthenticate->Authenticate(&window, &user, &password))) {
        // A callback that failed may have filled in one of the two already.
        user.clear();
        password.clear();
    }
    FRequest.UserName = user;
    FRequest.Password = password;
    if (!Ending())
        FTransfer->Credentials(FRequest);
}

// A first notification carries the first flag, later ones the intermediate flag, the final one the
// last and fully-available flags. If a single notification covers everything, it carries first,
// last and fully available together.
void TUrlBinding::DeliverData(const TProtocolEvent& event) {
    DWORD flags = FFirstData ? DWORD(BSCF_FIRSTDATANOTIFICATION) : DWORD(0);
    if (event.Last)
        flags |= BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE;
    else if (!FFirstData)
        flags |= BSCF_INTERMEDIATEDATANOTIFICATION;
    FFirstData = false;
    if (event.Last)
        FStream->SetFinished();
    FORMATETC format;
    format.tymed = TYMED_ISTREAM;
    STGMEDIUM medium;
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = FStream.Get();
    // The total from when the event was queued; the stream may have grown since, and those bytes
    // belong to a later notification.
    const uint64_t total = event.ulProgress;
    HRESULT hr = FCallback->OnDataAvailable(flags, total, &format, &medium);
    if (SUCCEEDED(hr) && event.WithProgress && !Ending())
        hr = FCallback->OnProgress(total, event.ulProgressMax, BINDSTATUS_DOWNLOADINGDATA,
                                   UrlWithoutPassword(FRequest.URL));
    if (FAILED(hr) && !Ending())
        FailWith(E_ABORT);
    // While the job leaves kPauseThreshold or more bytes unread, the transfer is not told that the
    // data was delivered.
    if (!Ending() && FTransfer && FStream->Unread() < kPauseThreshold)
        FTransfer->DataDelivered();
}

void TUrlBinding::DeliverStop(HRESULT result, const QString& reason) {
    // Stopped is set before the callback, so a Revoke or a pump from within OnStopBinding returns
    // at once.
    MoveTo(TPhase::Stopped);
    FStream->SetFinished();
    // Moved to a local so that the callback object stays alive during its own call, whatever
    // happens to the member.
    ComPtr<IBindStatusCallback> callback = std::move(FCallback);
    callback->OnStopBinding(result, reason);
    // Let go of the job at once: it may be freed as soon as control returns to the loop.
    callback.Clear();
    LetGo();
}

// Ends the binding without OnStopBinding: the job hears nothing more, and queued events are
// discarded.
void TUrlBinding::Revoke() {
    if (FPhase == TPhase::Stopped)
        return;
    MoveTo(TPhase::Stopped);
    FStream->SetFinished();
    // LetGo may drop the last other reference, and this one keeps the object alive until it has
    // returned.
    ComPtr<TUrlBinding> self(this);
    LetGo();
}

// The common end of DeliverStop and Revoke. The caller must hold a reference of its own, since
// Release may drop the last other one. FStream is kept, because a synchronous Run still hands it
// to its caller after the loop quits.
void TUrlBinding::LetGo() {
    FCallback.Clear();
    FNegotiate.Clear();
    FAuthenticate.Clear();
    FSecurity.Clear();
    if (FTransfer)
        FTransfer->Cancel();
    FTransfer.reset();
    FQueue.clear();
    if (FLoop)
        FLoop->quit();
    if (std::exchange(FHeld, false))
        Release();
}

HRESULT TUrlBinding::QueryInfo(DWORD dwOption, void* pBuffer, DWORD* pcbBuf, DWORD* pdwFlags,
                               DWORD* pdwReserved) {
    (void)pdwFlags;
    (void)pdwReserved;
    if (!pcbBuf)
        return E_INVALIDARG;
    // Until a response has been delivered there are no headers to ask for, which is reported as
    // not found and not as an error.
    if (!FHaveResponse)
        return S_FALSE;
    const DWORD option = dwOption & HTTP_QUERY_HEADER_MASK;
    QByteArrayView value;
    bool found = false;
    if (option == HTTP_QUERY_RAW_HEADERS_CRLF) {
        value = FHeaders.Block();
        found = true;
    } else if (option == HTTP_QUERY_STATUS_CODE) {
        value = FHeaders.StatusCode();
        found = !value.isEmpty();
    } else if (option == HTTP_QUERY_CUSTOM) {
        // For a custom query the buffer brings the header's name in and takes the value out, so it
        // cannot be null or empty.
        if (!pBuffer || *pcbBuf == 0)
            return E_INVALIDARG;
        const auto* name = static_cast<const char*>(pBuffer);
        // The search for the terminating zero stops at the buffer's stated size, so an
        // unterminated name is not read past its end.
        const QByteArrayView header(name, qsizetype(strnlen(name, *pcbBuf)));
        found = !header.isEmpty() && FHeaders.Find(header, &value);
    } else {
        for (const THeaderOption& h : kHeaderNames) {
            if (h.Option == option) {
                found = FHeaders.Find(QByteArrayView(h.Name), &value);
                break;
            }
        }
    }
    if (!found)
        return S_FALSE;

    // The answer goes into the caller's buffer when it fits; *pcbBuf tells what was needed. A
    // string goes with its terminating zero, which the view into the block lacks.
    const auto answer = [&](const void* data, DWORD size, bool withZero) {
        // The value "bytes" needs 6 with its zero. A smaller or null buffer gets
        // E_NOT_SUFFICIENT_BUFFER and *pcbBuf 6; on success *pcbBuf is 5, the zero not counted.
        const DWORD needed = size + (withZero ? 1 : 0);
        if (*pcbBuf < needed || !pBuffer) {
            *pcbBuf = needed;
            return E_NOT_SUFFICIENT_BUFFER;
        }
        std::memcpy(pBuffer, data, size);
        if (withZero)
            static_cast<char*>(pBuffer)[size] = '\0';
        *pcbBuf = size;
        return S_OK;
    };
    // A value that is not an unsigned decimal number counts as not found.
    if (dwOption & (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64)) {
        bool ok = false;
        const qulonglong number = value.trimmed().toULongLong(&ok);
        if (!ok)
            return S_FALSE;
        if (dwOption & HTTP_QUERY_FLAG_NUMBER64) {
            const uint64_t v = number;
            return answer(&v, 8, false);
        }
        // Too large a number is capped instead of wrapping: 5000000000 is answered as 4294967295
        // here, and in full with the 64-bit flag.
        const uint32_t v = static_cast<uint32_t>(std::min<qulonglong>(number, UINT32_MAX));
        return answer(&v, 4, false);
    }
    return answer(value.data(), static_cast<DWORD>(value.size()), true);
}
