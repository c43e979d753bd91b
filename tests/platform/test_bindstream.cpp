// The binding's data stream: bytes appended in pieces of any size are read back in order,
// across the pooled blocks that hold them.
#include "urlbinding.h"

#include "CaseNames.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testcase::PrintTo;

struct TStreamCase {
    const char* Name;
    std::vector<size_t> Appends; // sizes, in order
    // Must be above zero: the reading loop takes a read of no bytes as the end of what is there.
    size_t ReadSize;             // each read asks for this much
    bool ReadBetween;            // a read after every append, as a job between receives
};

class BindStream : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(BindStream, ReadsBackEveryByteInOrder) {
    const TStreamCase& c = GetParam();
    auto* stream = new TBindStream;
    // Takes over the reference that new gave, without adding one, and releases it at the end. The
    // raw pointer is kept for the calls that IStream does not have, such as Append.
    const ComPtr<IStream> owner = ComPtr<IStream>::Adopt(stream);
    std::string sent;
    std::string got;
    // Reads until a read gives nothing. The stream is not finished whenever this runs, so an empty
    // one must say E_PENDING and not report its end.
    const auto drain = [&] {
        std::vector<char> buffer(c.ReadSize);
        for (;;) {
            ULONG n = 0;
            const HRESULT hr = stream->Read(buffer.data(), ULONG(buffer.size()), &n);
            got.append(buffer.data(), n);
            if (n == 0) {
                EXPECT_EQ(hr, E_PENDING) << "nothing to read yet, and not finished";
                return;
            }
        }
    };
    for (size_t size : c.Appends) {
        std::string piece(size, '\0');
        // Each byte comes from its place in the whole stream, not in its piece: place 19 gives 247
        // and place 20 gives 260 % 251 = 9. Lost or swapped bytes therefore show even across
        // pieces.
        for (size_t i = 0; i < size; ++i)
            piece[i] = char((sent.size() + i) * 13 % 251);
        stream->Append(piece.data(), piece.size());
        sent += piece;
        EXPECT_EQ(stream->Unread(), sent.size() - got.size());
        if (c.ReadBetween)
            drain();
    }
    drain();
    stream->SetFinished();
    char byte = 0;
    // Starts at 1, so that the zero expected below proves that Read has set it.
    ULONG n = 1;
    EXPECT_EQ(stream->Read(&byte, 1, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(stream->Total(), sent.size());
    EXPECT_EQ(got.size(), sent.size());
    // Compared as a truth value, so a failure does not print whole blocks of bytes.
    EXPECT_TRUE(got == sent) << "the bytes differ";
}

constexpr size_t kBlock = BufferPool::kBlockSize;

// In "PiecesAcrossBlockEdges" the first piece leaves one byte free in its block, so the piece of
// two is split over the edge. "SmallPiecesSmallReads" has 1013 bytes read by threes, and the last
// read gets only two.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindStream,
    ::testing::Values(
        TStreamCase{"SmallPiecesSmallReads", {1, 2, 3, 1000, 7}, 3, false},
        TStreamCase{"ExactlyOneBlock", {kBlock}, kBlock, false},
        TStreamCase{"PiecesAcrossBlockEdges", {kBlock - 1, 2, kBlock, 5}, 4096, false},
        TStreamCase{"OneReceiveOfManyBlocks", {3 * kBlock + 17}, 1 << 20, false},
        TStreamCase{"ReadsBetweenReceives", {100, kBlock, 1, kBlock - 100, 9999}, 65536, true},
        TStreamCase{"ReadsLargerThanEverything", {10, 20, kBlock + 30}, 4 * kBlock, true}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
