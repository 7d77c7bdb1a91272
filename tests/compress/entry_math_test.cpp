// Proves the CRC-32 check values (also across the sliced and bytewise paths),
// the rounding of the savings percentage and the suffix walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compress/compress.h"
#include "compress_fixture.h"

namespace tolva::test {
namespace {

// Checks crc32_update against published values and against a slow bit-at-a-time reference, and
// checks percent_saved and suffix_match against tables of expected results. The reference shares
// no code with crc32_update, so agreement on noise data covers lengths that the fixed values do
// not reach. Failures in loops and tables print the inputs of the failing case.
std::uint32_t bytewise_crc(const Bytes& data) {
    std::uint32_t r = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        r ^= b;
        // Shifts out the low bit first, so the polynomial is in its reflected form and is XORed in
        // only when that bit was 1.
        for (int i = 0; i < 8; ++i) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
    }
    return ~r;
}

TEST(CrcTest, CheckValues) {
    const struct {
        const char* text;
        std::uint32_t crc;
    } cases[] = {{"", 0}, {"a", 0xE8B7BE43u}, {"abc", 0x352441C2u}, {"123456789", 0xCBF43926u}};
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const unsigned char*>(c.text);
        std::size_t n = std::strlen(c.text);
        EXPECT_EQ(crc32_update(0, p, n), c.crc) << c.text;
    }
}

TEST(CrcTest, BlocksOfAnyLengthAndAlignmentAgreeWithBitwiseCrc) {
    Bytes data = noise(10007, 9);
    std::uint32_t chained = 0;
    std::size_t at = 0;
    // Steps run 1, 4, 13, 40, 24, 73 and so on; the final + 1 keeps them within 1 to 97, so the
    // loop always advances.
    for (std::size_t step = 1; at < data.size(); step = step * 3 % 97 + 1) {
        std::size_t n = std::min(step, data.size() - at);
        chained = crc32_update(chained, data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(chained, bytewise_crc(data));
}

// Every length around the 64- and 16-byte steps of the folding path, at every
// alignment, and a long run that takes its main loop many times.
TEST(CrcTest, EveryLengthAndOffsetAgreesWithBitwiseCrc) {
    Bytes data = noise(70000, 3);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n = 0; n <= 300; ++n) {
            Bytes part(data.begin() + static_cast<std::ptrdiff_t>(offset), data.begin() + static_cast<std::ptrdiff_t>(offset + n));
            ASSERT_EQ(crc32_update(0, part.data(), n), bytewise_crc(part)) << offset << " " << n;
        }
    }
    Bytes part(data.begin() + 7, data.end());
    EXPECT_EQ(crc32_update(0, part.data(), part.size()), bytewise_crc(part));
    // A finished CRC passed back as the seed must continue the same run, so splitting after 1000
    // bytes may not change the result.
    EXPECT_EQ(crc32_update(crc32_update(0, part.data(), 1000), part.data() + 1000, part.size() - 1000),
              bytewise_crc(part));
}

TEST(PercentSavedTest, Table) {
    // Halves round up: 200 to 1 saves 99.5, giving 100. Growth is negative, and a zero original
    // size gives 0 rather than a division. The largest sizes would overflow 32 bits if multiplied
    // by 100.
    const struct {
        std::uint32_t u, c;
        int percent;
    } cases[] = {
        {1000, 450, 55}, {3, 2, 33},   {7, 3, 57},         {1, 0, 100},      {100, 100, 0},
        {0, 0, 0},       {0, 5, 0},    {16777216, 8388608, 50}, {200, 1, 100}, {200, 199, 1},
        {100, 150, -50}, {100, 101, -1}, {0xFFFFFFFFu, 0x7FFFFFFFu, 50}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_saved(c.u, c.c), c.percent) << c.u << " " << c.c;
}

TEST(SuffixMatchTest, Table) {
    const char* defaults = ".Z:.ZIP:.ZOO:.ARC";
    // Both ':' and ';' separate entries, and case matters. An empty entry matches every name, so
    // "A.DOC" matches ".TXT;" through its trailing separator but not ".TXT;.C".
    const struct {
        const char* name;
        const char* list;
        int match;
    } cases[] = {
        {"FOO.ZIP", defaults, 1},   {"A.Z", defaults, 1},       {"FOO.ZIPX", defaults, 0},
        {"X.ARC", defaults, 1},     {"foo.zip", defaults, 0},   {"Z", defaults, 0},
        {"A.TXT", ".TXT;", 1},      {"A.DOC", ".TXT;", 1},      {"A.DOC", "", 1},
        {"A.DOC", ";.TXT", 1},      {"A.DOC", ".TXT::.C", 1},   {"A.DOC", ".TXT;.C", 0},
        {"A.C", ".TXT;.C", 1},      {"", ".C", 0},              {".C", ".C", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(suffix_match(c.name, c.list), c.match) << c.name << " in " << c.list;
}

}  // namespace
}  // namespace tolva::test
