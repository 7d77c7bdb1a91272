// The remembered zero shapes under failing allocations: a shape that cannot
// be remembered leaves the store as it was, so every table built afterwards
// on the same coder gets the codes of a coder that never failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "ct_tables.h"
#include "dos/faults.h"

namespace tolva::test {
namespace {

// The seam is read once, on first use: enable it before any test runs.
const bool faults_on = [] { return ::setenv("TOLVA_FAULTS", "", 1) == 0; }();

struct Built {
    std::vector<int> lengths;
    std::vector<unsigned> codes;
    friend bool operator==(const Built&, const Built&) = default;
};

// Tables of 64 values with a few nonzero frequencies in front: long zero
// tails of several sizes, split through the store of shapes.
std::vector<std::vector<std::uint32_t>> tables_with_zero_tails() {
    std::vector<std::vector<std::uint32_t>> out;
    for (int nonzero : {3, 5, 9, 3, 17}) {
        std::vector<std::uint32_t> f(64, 0);
        for (int v = 0; v < nonzero; ++v) f[static_cast<std::size_t>(v * 3)] = static_cast<std::uint32_t>(100 - v);
        out.push_back(f);
    }
    return out;
}

Built build(CodeTables& tables, int slot, const std::vector<std::uint32_t>& freq) {
    EXPECT_EQ(ct_add_counts(tables, slot, freq.data()), ImpResult::ok);
    std::int32_t saving = 0;
    EXPECT_EQ(ct_gencodes(tables, slot, 1, 16, &saving), ImpResult::ok);
    Built b;
    for (int v = 0; v < 64; ++v) {
        b.lengths.push_back(ct_nodes(tables, slot)[v].length);
        b.codes.push_back(ct_nodes(tables, slot)[v].code);
    }
    return b;
}

TEST(ZeroShapes, TwoFailedAllocationsInARowLeaveTheStoreSound) {
    ASSERT_TRUE(faults_on);
    const auto freqs = tables_with_zero_tails();
    std::vector<Built> expected;
    for (const auto& f : freqs) {
        auto fresh = std::make_unique<CodeTables>();
        int slot = -1;
        ASSERT_EQ(ct_alloc(*fresh, 64, &slot), ImpResult::ok);
        expected.push_back(build(*fresh, slot, f));
    }

    auto shared = std::make_unique<CodeTables>();
    std::vector<int> slots;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        int slot = -1;
        ASSERT_EQ(ct_alloc(*shared, 64, &slot), ImpResult::ok);
        slots.push_back(slot);
    }
    // The first shape remembered reserves one pool (the first allocation)
    // and fails on the other (the second); the next one fails on its first
    // (the third). Later shapes are remembered again.
    dos_fault_plan("alloc:2+3");
    for (std::size_t i = 0; i < freqs.size(); ++i)
        EXPECT_EQ(build(*shared, slots[i], freqs[i]), expected[i]) << "table " << i;
    dos_fault_plan("");
    // Once more, from what the store now holds.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ct_free(*shared, slots[i]);
        int again = -1;
        ASSERT_EQ(ct_alloc(*shared, 64, &again), ImpResult::ok);
        EXPECT_EQ(build(*shared, again, freqs[i]), expected[i]) << "table " << i << " again";
    }
}

}  // namespace
}  // namespace tolva::test
