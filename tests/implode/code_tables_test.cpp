// Proves the Shannon-Fano tables: slots, the worked examples, the value-255 rule, the limits and canonical codes.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "ct_tables.h"
#include "implode_decoder.h"

namespace tolva::test {
namespace {

// Feeds frequency tables to the ct_ functions and checks the code lengths, codes, savings and
// stored form that come out. BuiltTable takes a table through allocation, counting and code
// generation in that order, and rc() has to be ok before its other results mean anything. The
// random test sets them against canonical_codes(), which works from the lengths alone, and against
// expand_tree(). Each test makes CodeTables of its own, so no slot or message carries over to
// another test.
constexpr ImpResult kOk = ImpResult::ok;

// The node count of a table (0 for a free slot).
int count_of(const CodeTables& tables, int slot) { return tables.slots[slot].nodes ? tables.slots[slot].count : 0; }

// A table built from frequencies in value order, in tables of its own.
class BuiltTable {
public:
    // Each step runs only if the one before succeeded, so rc_ keeps the first failure. After a
    // failed allocation slot_ is still -1, and node() may not be used.
    BuiltTable(const std::vector<std::uint32_t>& freq, int maxbits) {
        rc_ = ct_alloc(*tables_, static_cast<int>(freq.size()), &slot_);
        if (rc_ == kOk) rc_ = ct_add_counts(*tables_, slot_, freq.data());
        if (rc_ == kOk) rc_ = ct_gencodes(*tables_, slot_, 1, maxbits, &saving_);
    }
    ImpResult rc() const { return rc_; }
    std::int32_t saving() const { return saving_; }
    // The reference points into this object's own tables and is valid only as long as the
    // BuiltTable lives.
    const CodeNode& node(std::size_t v) const { return ct_nodes(*tables_, slot_)[v]; }
    std::vector<int> lengths() const {
        std::vector<int> out;
        for (std::size_t v = 0; v < static_cast<std::size_t>(count_of(*tables_, slot_)); ++v)
            out.push_back(node(v).length);
        return out;
    }
    // The first byte is the number of run bytes less one, so the whole takes r[0] + 2 bytes: 5 for
    // a first byte of 3. The bytes are copied, and a null result gives an empty vector.
    std::vector<unsigned char> rep() const {
        const unsigned char* r = nullptr;
        EXPECT_EQ(ct_ziprep(*tables_, slot_, &r), kOk);
        return r ? std::vector<unsigned char>(r, r + r[0] + 2) : std::vector<unsigned char>{};
    }

private:
    std::unique_ptr<CodeTables> tables_ = std::make_unique<CodeTables>();
    int slot_ = -1;
    ImpResult rc_ = kOk;
    std::int32_t saving_ = 0;
};

// The codes a decoder derives from the lengths alone, bit-reversed like CodeNode::code.
std::vector<unsigned> canonical_codes(const std::vector<int>& lengths) {
    std::vector<std::size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The tie-break by value is part of the code's definition, and std::sort alone would not keep
    // equal lengths in order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return lengths[a] != lengths[b] ? lengths[a] < lengths[b] : a < b;
    });
    std::vector<unsigned> codes(lengths.size());
    unsigned code = 0, step = 0;
    // Goes from the longest code to the shortest, with codes aligned to the left of 16 bits.
    // Lengths {1, 2, 2}: value 2 gets 0x0000 (bits 00), value 1 gets 0x4000 (01), value 0 gets
    // 0x8000 (1). Reversed, the codes are 0, 2 and 1. Lengths have to be 1 to 16.
    for (std::size_t i = order.size(); i-- > 0;) {
        const int len = lengths[order[i]];
        code += step;
        // Set after the addition, so that the next code advances by the width of this one.
        step = 1u << (16 - len);
        unsigned reversed = 0;
        for (int k = 0; k < len; ++k)
            if (code & (0x8000u >> k)) reversed |= 1u << k;
        codes[order[i]] = reversed;
    }
    return codes;
}

TEST(CodeTables, AllocTakesLowestFreeSlotAndRefusesASixth) {
    auto tables = std::make_unique<CodeTables>();
    int slots[5];
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(ct_alloc(*tables, 64, &slots[i]), kOk);
        EXPECT_EQ(slots[i], i);
    }
    EXPECT_EQ(ct_nodes(*tables, 3)[17].value, 17);
    EXPECT_EQ(ct_nodes(*tables, 3)[17].frequency, 0);
    // A value no slot can have, to show that a refused allocation leaves the output alone.
    int extra = -7;
    EXPECT_EQ(ct_alloc(*tables, 64, &extra), ImpResult::no_slot);
    EXPECT_EQ(extra, -7);
    ct_free(*tables, 2);
    // The freed slot is reused with another size, so a slot is not tied to the size it had first.
    ASSERT_EQ(ct_alloc(*tables, 256, &extra), kOk);
    EXPECT_EQ(extra, 2);
    EXPECT_EQ(count_of(*tables, 2), 256);
    ct_free_all(*tables);
    EXPECT_EQ(ct_nodes(*tables, 0), nullptr);
}

