// The data stream of a binding.
#include "urlbinding.h"

HRESULT TBindStream::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStream) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// A short read still counts as success: 10 bytes for a cb of 100 answer S_OK. FFinished matters
// only when no byte came, which includes a cb of 0.
HRESULT TBindStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    const size_t n = FUnread.Read(static_cast<char*>(pv), cb);
    if (pcbRead)
        *pcbRead = static_cast<ULONG>(n);
    if (n > 0)
        return S_OK;
    return FFinished ? S_FALSE : E_PENDING;
}
