// Proves the exact bytes of imploded data: golden vectors, the length extra byte, window flags, and the state kept across files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "dos/dos.h"
#include "implode/implode.h"
#include "implode_decoder.h"
#include "support/files.h"
#include "implode_fixture.h"

namespace tolva::test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Goes beyond a round trip, because implode_decode also rejects leftover input and nonzero padding
// bits. A failed decode returns an empty Decoded, so a caller's later look at the items finds
// nothing instead of reading an empty optional.
Decoded decode_ok(const ImplodeRun& run, const Bytes& data) {
    EXPECT_EQ(run.result, ZE_OK);
    EXPECT_EQ(run.size, run.bytes.size());
    std::string why;
    auto d = implode_decode(run.bytes.data(), run.bytes.size(), data.size(), run.flags, &why);
    EXPECT_TRUE(d.has_value()) << why;
    if (!d) return {};
    EXPECT_TRUE(d->data == data);
    return *d;
}

bool has_match_of_length(const Decoded& d, unsigned length) {
    for (const DecodedItem& item : d.items)
        if (!item.literal && item.length == length) return true;
    return false;
}

// With no items to code, the output is the trees alone: a count byte and four run bytes each, the
// same flat 64-value tree that put_flat64 builds in explode_test.cpp, so 2 * 5 = 10 bytes.
TEST(ImplodeOutput, NoDataGivesTwoTreesOfFiveBytes) {
    TempDir dir;
    ImplodeRun run = implode_bytes(dir, {});
    ASSERT_EQ(run.result, ZE_OK);
    EXPECT_EQ(run.size, 10u);
    EXPECT_EQ(run.flags, 0);
    EXPECT_EQ(run.bytes, (Bytes{0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0x03, 0xF5, 0xF5, 0xF5, 0xF5}));
}

TEST(ImplodeOutput, AbcRepeatedGivesTheListedTwentyBytes) {
    TempDir dir;
    ImplodeRun run = implode_bytes(dir, repeated("abc", 120));
    ASSERT_EQ(run.result, ZE_OK);
    EXPECT_EQ(run.flags, 0);
    EXPECT_EQ(run.size, 20u);
    // A tree's first byte is its number of run bytes less one: 0x05 announces six, so each tree
    // takes 7 bytes, and 7 + 7 + 6 bytes of items make 20.
    EXPECT_EQ(run.bytes, (Bytes{0x05, 0x05, 0xF6, 0xF6, 0xF6, 0xD6, 0x00,              // lengths
                                0x05, 0x00, 0x05, 0xF6, 0xF6, 0xF6, 0xD6,              // distances
                                0xC3, 0x8A, 0x1D, 0x23, 0x4C, 0x03}));                 // coded items
}

TEST(ImplodeOutput, WindowFollowsDeclaredSize) {
    // The size handed to imp_setup decides, not the bytes fed; a negative size gives 4096.
    struct Case {
        std::int32_t declared;
        std::uint8_t window_flag;
    };
    const Case cases[] = {{5631, 0}, {5632, 2}, {-1, 0}, {0x7FFFFFFF, 2}};
    // The same 6000 bytes are fed in each case, so a change in the flag can come only from the
    // declared size.
    const Bytes data = skewed_text(6000, 1);
    ImplodeContext ctx;
    for (const Case& c : cases) {
        ASSERT_EQ(imp_setup(ctx, c.declared, 5), ZE_OK);
        ASSERT_EQ(imp_p1(ctx, data.data(), 4096), ZE_OK);
        ASSERT_EQ(imp_p1(ctx, data.data() + 4096, static_cast<int>(data.size() - 4096)), ZE_OK);
        std::uint32_t size = 0;
        // Starting from 0xFF has the window bit set, so a call that left flags unwritten would
        // fail the cases that expect 0.
        std::uint8_t flags = 0xFF;
        ASSERT_EQ(imp_size(ctx, &size, &flags), ZE_OK);
        // The flags are known after imp_size, so the second pass is left out; clearing makes the
        // context ready for the next imp_setup.
        imp_clear(ctx);
        EXPECT_EQ(flags & 2, c.window_flag) << c.declared;
    }
}

TEST(ImplodeOutput, WindowBoundaryOnRealSizes) {
    for (std::size_t size : {5631u, 5632u}) {
        TempDir dir;
        const Bytes data = skewed_text(size, 2);
        ImplodeRun run = implode_bytes(dir, data);
        EXPECT_EQ(run.flags & 2, size == 5632 ? 2 : 0);
        decode_ok(run, data);
    }
}

// A block of `length` bytes that occurs twice, between separators that stop the match at both ends.
// Lengths from 63 + minimum match on carry an extra byte: 65 is the shortest with two trees, 66
// with three; 320 decodes only if its extra byte is 255 (two trees) or 254 (three trees).
struct LongMatchCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    bool three_trees;
    unsigned length;
};