TEST(CodeTables, AllZeroTablesGetFixedWidthCodes) {
    {
        BuiltTable t(std::vector<std::uint32_t>(64, 0), 8);
        ASSERT_EQ(t.rc(), kOk);
        // Each 0xF5 is a run: the high half plus one gives 16 values, the low half plus one gives
        // 6 bits. Four runs cover the 64 values.
        EXPECT_EQ(t.rep(), (std::vector<unsigned char>{0x03, 0xF5, 0xF5, 0xF5, 0xF5}));
        EXPECT_EQ(t.saving(), 0);
    }
    BuiltTable t(std::vector<std::uint32_t>(256, 0), 16);
    ASSERT_EQ(t.rc(), kOk);
    EXPECT_EQ(t.lengths(), std::vector<int>(256, 8));
    EXPECT_EQ(t.node(255).length, 8) << "no code of 10 bits to give value 255";
}

TEST(CodeTables, SingleNonzeroValueGetsOneBit) {
    for (int maxbits : {8, 16}) {
        std::vector<std::uint32_t> freq(64, 0);
        freq[5] = 12;
        BuiltTable t(freq, maxbits);
        ASSERT_EQ(t.rc(), kOk);
        EXPECT_EQ(t.node(5).length, 1);
        EXPECT_EQ(t.node(0).length, 6);
        EXPECT_EQ(t.node(1).length, 7);
        EXPECT_EQ(t.node(63).length, 7);
        // Seven runs: value 0 with 6 bits, values 1 to 4 with 7, value 5 with 1, then 16 + 16 + 16
        // + 10 values with 7 bits, 64 in all. The one-bit code takes half the code space; the
        // other 63 values share a half with room for 64 codes of 7 bits, so one of them can have
        // 6.
        EXPECT_EQ(t.rep(), (std::vector<unsigned char>{0x06, 0x05, 0x36, 0x00, 0xF6, 0xF6, 0xF6, 0x96}));
        EXPECT_EQ(t.saving(), 12 * 6 - 12 * 1);
    }
}

TEST(CodeTables, FirstSplitKeepsTopCodesWithinEightBits) {
    std::vector<std::uint32_t> freq(256, 0);
    std::uint32_t f = 1;
    // The last multiplication leaves 3^20 = 3486784401 in f, which is not used but still fits 32
    // bits.
    for (std::size_t v = 20; v-- > 0; f *= 3) freq[v] = f;  // 3^(19-v): the steep table, within 31 bits
    BuiltTable t(freq, 16);
    ASSERT_EQ(t.rc(), kOk);
    // The first eight codes leave 1/256 of the code space, which is 256 codes of 16 bits. The
    // 13-bit code takes 8 of them, the 15-bit code 2, and the 246 values left take one each.
    std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 13, 15};
    expected.resize(256, 16);
    EXPECT_EQ(t.lengths(), expected);
}

TEST(CodeTables, FrequentValue255MovesToFirstLongCode) {
    std::vector<std::uint32_t> freq(256, 0);
    std::uint32_t f = 1;
    for (std::size_t v = 20; v-- > 0; f *= 3) freq[v] = f;
    freq[255] = freq[2];  // between values 2 and 3 in working order
    BuiltTable t(freq, 16);
    ASSERT_EQ(t.rc(), kOk);
    // Working order 0, 1, 255, 2, 3, ...: 255 sits on the 3-bit code; the first code of
    // 10 bits or more after it (13 bits) belongs to value 7, which takes the 3 bits.
    EXPECT_EQ(t.node(255).length, 13);
    EXPECT_EQ(t.node(7).length, 3);
    // Value 2 stays one place behind 255's old position, so it has 4 bits instead of the 3 it gets
    // in the test before: the exchange concerns only 255 and 7.
    EXPECT_EQ(t.node(2).length, 4);
}

TEST(CodeTables, RepresentationCutsRunsAtSixteen) {
    BuiltTable t(std::vector<std::uint32_t>(256, 0), 16);
    const auto rep = t.rep();
    ASSERT_EQ(rep.size(), 17u);
    EXPECT_EQ(rep[0], 15);
    for (std::size_t i = 1; i < rep.size(); ++i) EXPECT_EQ(rep[i], 0xF7);
}

