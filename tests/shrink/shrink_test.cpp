// Proves that the shrink coder writes exactly the defined method-1 code stream:
// golden vectors, the width change, the partial clear, and identity with a
// slow reference walk on inputs that fill the code table many times.
#include <gtest/gtest.h>

#include <filesystem>

#include "shrink_fixture.h"
#include "shrink/shrink_reference.h"
#include "support/files.h"

namespace tolva::test {
namespace {

class ShrinkTest : public TempDirTest {};

struct Golden {
    const char* label;
    Bytes input;
    Bytes expected;
};

TEST_F(ShrinkTest, GoldenVectors) {
    const Golden cases[] = {
        {"empty input", {}, {}},
        {"one byte b is one 9-bit code in 2 bytes", {'b'}, {0x62, 0x00}},
        {"one byte 0xFF keeps its ninth bit clear", {0xFF}, {0xFF, 0x00}},
        {"abc", to_bytes("abc"), {0x61, 0xC4, 0x8C, 0x01}},
    };
    for (const auto& c : cases) {
        std::uint32_t size = 0;
        EXPECT_EQ(shrink_with_coder(c.input, 4096, &size), c.expected) << c.label;
        EXPECT_EQ(size, c.expected.size()) << c.label;
    }
}

TEST_F(ShrinkTest, RepeatedPairAssignsCodesInOrder) {
    // "abab": a, b, then ab = 257 matches, written as the third code.
    EXPECT_EQ(read_codes(shrink_with_coder(to_bytes("ababab"), 4096)),
              (std::vector<int>{'a', 'b', 257, 257}));
}

TEST_F(ShrinkTest, WidthGrowsAfterCode511WithControlPairAtOldWidth) {
    // A run of one byte writes a, 257, 258, ... each one byte longer; adding
    // code 511 makes the next free code 512, which no longer fits 9 bits.
    const std::size_t through_510 = 32640;  // 1 + 2 + ... + 255
    Bytes run(through_510 + 256 + 3, 'a');
    std::vector<int> codes = read_codes(shrink_with_coder(run, 4096));
    ASSERT_EQ(codes.size(), 259u);
    EXPECT_EQ(codes[0], 'a');
    for (std::size_t i = 1; i <= 254; ++i) ASSERT_EQ(codes[i], 256 + static_cast<int>(i)) << i;
    EXPECT_EQ(codes[255], 256);
    EXPECT_EQ(codes[256], 1);
    EXPECT_EQ(codes[257], 511);  // read at width 10
    EXPECT_EQ(codes[258], 258);  // the 3 bytes left over: "aaa"
}

TEST_F(ShrinkTest, TableFullWritesClearAndReusesLowestFreedCode) {
    Bytes data = noise(60000, 7);
    Bytes stream = shrink_with_coder(data, 4096);
    std::vector<int> codes = read_codes(stream);
    // Width changes 9->10->11->12->13, then the first clear.
    std::vector<std::size_t> clears, widens;
    for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
        if (codes[i] == 256 && codes[i + 1] == 2) clears.push_back(i);
        if (codes[i] == 256 && codes[i + 1] == 1) widens.push_back(i);
    }
    ASSERT_EQ(widens.size(), 4u);
    ASSERT_GE(clears.size(), 1u);
    EXPECT_GT(clears[0], widens[3]);
    EXPECT_LT(codes[clears[0] - 1], 256);  // the string before the clear is one byte
    EXPECT_EQ(unshrink(stream, data.size()), data);
    EXPECT_EQ(stream, ReferenceShrinker().encode(data));
}

TEST_F(ShrinkTest, FirstStringAfterClearGetsLowestFreedCode) {
    // After the clear a decoder that reuses the lowest free code must read
    // the stream back; a run after the clear makes the encoder use the new
    // codes at once.
    Bytes data = noise(40000, 11);
    Bytes tail(5000, 'q');
    data.insert(data.end(), tail.begin(), tail.end());
    Bytes stream = shrink_with_coder(data, 4096);
    EXPECT_EQ(unshrink(stream, data.size()), data);
    EXPECT_EQ(stream, ReferenceShrinker().encode(data));
}

// Inputs that exercise clears with duplicate strings, many refills and block edges.
struct LargeCase {
    const char* label;
    Bytes data;
    std::size_t block;
};

TEST_F(ShrinkTest, MatchesReferenceWalkOnLargeInputs) {
    std::vector<LargeCase> cases;
    cases.push_back({"text-like 3 MB", text_like(3 << 20, 1), 4096});
    cases.push_back({"noise 1 MB", noise(1 << 20, 3), 4096});
    cases.push_back({"text-like, odd blocks", text_like(400000, 9), 7});
    Bytes mixed = text_like(300000, 5);
    Bytes chunk = noise(200000, 5);
    mixed.insert(mixed.end(), chunk.begin(), chunk.end());
    Bytes small_alphabet = noise(500000, 13);
    for (auto& b : small_alphabet) b &= 3;
    mixed.insert(mixed.end(), small_alphabet.begin(), small_alphabet.end());
    cases.push_back({"mixed text, noise and a 4-letter alphabet", mixed, 4096});
    // Two long phrases in random order grow long chains of strings with one
    // child each, so every clear frees few codes (the index then loses them
    // one by one instead of being rebuilt).
    Bytes phrases_data;
    const Bytes phrase_bytes = noise(2 * 300, 17);
    for (std::uint8_t pick : noise(2000, 19)) {
        const auto from = phrase_bytes.begin() + (pick % 2) * 300;
        phrases_data.insert(phrases_data.end(), from, from + 300);
    }
    cases.push_back({"repeated long phrases", phrases_data, 4096});
    for (const char* path : {"/usr/bin/bash", "/usr/share/common-licenses/GPL-3"}) {
        if (std::filesystem::exists(path)) cases.push_back({path, read_file(path), 4096});
    }
    for (const auto& c : cases) {
        Bytes stream = shrink_with_coder(c.data, c.block);
        std::vector<int> codes = read_codes(stream);
        std::size_t clears = 0;
        for (std::size_t i = 0; i + 1 < codes.size(); ++i) clears += codes[i] == 256 && codes[i + 1] == 2;
        EXPECT_EQ(stream, ReferenceShrinker().encode(c.data)) << c.label;
        EXPECT_EQ(unshrink(stream, c.data.size()), c.data) << c.label;
        if (c.data.size() >= 400000) {
            EXPECT_GE(clears, 5u) << c.label;
        }
    }
}

// One coder reused over files of every kind (runs undone cheaply, runs that
// cleared, runs that filled the table) writes what a fresh coder writes.
TEST_F(ShrinkTest, ReusedCoderMatchesAFreshOne) {
    const Bytes files[] = {text_like(300, 1), text_like(400000, 2), to_bytes("abc"), noise(20000, 3),
                           {},                text_like(9000, 4),   noise(3000, 5),   text_like(300, 1)};
    for (const Bytes& f : files) {
        const Bytes fresh = shrink_with_coder(f, 4096);
        EXPECT_EQ(shrink_with_coder(shrink_, f, 4096), fresh) << f.size();
        EXPECT_EQ(fresh, ReferenceShrinker().encode(f)) << f.size();
    }
}

TEST_F(ShrinkTest, ClearIsSafeAtEveryStage) {
    shr_clear(shrink_);
    ASSERT_EQ(shr_setup(shrink_), ZE_OK);
    shr_clear(shrink_);
    shr_clear(shrink_);
    ASSERT_EQ(shr_setup(shrink_), ZE_OK);
    Bytes data = noise(100000, 2);  // spills past the memory part
    ASSERT_EQ(shr_p1(shrink_, data.data(), data.size()), ZE_OK);
    std::uint32_t size = 0;
    ASSERT_EQ(shr_size(shrink_, &size), ZE_OK);
    // The overflow file, unnamed where the file system allows.
    EXPECT_EQ(files_starting("_S").size() + static_cast<std::size_t>(support::unnamed_files_in(dir_.string())), 1u);
    shr_clear(shrink_);
    EXPECT_TRUE(files_starting("_S").empty());
    EXPECT_EQ(support::unnamed_files_in(dir_.string()), 0);
    // A run after an abandoned one on the same coder starts from a clean state.
    EXPECT_EQ(shrink_with_coder(shrink_, to_bytes("abc"), 4096), (Bytes{0x61, 0xC4, 0x8C, 0x01}));
}

}  // namespace
}  // namespace tolva::test
