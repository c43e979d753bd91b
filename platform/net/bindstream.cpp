// The data stream of a binding.
#include "urlbinding.h"

#include <algorithm>
#include <cstring>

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

HRESULT TBindStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    size_t n = std::min<size_t>(cb, Unread());
    if (n > 0)
        std::memcpy(pv, FBuffer.data() + FReadPos, n);
    FReadPos += n;
    if (FReadPos == FBuffer.size()) {
        FBuffer.clear();
        FReadPos = 0;
    }
    if (pcbRead)
        *pcbRead = static_cast<ULONG>(n);
    if (n > 0)
        return S_OK;
    return FFinished ? S_FALSE : E_PENDING;
}

void TBindStream::Append(const char* data, size_t size) {
    // Drop what was read before growing, so the buffer holds only unread bytes.
    if (FReadPos > 0 && FReadPos >= FBuffer.size() / 2) {
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(FReadPos));
        FReadPos = 0;
    }
    FBuffer.insert(FBuffer.end(), data, data + size);
    FTotal += size;
}