class LongMatch : public ::testing::TestWithParam<LongMatchCase> {};

TEST_P(LongMatch, CarriesTheExtraLengthByteExactlyWhenDue) {
    const LongMatchCase& c = GetParam();
    Bytes body = random_bytes(c.length, 40 + c.length);
    Bytes filler = c.three_trees ? skewed_text(4000, 7) : random_bytes(4000, 8);
    // Folding the block into 26 letters keeps its literals as uneven as the filler's; bytes spread
    // over all 256 values would work against the literal tree this case needs.
    if (c.three_trees)
        for (auto& ch : body) ch = static_cast<unsigned char>('A' + ch % 26);
    // The neighbours of the two copies differ, 0x01 against 0x03 before and 0x02 against 0x04
    // after. The copies start length + 202 bytes apart, 522 for length 320, well inside the 8K
    // window that more than 8000 bytes of data select.
    const Bytes data = concat({filler, {0x01}, body, {0x02}, skewed_text(200, 9), {0x03}, body, {0x04}, filler});
    TempDir dir;
    ImplodeRun run = implode_bytes(dir, data);
    // The coder picks the number of trees itself, so this confirms that the input led to the
    // intended kind; otherwise the case would test the other kind's length limit.
    EXPECT_EQ((run.flags & 4) != 0, c.three_trees);
    const Decoded d = decode_ok(run, data);
    // Correct data alone would not prove the point, since a block split into shorter matches
    // decodes just as well.
    EXPECT_TRUE(has_match_of_length(d, c.length));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongMatch,
                         ::testing::Values(LongMatchCase{"two_trees_64", false, 64},
                                           LongMatchCase{"two_trees_65", false, 65},
                                           LongMatchCase{"two_trees_320", false, 320},
                                           LongMatchCase{"three_trees_65", true, 65},
                                           LongMatchCase{"three_trees_66", true, 66},
                                           LongMatchCase{"three_trees_320", true, 320}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ImplodeOutput, OverflowFileLivesInTempDirUntilClear) {
    TempDir dir;
    const Bytes data = random_bytes(20000, 31);  // > 14336 records
    ImplodeContext ctx;
    // Set before any data is fed, because the overflow file is created in this directory once the
    // records outgrow memory.
    ctx.spill.temp_dir = dir.path();
    ASSERT_EQ(imp_setup(ctx, static_cast<std::int32_t>(data.size()), 5), ZE_OK);
    for (std::size_t at = 0; at < data.size(); at += 4096)
        ASSERT_EQ(imp_p1(ctx, data.data() + at, static_cast<int>(std::min<std::size_t>(4096, data.size() - at))), ZE_OK);
    std::uint32_t size = 0;
    std::uint8_t flags = 0;
    ASSERT_EQ(imp_size(ctx, &size, &flags), ZE_OK);
    // Without a name where the file system allows, else as "_I...".
    auto names = dir.entries();
    // A file without a name does not show up in dir.entries(), so both kinds are counted and must
    // add up to exactly one.
    const int unnamed = support::unnamed_files_in(dir.path());
    ASSERT_EQ(names.size() + static_cast<std::size_t>(unnamed), 1u);
    if (unnamed == 0) {
        EXPECT_EQ(names[0].substr(0, 2), "_I");
    }
    // Called while ctx is still alive, so the checks below prove that imp_clear removes the file,
    // not the destructor.
    imp_clear(ctx);
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(support::unnamed_files_in(dir.path()), 0);
}

// The last match of B is decided where only 4 bytes are left; bytes beyond the
// data, left in the ring by the file imploded before, pick which of two equal
// candidates wins. This is the behaviour of one process imploding many files.
TEST(ImplodeOutput, BytesOfAnEarlierFileSteerTheLastMatch) {
    // The last "wxyz" starts at offset 48. Its two candidates start at 0 and 27, hence distances
    // 48 and 21, and differ only in the fifth byte, '1' or '2'.
    const Bytes b = bytes_of("wxyz1......................wxyz2,,,,,,,,,,,,,,,,wxyz");
    auto earlier = [&](char after) {
        Bytes a(300, '#');
        // File b is 52 bytes long and overwrites the ring from its start, so byte 52 of the
        // earlier file stays directly behind b's last "wxyz".
        a[b.size()] = static_cast<unsigned char>(after);
        return a;
    };
    auto last_distance = [&](char after) {
        // A new finder for each call keeps the ring free of bytes from the previous one; both
        // files below must then share it.
        auto finder = std::make_unique<MatchFinder>();
        (void)match_records(*finder, earlier(after));
        const auto records = match_records(*finder, b);
        return records.empty() ? -1 : records.back().distance;
    };
    // A leftover '1' makes the candidate at offset 0 agree in a fifth byte, and '2' does so for
    // the one at 27. With '#' both agree in four bytes only.
    const int far = last_distance('1');
    const int near = last_distance('2');
    const int neither = last_distance('#');
    EXPECT_EQ(far, 48);
    EXPECT_EQ(near, 21);
    EXPECT_EQ(neither, 21) << "a tie keeps the nearer candidate";
    TempDir dir;
    ImplodeContext ctx;
    (void)implode_bytes(ctx, dir, earlier('1'));
    // Although a leftover byte steered the choice, the match must not run past the end of b, which
    // the decoder would report as a mismatch.
    decode_ok(implode_bytes(ctx, dir, b), b);
}

// ---- A one-entry archive written by hand, checked by the real extractors ----

void put16(Bytes& v, unsigned x) {
    // Low byte first, as the zip format requires: through put32, 0x04034b50 becomes 50 4B 03 04.
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}
void put32(Bytes& v, std::uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Lays out local header, name and data, then the central directory entry, then the end record.
// Offsets are read from the growing buffer, so the order of the appends is part of the result.
Bytes one_entry_archive(const std::string& name, const Bytes& data, const ImplodeRun& run) {
    const std::uint32_t crc = crc32_of(data);
    Bytes z;
    // These ten fields stand in the same order in both headers; the central one puts "made by" in
    // front and adds its own fields behind.
    auto header_common = [&](Bytes& v) {
        put16(v, 10);             // version needed
        put16(v, run.flags);      // general-purpose flags
        put16(v, 6);              // imploded
        put16(v, 0);              // time
        put16(v, 0x21);           // date 1980-01-01
        put32(v, crc);
        put32(v, run.size);
        put32(v, static_cast<std::uint32_t>(data.size()));
        put16(v, static_cast<unsigned>(name.size()));
        put16(v, 0);  // extra length
    };
    put32(z, 0x04034b50);
    header_common(z);
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), run.bytes.begin(), run.bytes.end());
    // Must be taken before the central signature is appended. For "F.TXT" with empty data it is 30
    // + 5 + 10 = 45, and cd_size is then 46 + 5 = 51.
    const std::uint32_t cd_offset = static_cast<std::uint32_t>(z.size());
    put32(z, 0x02014b50);
    put16(z, 11);  // made by
    header_common(z);
    put16(z, 0);  // comment length
    put16(z, 0);  // disk
    put16(z, 0);  // internal attributes
    put32(z, 0);  // external attributes
    put32(z, 0);  // local header offset
    z.insert(z.end(), name.begin(), name.end());
    const std::uint32_t cd_size = static_cast<std::uint32_t>(z.size()) - cd_offset;
    put32(z, 0x06054b50);
    // The end record continues with two disk numbers, the entry count for this disk and in total,
    // and closes with an empty comment.
    put16(z, 0);
    put16(z, 0);
    put16(z, 1);
    put16(z, 1);
    put32(z, cd_size);
    put32(z, cd_offset);
    put16(z, 0);
    return z;
}

