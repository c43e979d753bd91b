// Large transfer buffers kept between transfers: libcurl's receive buffer, the blocks of a
// binding's data stream, a job's read block and the blocks waiting for a file's writer all come
// from here, so that a download after the first one costs no fresh pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace BufferPool {

// Every block has this size: libcurl's receive buffer (256 KiB and one byte) fits.
constexpr size_t kBlockSize = (size_t(256) << 10) + 4096;

// A block of kBlockSize bytes; from the heap when every pooled block is taken. Safe from any
// thread.
char* Take();
// Back to where it came from. While other blocks are in use an idle block keeps its pages;
// once none is, a few keep them and the others give their pages back to the system.
void Give(char* block);
// Whether p points into a pooled block.
bool Owns(const void* p);

} // namespace BufferPool

// One block, given back when it goes.
class TPoolBlock {
public:
    TPoolBlock() = default;
    static TPoolBlock Take() { return TPoolBlock(BufferPool::Take()); }
    ~TPoolBlock() { Reset(); }
    TPoolBlock(TPoolBlock&& other) noexcept : FData(other.FData) { other.FData = nullptr; }
    TPoolBlock& operator=(TPoolBlock&& other) noexcept {
        if (this != &other) {
            Reset();
            FData = other.FData;
            other.FData = nullptr;
        }
        return *this;
    }
    TPoolBlock(const TPoolBlock&) = delete;
    TPoolBlock& operator=(const TPoolBlock&) = delete;

    char* Data() const { return FData; }
    static constexpr size_t Size() { return BufferPool::kBlockSize; }
    explicit operator bool() const { return FData != nullptr; }
    void Reset() {
        if (FData)
            BufferPool::Give(FData);
        FData = nullptr;
    }

private:
    explicit TPoolBlock(char* data) : FData(data) {}
    char* FData = nullptr;
};

// Bytes in a row of pooled blocks: appended at the back, read from the front. A block read to
// its end goes back to the pool, but for the last one, which takes what comes next.
class TBlockQueue {
public:
    void Append(const char* data, size_t size);
    // Copies up to size bytes from the front into out and drops them; answers how many.
    size_t Read(char* out, size_t size);
    // Hands every byte to consume(data, size), a block at a time, and empties the queue; each
    // block goes back to the pool once consumed, so a copy never holds the whole twice.
    template <class F> void Drain(F consume) {
        while (!FChunks.empty()) {
            const TChunk& chunk = FChunks.front();
            if (chunk.End > chunk.Begin)
                consume(chunk.Block.Data() + chunk.Begin, chunk.End - chunk.Begin);
            FChunks.pop_front();
        }
        FSize = 0;
    }
    uint64_t Size() const { return FSize; }

private:
    struct TChunk {
        TPoolBlock Block;
        size_t Begin = 0; // the first unread byte
        size_t End = 0;   // after the last byte written
    };
    std::deque<TChunk> FChunks;
    uint64_t FSize = 0;
};
