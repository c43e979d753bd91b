// The data stream of a binding and the header block of its response.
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

// S_OK goes with whatever was copied, even less than asked. With nothing to copy, E_PENDING tells
// the caller to come back later and S_FALSE that the stream has ended.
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

// Erasing shifts the unread tail, so it waits until at least half the buffer has been read: with
// 60 of 100 bytes read 40 move, with 40 read none do.
void TBindStream::Append(const char* data, size_t size) {
    // Drop what was read before growing, so the buffer holds only unread bytes.
    if (FReadPos > 0 && FReadPos >= FBuffer.size() / 2) {
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(FReadPos));
        FReadPos = 0;
    }
    FBuffer.insert(FBuffer.end(), data, data + size);
    FTotal += size;
}

// ---- response headers -----------------------------------------------------------------------

void THttpHeaders::Parse(const QString& rawBlock) {
    FRaw = rawBlock;
    FFields.clear();
    const QByteArray raw = rawBlock.toUtf8();
    bool statusLine = true;
    for (const QByteArray& line : raw.split('\n')) {
        QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        if (statusLine) {
            statusLine = false;
            continue;
        }
        int colon = l.indexOf(':');
        // Skips lines without a colon (-1), such as a blank one at the end, and lines with an
        // empty name (0).
        if (colon <= 0)
            continue;
        FFields.emplace_back(l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed());
    }
}

bool THttpHeaders::Find(const QByteArray& name, QByteArray* value) const {
    const QByteArray key = name.toLower();
    // When a name is repeated the first field wins; value is left as it was when none matches.
    for (const auto& [n, v] : FFields) {
        if (n == key) {
            *value = v;
            return true;
        }
    }
    return false;
}
