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
    auto* out = static_cast<char*>(pv);
    size_t n = 0;
    while (n < cb && FUnread > n) {
        TChunk& front = FChunks.front();
        const size_t part = std::min<size_t>(cb - n, front.End - front.Begin);
        std::memcpy(out + n, front.Block.Data() + front.Begin, part);
        front.Begin += part;
        n += part;
        // A block read to its end goes back to the pool; the last one stays for what comes next.
        if (front.Begin == front.End && FChunks.size() > 1)
            FChunks.pop_front();
        else if (front.Begin == front.End)
            front.Begin = front.End = 0;
    }
    FUnread -= n;
    if (pcbRead)
        *pcbRead = static_cast<ULONG>(n);
    if (n > 0)
        return S_OK;
    return FFinished ? S_FALSE : E_PENDING;
}

void TBindStream::Append(const char* data, size_t size) {
    FTotal += size;
    FUnread += size;
    while (size > 0) {
        if (FChunks.empty() || FChunks.back().End == TPoolBlock::Size())
            FChunks.push_back(TChunk{TPoolBlock::Take()});
        TChunk& back = FChunks.back();
        const size_t part = std::min(size, TPoolBlock::Size() - back.End);
        std::memcpy(back.Block.Data() + back.End, data, part);
        back.End += part;
        data += part;
        size -= part;
    }
}
