// The buffer pool's pages: an idle block keeps them while others are in use, and they go back
// to the system, but for a few blocks, once none is in use.
#include "bufferpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

bool Resident(const char* block) {
    unsigned char page = 0;
    return ::mincore(const_cast<char*>(block), 1, &page) == 0 && (page & 1) != 0;
}

TEST(BufferPool, IdleBlocksKeepTheirPagesUntilNoneIsInUse) {
    constexpr int kBlocks = 16; // more than stay resident when the pool is idle
    std::vector<char*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(BufferPool::Take());
        ASSERT_TRUE(BufferPool::Owns(blocks.back())) << "the pool ran out of blocks";
        std::memset(blocks.back(), 'x', BufferPool::kBlockSize);
    }
    char* last = blocks.back();
    blocks.pop_back();
    for (char* b : blocks)
        BufferPool::Give(b);
    int resident = 0;
    for (char* b : blocks)
        resident += Resident(b);
    EXPECT_EQ(resident, kBlocks - 1) << "a block was dropped while another was in use";

    BufferPool::Give(last);
    blocks.push_back(last);
    resident = 0;
    for (char* b : blocks)
        resident += Resident(b);
    EXPECT_LE(resident, 8) << "the idle pool kept the pages of most blocks";
    EXPECT_GE(resident, 1) << "the idle pool kept no warm block at all";
}

} // namespace