TEST(ImplodeOutput, RealExtractorsAcceptTheData) {
    // The shell's `command -v` returns 0 only if the tool is found. Either tool is enough; the
    // test is skipped only when both are absent.
    const bool have_unzip = std::system("command -v unzip >/dev/null 2>&1") == 0;
    const bool have_7zz = std::system("command -v 7zz >/dev/null 2>&1") == 0;
    if (!have_unzip && !have_7zz) GTEST_SKIP() << "no extractor installed";
    const std::vector<Bytes> inputs = {skewed_text(30000, 1), random_bytes(9000, 2), binary_like(40000, 3),
                                       bytes_of("abcabcabcabc"), {}, Bytes(5000, 0)};
    int index = 0;
    for (const Bytes& data : inputs) {
        TempDir dir;
        ImplodeRun run = implode_bytes(dir, data);
        ASSERT_EQ(run.result, ZE_OK);
        const std::string zip = dir.path() + "/t.zip";
        {
            // The inner scope closes the stream, so the whole archive is on disk before an
            // extractor opens it.
            std::ofstream out(zip, std::ios::binary);
            const Bytes z = one_entry_archive("F.TXT", data, run);
            out.write(reinterpret_cast<const char*>(z.data()), static_cast<std::streamsize>(z.size()));
        }
        // Testing an archive unpacks the entry and compares its CRC, so exit status 0 means that a
        // foreign decoder got the original bytes back.
        if (have_unzip) {
            EXPECT_EQ(std::system(("unzip -tqq " + zip + " >/dev/null 2>&1").c_str()), 0) << "input " << index;
        }
        if (have_7zz) {
            EXPECT_EQ(std::system(("7zz t " + zip + " >/dev/null 2>&1").c_str()), 0) << "input " << index;
        }
        ++index;
    }
}

}  // namespace
}  // namespace tolva::test
