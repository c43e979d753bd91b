#include "curlmulti.h"

#include "bufferpool.h"
#include "curltransfer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// libcurl's receive buffer (allocated and freed again for every transfer) comes from the
// buffer pool, so that its pages stay between transfers; everything else from the heap.
constexpr size_t kPooledFrom = 128 << 10;

// libcurl is C: a failure is a null answer, never an exception through it.
char* PooledOrNull() noexcept {
    try {
        return BufferPool::Take();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* CurlMalloc(size_t size) {
    if (size >= kPooledFrom && size <= BufferPool::kBlockSize)
        return PooledOrNull();
    return std::malloc(size);
}

void CurlFree(void* p) {
    if (BufferPool::Owns(p))
        BufferPool::Give(static_cast<char*>(p));
    else
        std::free(p);
}

void* CurlRealloc(void* p, size_t size) {
    if (!BufferPool::Owns(p))
        return std::realloc(p, size);
    if (size <= BufferPool::kBlockSize)
        return p;
    void* grown = std::malloc(size);
    if (grown) {
        std::memcpy(grown, p, BufferPool::kBlockSize);
        BufferPool::Give(static_cast<char*>(p));
    }
    return grown;
}

char* CurlStrdup(const char* s) {
    return ::strdup(s);
}

void* CurlCalloc(size_t count, size_t size) {
    const bool pooled =
        size != 0 && count <= BufferPool::kBlockSize / size && count * size >= kPooledFrom;
    if (!pooled)
        return std::calloc(count, size);
    char* block = PooledOrNull();
    if (block)
        std::memset(block, 0, count * size);
    return block;
}
} // namespace

void InitCurlOnce() {
    struct TCurlGlobal {
        TCurlGlobal() {
            curl_global_init_mem(CURL_GLOBAL_DEFAULT, CurlMalloc, CurlFree, CurlRealloc, CurlStrdup,
                                 CurlCalloc);
        }
        ~TCurlGlobal() { curl_global_cleanup(); }
    };
    static TCurlGlobal global;
}

namespace {
// Connections a thread keeps open for reuse, however few transfers it holds.
constexpr long kMostIdleConnections = 64;
} // namespace

TCurlMulti::TCurlMulti() : FMulti(curl_multi_init()) {
    curl_multi_setopt(FMulti, CURLMOPT_SOCKETFUNCTION, &TCurlMulti::SocketCallback);
    curl_multi_setopt(FMulti, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(FMulti, CURLMOPT_TIMERFUNCTION, &TCurlMulti::TimerCallback);
    curl_multi_setopt(FMulti, CURLMOPT_TIMERDATA, this);
    // libcurl's own bound on the connections it keeps is four for each transfer it holds at
    // the moment: in the gaps between one download's end and the next one's start that bound
    // drops, and a queue over TLS would shake hands again for most of its files.
    curl_multi_setopt(FMulti, CURLMOPT_MAXCONNECTS, kMostIdleConnections);
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Action(CURL_SOCKET_TIMEOUT, 0); });
}

TCurlMulti::~TCurlMulti() {
    for (auto& [s, w] : FWatches) {
        delete w.Read;
        delete w.Write;
    }
    curl_multi_cleanup(FMulti);
}

int TCurlMulti::SocketCallback(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<TCurlMulti*>(userp);
    if (what == CURL_POLL_REMOVE)
        self->Unwatch(s);
    else
        self->Watch(s, what);
    return 0;
}

int TCurlMulti::TimerCallback(CURLM*, long timeoutMs, void* userp) {
    auto* self = static_cast<TCurlMulti*>(userp);
    if (timeoutMs < 0)
        self->FTimer.stop();
    else
        self->FTimer.start(static_cast<int>(std::min<long>(timeoutMs, INT32_MAX)));
    return 0;
}

void TCurlMulti::Watch(curl_socket_t s, int what) {
    TWatch& w = FWatches[s];
    const bool wantRead = what & CURL_POLL_IN;
    const bool wantWrite = what & CURL_POLL_OUT;
    if (wantRead && !w.Read) {
        w.Read = new QSocketNotifier(s, QSocketNotifier::Read);
        QObject::connect(w.Read, &QSocketNotifier::activated, w.Read,
                         [this, s] { Action(s, CURL_CSELECT_IN); });
    }
    if (wantWrite && !w.Write) {
        w.Write = new QSocketNotifier(s, QSocketNotifier::Write);
        QObject::connect(w.Write, &QSocketNotifier::activated, w.Write,
                         [this, s] { Action(s, CURL_CSELECT_OUT); });
    }
    if (w.Read)
        w.Read->setEnabled(wantRead);
    if (w.Write)
        w.Write->setEnabled(wantWrite);
}

void TCurlMulti::Unwatch(curl_socket_t s) {
    // The notifiers stay, turned off, for the next transfer on this socket (a kept connection)
    // or on the next socket of that number; one may be the sender of the signal being handled.
    // The kernel gives the lowest free numbers, so they are as many as the sockets at once.
    auto it = FWatches.find(s);
    if (it == FWatches.end())
        return;
    for (QSocketNotifier* n : {it->second.Read, it->second.Write})
        if (n)
            n->setEnabled(false);
}

void TCurlMulti::Action(curl_socket_t s, int events) {
    int running = 0;
    curl_multi_socket_action(FMulti, s, events, &running);
    AfterAction();
}

void TCurlMulti::AfterAction() {
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(FMulti, &pending)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        TCurlTransfer* transfer = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &transfer);
        const CURLcode result = msg->data.result;
        if (transfer)
            transfer->Finished(result); // queues events only; the message is not used after
    }
    std::vector<TCurlTransfer*> dirty;
    dirty.swap(FDirty);
    for (TCurlTransfer* t : dirty)
        t->FlushData();
}
