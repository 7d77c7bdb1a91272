// Proves that the implode decoder reads back what the coder writes in all
// four variants (4 KiB and 8 KiB windows, with and without the literal tree),
// at the window's limit and past the entry's start, split anyhow, and that
// damaged or hostile data end with the status that names the fault.
#include <gtest/gtest.h>

#include <set>

#include "implode/explode.h"
#include "implode_fixture.h"
#include "shrink/decode_helpers.h"

namespace tolva::test {
namespace {

using Data = std::vector<unsigned char>;

class ExplodeTest : public ::testing::Test {
protected:
    DecodeStatus decode(const Data& stream, std::size_t size, std::uint16_t flags, CollectSink& out,
                        std::size_t piece = SIZE_MAX) {
        PieceSource in{stream, piece};
        return tolva::explode(context_, in.source(), size, flags, out.sink());
    }
    Data decoded(const Data& stream, std::size_t size, std::uint16_t flags, std::size_t piece = SIZE_MAX) {
        CollectSink out;
        EXPECT_EQ(decode(stream, size, flags, out, piece), DecodeStatus::ok);
        return out.bytes;
    }
    TempDir dir_;
    ExplodeContext context_;  // reused across the cases, as a caller would
};

// Random bytes, then their first `again` bytes repeated `distance` after them.
Data repeat_at(std::size_t distance, std::size_t again, std::uint32_t seed) {
    Data v = random_bytes(distance, seed);
    v.insert(v.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(again));
    return v;
}

TEST_F(ExplodeTest, ReadsBackTheCoderInEveryVariant) {
    const struct {
        const char* label;
        Data data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"text, 4K window", skewed_text(5631, 1)},
        {"text, 8K window", skewed_text(5632, 1)},
        {"noise, 4K window", random_bytes(3000, 2)},
        {"noise, 8K window", random_bytes(100000, 3)},
        {"text 300 KB", skewed_text(300000, 4)},
        {"binary", binary_like(200000, 5)},
        {"longest matches", Data(70000, 0)},
        {"distance at the 4K limit", repeat_at(4096 - 320, 1800, 6)},
        {"distance at the 8K limit", repeat_at(8192 - 320, 3000, 7)},
    };
    std::set<int> variants;
    ImplodeContext coder;  // carries its ring from file to file, as in a run
    for (int level : {0, 5, 9}) {
        for (const auto& c : cases) {
            ImplodeRun run = implode_bytes(coder, dir_, c.data, level);
            ASSERT_EQ(run.result, ZE_OK) << c.label;
            variants.insert(run.flags);
            EXPECT_EQ(decoded(run.bytes, c.data.size(), run.flags), c.data) << c.label << " level " << level;
        }
    }
    EXPECT_EQ(variants, (std::set<int>{0, 2, 4, 6}));
    // The input split into pieces of any size decodes alike.
    Data text = skewed_text(40000, 8);
    ImplodeRun run = implode_bytes(dir_, text);
    for (std::size_t piece : {1u, 5u, 4095u}) EXPECT_EQ(decoded(run.bytes, text.size(), run.flags, piece), text);
}

// Stored trees: every value one length, or the runs given.
void put_tree(BitPacker& p, std::initializer_list<std::uint8_t> runs) {
    p.put_byte(static_cast<std::uint8_t>(runs.size() - 1));
    for (std::uint8_t r : runs) p.put_byte(r);
}
void put_flat64(BitPacker& p) { put_tree(p, {0xF5, 0xF5, 0xF5, 0xF5}); }  // 64 codes of 6 bits: v is 63 - v
void put_flat256(BitPacker& p) {  // 256 codes of 8 bits: v is 255 - v
    put_tree(p, {0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7});
}
// A match with 6-bit flat trees and the 4K window's 6 low distance bits.
void put_match(BitPacker& p, unsigned distance, unsigned length_code) {
    p.put(0, 1);
    p.put((distance - 1) & 63u, 6);
    p.put_code(63 - ((distance - 1) >> 6), 6);
    p.put_code(63 - length_code, 6);
}

TEST_F(ExplodeTest, PositionsBeforeTheStartAreZeros) {
    BitPacker two;  // two trees: a match of 5 reaching 100 bytes back, then the raw literal A
    put_flat64(two);
    put_flat64(two);
    put_match(two, 100, 5 - 2);
    two.put(1, 1);
    two.put_byte('A');
    Data expected(5, 0);
    expected.push_back('A');
    EXPECT_EQ(decoded(two.bytes(), 6, 0), expected);

    BitPacker three;  // three trees: the longest match there is, 63 + 255 + 3 bytes, then a coded literal
    put_flat256(three);
    put_flat64(three);
    put_flat64(three);
    put_match(three, 4096, 63);
    three.put_byte(255);
    three.put(1, 1);
    three.put_code(255 - 'A', 8);
    expected.assign(321, 0);
    expected.push_back('A');
    EXPECT_EQ(decoded(three.bytes(), 322, kExplodeLiteralTree), expected);
}

Data trees_then(std::initializer_list<std::uint8_t> length_runs, unsigned first_bits, unsigned bits) {
    BitPacker p;
    put_tree(p, length_runs);
    put_flat64(p);
    p.put(first_bits, bits);
    return p.bytes();
}

TEST_F(ExplodeTest, DamagedAndHostileDataEndWithTheirStatus) {
    Data text = skewed_text(20000, 9);
    ImplodeRun run = implode_bytes(dir_, text);
    ASSERT_EQ(run.result, ZE_OK);
    Data cut(run.bytes.begin(), run.bytes.begin() + static_cast<std::ptrdiff_t>(run.bytes.size() / 2));
    Data trees_only(run.bytes.begin(), run.bytes.begin() + 4);
    const struct {
        const char* label;
        Data stream;
        std::size_t size;
        std::uint16_t flags;
        DecodeStatus status;
    } cases[] = {
        {"cut in half", cut, text.size(), run.flags, DecodeStatus::truncated},
        {"cut inside the trees", trees_only, text.size(), run.flags, DecodeStatus::truncated},
        {"empty input", {}, 10, 0, DecodeStatus::truncated},
        {"tree of 48 values", trees_then({0xF5, 0xF5, 0xF5}, 0, 8), 1, 0, DecodeStatus::bad_data},
        {"tree of 65 values", trees_then({0xF5, 0xF5, 0xF5, 0xF5, 0x05}, 0, 8), 1, 0, DecodeStatus::bad_data},
        {"lengths overfill the code space", trees_then({0xF0, 0xF0, 0xF0, 0xF0}, 0, 8), 1, 0,
         DecodeStatus::bad_data},
        // 64 codes of 7 bits fill half the space; a match's length code
        // starting with a 1 bit is no code. Bits: flag 0, 6 low bits, a
        // 6-bit distance code, then the length bits 1111111.
        {"code outside a partial tree", trees_then({0xF6, 0xF6, 0xF6, 0xF6}, 0xFFFFFu << 13, 20), 1, 0,
         DecodeStatus::bad_data},
        {"match longer than the entry", run.bytes, text.size() - 1, run.flags, DecodeStatus::bad_data},
    };
    for (const auto& c : cases) {
        CollectSink out;
        EXPECT_EQ(decode(c.stream, c.size, c.flags, out), c.status) << c.label;
        EXPECT_LE(out.bytes.size(), c.size) << c.label;
    }
}

TEST_F(ExplodeTest, FailuresOfSourceAndSinkAreTheirs) {
    Data text = skewed_text(300000, 10);
    ImplodeRun run = implode_bytes(dir_, text);
    CollectSink out;
    PieceSource failing{run.bytes, 4096, 20000};
    EXPECT_EQ(tolva::explode(context_, failing.source(), text.size(), run.flags, out.sink()),
              DecodeStatus::read_failed);
    CollectSink refusing;
    refusing.limit = 1000;
    EXPECT_EQ(decode(run.bytes, text.size(), run.flags, refusing), DecodeStatus::write_failed);
    EXPECT_EQ(decoded(run.bytes, text.size(), run.flags), text);
}

}  // namespace
}  // namespace tolva::test
