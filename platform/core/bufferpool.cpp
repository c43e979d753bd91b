#include "bufferpool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VELODROP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VELODROP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VELODROP_POISON(p, n) ((void)(p), (void)(n))
#define VELODROP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Enough for a few downloads at once, each with libcurl's buffer, two stream blocks, a read
// block and two blocks at its writer; more than that come from the heap.
constexpr size_t kSlots = 96;
// An inaccessible page after every block, so an overrun faults instead of spoiling the next.
constexpr size_t kStride = BufferPool::kBlockSize + 4096;
// Idle blocks that keep their pages once no block is in use; the pages of the others go back
// to the system then. While blocks are in use every idle one keeps its pages: many small
// downloads in a row take warm blocks instead of faulting in fresh pages each, and the pages
// kept are never more than were in use at once.
constexpr size_t kKeepWarm = 6;

class TPool {
public:
    TPool() {
        void* region = ::mmap(nullptr, kSlots * kStride, PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED)
            return; // every block then comes from the heap
        FBase = static_cast<char*>(region);
        FWarm.reserve(kSlots);
        FCold.reserve(kSlots);
    }

    char* Take() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            std::vector<size_t>& from = FWarm.empty() ? FCold : FWarm;
            if (!from.empty()) {
                char* block = FBase + from.back() * kStride;
                from.pop_back();
                VELODROP_UNPOISON(block, BufferPool::kBlockSize);
                return block;
            }
            // A slot is opened when first needed: opening all at once cost a short run a
            // millisecond of system calls.
            if (FBase && FUsable < kSlots) {
                char* block = FBase + FUsable * kStride;
                if (::mprotect(block, BufferPool::kBlockSize, PROT_READ | PROT_WRITE) == 0) {
                    ++FUsable;
                    return block;
                }
            }
        }
        void* block = std::malloc(BufferPool::kBlockSize);
        if (!block)
            throw std::bad_alloc();
        return static_cast<char*>(block);
    }

    void Give(char* block) {
        if (!Owns(block)) {
            std::free(block);
            return;
        }
        VELODROP_POISON(block, BufferPool::kBlockSize);
        const size_t slot = static_cast<size_t>(block - FBase) / kStride;
        std::lock_guard<std::mutex> lock(FMutex);
        FWarm.push_back(slot);
        if (FWarm.size() + FCold.size() < FUsable)
            return; // others are in use
        // The range stays reserved and readable; only its pages are dropped.
        while (FWarm.size() > kKeepWarm) {
            const size_t idle = FWarm.front();
            FWarm.erase(FWarm.begin());
            ::madvise(FBase + idle * kStride, BufferPool::kBlockSize, MADV_DONTNEED);
            FCold.push_back(idle);
        }
    }

    bool Owns(const void* p) const {
        const auto* c = static_cast<const char*>(p);
        return FBase && c >= FBase && c < FBase + kSlots * kStride;
    }

private:
    char* FBase = nullptr;
    std::mutex FMutex;
    std::vector<size_t> FWarm; // idle slots whose pages are resident, last given first
    std::vector<size_t> FCold; // idle slots without pages
    size_t FUsable = 0;        // slots made accessible: the first ones of the range
};

TPool& Pool() {
    // Never destroyed: blocks may be given back while the process ends.
    static TPool* pool = new TPool;
    return *pool;
}

} // namespace

namespace BufferPool {

char* Take() {
    return Pool().Take();
}

void Give(char* block) {
    if (block)
        Pool().Give(block);
}

bool Owns(const void* p) {
    return Pool().Owns(p);
}

} // namespace BufferPool

void TBlockQueue::Append(const char* data, size_t size) {
    FSize += size;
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

size_t TBlockQueue::Read(char* out, size_t size) {
    size_t n = 0;
    while (n < size && FSize > n) {
        TChunk& front = FChunks.front();
        const size_t part = std::min(size - n, front.End - front.Begin);
        std::memcpy(out + n, front.Block.Data() + front.Begin, part);
        front.Begin += part;
        n += part;
        if (front.Begin == front.End && FChunks.size() > 1)
            FChunks.pop_front();
        else if (front.Begin == front.End)
            front.Begin = front.End = 0;
    }
    FSize -= n;
    return n;
}
