// Proves that the shrink decoder reads back what the coder writes (widths,
// partial clears, the full table, spilled output, any split of the input)
// and ends every damaged or hostile stream with the status that names it.
#include <gtest/gtest.h>

#include "decode_helpers.h"
#include "shrink/unshrink.h"
#include "shrink_fixture.h"

namespace tolva::test {
namespace {

class UnshrinkTest : public TempDirTest {
protected:
    DecodeStatus decode(const Bytes& stream, std::size_t size, CollectSink& out, std::size_t piece = SIZE_MAX) {
        PieceSource in{stream, piece};
        return tolva::unshrink(context_, in.source(), size, out.sink());
    }
    Bytes decoded(const Bytes& stream, std::size_t size, std::size_t piece = SIZE_MAX) {
        CollectSink out;
        EXPECT_EQ(decode(stream, size, out, piece), DecodeStatus::ok);
        return out.bytes;
    }
    UnshrinkContext context_;  // reused across the cases, as a caller would
};

TEST_F(UnshrinkTest, ReadsBackTheCoderOverWidthsClearsAndSpills) {
    Bytes run(32640 + 256 + 3, 'a');  // widens to 10 bits right at its end
    Bytes clears = noise(60000, 7);   // fills the 13-bit table and clears it
    Bytes reuse = noise(40000, 11);   // a run right after a clear uses the freed codes at once
    reuse.insert(reuse.end(), 5000, 'q');
    Bytes alphabet = noise(500000, 13);  // many clears that free few codes
    for (auto& b : alphabet) b &= 3;
    const struct {
        const char* label;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"abc", to_bytes("abc")},
        {"run of one byte", run},
        {"table full and cleared", clears},
        {"freed codes reused", reuse},
        {"4-letter alphabet", alphabet},
        {"text-like, spilled", text_like(400000, 9)},
        {"noise 1 MB, spilled", noise(1 << 20, 3)},
    };
    for (const auto& c : cases) {
        Bytes stream = shrink_with_coder(c.data, 4096);
        EXPECT_EQ(decoded(stream, c.data.size()), c.data) << c.label;
    }
    // The input split into pieces of any size decodes alike.
    Bytes stream = shrink_with_coder(clears, 4096);
    for (std::size_t piece : {1u, 7u, 4095u}) EXPECT_EQ(decoded(stream, clears.size(), piece), clears) << piece;
}

TEST_F(UnshrinkTest, SmallerSizeStopsOnAStringBoundaryAndPaddingIsIgnored) {
    Bytes stream = shrink_with_coder(to_bytes("abcabc"), 4096);  // the codes a b c 257 c
    EXPECT_EQ(decoded(stream, 3), to_bytes("abc"));
    Bytes padded = stream;
    padded.insert(padded.end(), 8, 0xA5);
    EXPECT_EQ(decoded(padded, 6), to_bytes("abcabc"));
}

// Hand-made code streams: (code, width) pairs packed as the coder packs them.
Bytes codes(std::initializer_list<std::pair<int, unsigned>> list) {
    BitPacker p;
    for (auto [code, width] : list) p.put(static_cast<std::uint32_t>(code), width);
    return p.bytes();
}

TEST_F(UnshrinkTest, HostileStreamsEndWithTheirStatus) {
    const struct {
        const char* label;
        Bytes stream;
        std::size_t size;
        DecodeStatus status;
    } cases[] = {
        {"first code is not a byte", codes({{300, 9}}), 2, DecodeStatus::bad_data},
        {"code not defined yet", codes({{'a', 9}, {300, 9}}), 3, DecodeStatus::bad_data},
        {"the code being made", codes({{'a', 9}, {257, 9}}), 3, DecodeStatus::ok},
        {"unknown control", codes({{'a', 9}, {256, 9}, {3, 9}, {'b', 9}}), 2, DecodeStatus::bad_data},
        {"width past 13 bits",
         codes({{256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {256, 13}, {1, 13}}),
         1, DecodeStatus::bad_data},
        {"string runs past the size", codes({{'a', 9}, {257, 9}}), 2, DecodeStatus::bad_data},
        {"input ends early", codes({{'a', 9}, {'b', 9}}), 5, DecodeStatus::truncated},
        {"controls only, then nothing", codes({{256, 9}, {2, 9}, {256, 9}, {2, 9}}), 100000, DecodeStatus::truncated},
        {"clear frees the leaves", codes({{'a', 9}, {'b', 9}, {256, 9}, {2, 9}, {258, 9}}), 3,
         DecodeStatus::bad_data},
    };
    for (const auto& c : cases) {
        CollectSink out;
        EXPECT_EQ(decode(c.stream, c.size, out), c.status) << c.label;
        EXPECT_LE(out.bytes.size(), c.size) << c.label;
    }
    // After a clear the next string takes the lowest freed code: 257 (ab) was a
    // leaf, so "ba", made when the a after the clear arrives, is 257 again.
    Bytes stream = codes({{'a', 9}, {'b', 9}, {256, 9}, {2, 9}, {'a', 9}, {257, 9}});
    EXPECT_EQ(decoded(stream, 5), to_bytes("ababa"));
}

TEST_F(UnshrinkTest, FailuresOfSourceAndSinkAreTheirs) {
    Bytes data = text_like(200000, 4);
    Bytes stream = shrink_with_coder(data, 4096);
    CollectSink out;
    PieceSource failing{stream, 4096, 10000};
    EXPECT_EQ(tolva::unshrink(context_, failing.source(), data.size(), out.sink()), DecodeStatus::read_failed);
    CollectSink refusing;
    refusing.limit = 1000;
    EXPECT_EQ(decode(stream, data.size(), refusing), DecodeStatus::write_failed);
    // The context decodes the next entry as if fresh.
    EXPECT_EQ(decoded(stream, data.size()), data);
}

}  // namespace
}  // namespace tolva::test