TEST(CodeTables, SplitLimitMessages) {
    struct Case {
        int size;
        int depth;
        std::uint16_t prefix;
        int minbits, maxbits;
        const char* message;
    };
    // In the first case the top half is held to 8 bits although maxbits is 16; in the second
    // maxbits itself sets the 8. In the third, 6 bits at depth 3 leave two bits below the split,
    // so each half holds 4 values, far fewer than 64 together.
    const Case cases[] = {
        {4, 1, 0, 9, 16, "\nError in ct_split: topmaxbits(8) < minbits(9)"},
        {4, 1, 0x8000, 9, 8, "\nError in ct_split: topmaxbits(8) < minbits(9)"},
        {64, 3, 0x8000, 1, 6, "\nError in ct_split: topmaxvals(4) + botmaxvals(4) < size(64)"},
    };
    for (const Case& c : cases) {
        std::vector<CodeNode> nodes(static_cast<std::size_t>(c.size), CodeNode{0, 0, 0, 0});
        // New tables for each case, so the message compared cannot be one left by the case before.
        auto tables = std::make_unique<CodeTables>();
        EXPECT_EQ(ct_split(*tables, nodes.data(), c.size, 0, c.prefix, c.depth, c.minbits, c.maxbits),
                  ImpResult::inconsistent);
        EXPECT_EQ(tables->message, c.message);
    }
}

TEST(CodeTables, ZiprepRejectsMissingLengths) {
    auto tables = std::make_unique<CodeTables>();
    int slot = -1;
    ASSERT_EQ(ct_alloc(*tables, 64, &slot), kOk);
    const unsigned char* rep = nullptr;
    // The slot has been allocated but ct_gencodes() has not run, so its nodes have no usable
    // lengths yet.
    EXPECT_EQ(ct_ziprep(*tables, slot, &rep), ImpResult::inconsistent);
    EXPECT_EQ(tables->message, "\nError in ct_ziprep: bad code length");
}

// For many frequency tables: a complete code, lengths within the limits,
// codes exactly as a decoder derives them, the saving as defined.
TEST(CodeTables, RandomTablesGiveCanonicalCompleteCodes) {
    // The fixed seed gives the same tables in every run, so a trial number in a failure message is
    // enough to reproduce it.
    std::mt19937 gen(77);
    for (int trial = 0; trial < 3000; ++trial) {
        const std::size_t count = trial % 3 == 0 ? 256 : 64;
        const int maxbits = trial % 2 == 0 ? 16 : 8;
        // 256 values fit into 8 bits only if each gets exactly 8, which leaves nothing to choose.
        // This passes over every sixth trial.
        if (count == 256 && maxbits == 8) continue;
        std::vector<std::uint32_t> freq(count, 0);
        // The number of draws, not of different values: repeated values add up. At least one draw
        // is made, so no table is all zeros.
        const std::size_t nonzero = 1 + gen() % count;
        const int shape = trial % 4;
        // gen() draws 32-bit values, so each addend fits a uint32_t.
        for (std::size_t i = 0; i < nonzero; ++i) {
            const std::size_t v = gen() % count;
            switch (shape) {
                case 0: freq[v] += static_cast<std::uint32_t>(1 + gen() % 5); break;
                case 1: freq[v] += 1u << (gen() % 20); break;
                case 2: freq[v] += static_cast<std::uint32_t>(1 + gen() % 100000); break;
                // Three draws far above the rest give a steep table, which pushes the rare values
                // towards the length limit.
                default: freq[v] += (i < 3 ? 1000000u : 1u); break;
            }
        }
        BuiltTable t(freq, maxbits);
        ASSERT_EQ(t.rc(), kOk) << "trial " << trial;
        const auto lengths = t.lengths();
        double kraft = 0;
        std::int64_t cost = 0, total = 0;
        for (std::size_t v = 0; v < count; ++v) {
            ASSERT_GE(lengths[v], 1);
            // Has to stop the test here, since the shift in the next line relies on a length
            // within range.
            ASSERT_LE(lengths[v], maxbits);
            kraft += 1.0 / static_cast<double>(1u << lengths[v]);
            cost += static_cast<std::int64_t>(freq[v]) * lengths[v];
            total += freq[v];
        }
        // A sum of 1 means that the code space is filled exactly, with no bit pattern unused and
        // none given twice. The terms are powers of two, so the sum is exact.
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "trial " << trial;
        const auto codes = canonical_codes(lengths);
        for (std::size_t v = 0; v < count; ++v) ASSERT_EQ(t.node(v).code, codes[v]) << "trial " << trial << " value " << v;
        // The saving is measured against plain codes of equal width: 8 bits for 256 values, 6 bits
        // for 64.
        const int k = count == 256 ? 8 : 6;
        EXPECT_EQ(t.saving(), static_cast<std::int32_t>(total * k - cost));
        EXPECT_EQ(expand_tree(t.rep().data(), count), lengths);
        // Value 255 may keep a code below 10 bits only where no value has a longer one; otherwise
        // it should have changed places.
        if (count == 256 && t.node(255).length < 10) {
            for (std::size_t v = 0; v < 256; ++v) EXPECT_LT(lengths[v], 10) << "255 kept short despite a long code";
        }
    }
}

}  // namespace
}  // namespace tolva::test
