// Symbol statistics of the first pass and the choice between two and three trees.
//
// Design note.
//
// The two variants of the format code the same record stream differently.
// With two trees a literal is 9 raw bits and every match, from length 2 up,
// has a length code (by length - 2) and a distance code. With three trees a
// literal is a flag bit and a literal code, a length-2 match is written as
// two such literals, and longer matches code length - 3. The first pass
// therefore counts literals and length-2 matches apart from longer matches;
// at the end the longer matches are merged into the two-tree tables (shifted
// by one length), all five tables are built, and each variant's size is
// summed exactly from the counts and the code lengths: the saving of a table
// against fixed-width codes, less the bytes of the table's own stored form.
// The smaller variant wins; a tie, or a literal 255 on a code shorter than 10
// bits, keeps two trees.
#include "ct_stats.h"

#include <cstring>

namespace tolva {
namespace {

constexpr int kTableCounts[table_count] = {256, 64, 64, 64, 64};

// Builds one table and returns its saving less its stored form, in bits.
ImpResult build_table(Statistics& stats, CodeTables& tables, int index, const std::uint32_t* frequencies, int maxbits,
                      std::int32_t* net_saving) {
    const int slot = stats.slots[index];
    ImpResult rc = ct_add_counts(tables, slot, frequencies);
    if (rc != ImpResult::ok) return rc;
    std::int32_t saving = 0;
    rc = ct_gencodes(tables, slot, 1, maxbits, &saving);
    if (rc != ImpResult::ok) return rc;
    const unsigned char* rep = nullptr;
    rc = ct_ziprep(tables, slot, &rep);
    if (rc != ImpResult::ok) return rc;
    *net_saving = saving - 8 * (rep[0] + 2);
    return ImpResult::ok;
}

}  // namespace

ImpResult ct_reset(Statistics& stats, CodeTables& tables, unsigned raw_distance_bits, ImplodeForm::Trees trees) {
    ct_free_all(tables);
    stats.literals = stats.matches2 = stats.matches3 = 0;
    std::memset(stats.literal_freq, 0, sizeof stats.literal_freq);
    std::memset(stats.length2_freq, 0, sizeof stats.length2_freq);
    std::memset(stats.length3_freq, 0, sizeof stats.length3_freq);
    std::memset(stats.distance2_freq, 0, sizeof stats.distance2_freq);
    std::memset(stats.distance3_freq, 0, sizeof stats.distance3_freq);
    stats.raw_bits = raw_distance_bits;
    stats.trees = trees;
    stats.chosen = ChosenTrees{};
    stats.have_choice = false;
    for (int i = 0; i < table_count; ++i) stats.slots[i] = -1;
    for (int i = 0; i < table_count; ++i) {
        const ImpResult rc = ct_alloc(tables, kTableCounts[i], &stats.slots[i]);
        if (rc != ImpResult::ok) return rc;
    }
    return ImpResult::ok;
}

ImpResult ct_choose(Statistics& stats, CodeTables& tables) {
    for (int i = 0; i < 64; ++i) stats.distance2_freq[i] += stats.distance3_freq[i];
    for (int i = 0; i < 63; ++i) stats.length2_freq[i + 1] += stats.length3_freq[i];
    stats.length2_freq[63] += stats.length3_freq[63];

    std::int32_t s_lit = 0, s_len2 = 0, s_len3 = 0, s_dist2 = 0, s_dist3 = 0;
    ImpResult rc = build_table(stats, tables, lit, stats.literal_freq, 16, &s_lit);
    if (rc == ImpResult::ok) rc = build_table(stats, tables, len2, stats.length2_freq, 16, &s_len2);
    if (rc == ImpResult::ok) rc = build_table(stats, tables, len3, stats.length3_freq, 16, &s_len3);
    if (rc == ImpResult::ok) rc = build_table(stats, tables, dist2, stats.distance2_freq, 8, &s_dist2);
    if (rc == ImpResult::ok) rc = build_table(stats, tables, dist3, stats.distance3_freq, 8, &s_dist3);
    if (rc != ImpResult::ok) return rc;
    // Sizes in bits, in 32-bit arithmetic.
    const std::uint32_t L = stats.literals, M2 = stats.matches2, M3 = stats.matches3;
    const std::uint32_t b = stats.raw_bits;
    const auto u = [](std::int32_t s) { return static_cast<std::uint32_t>(s); };
    const std::uint32_t bits2 = (L + M2 + M3) + 8 * L + (6 * (M2 + M3) - u(s_len2)) +
                                8 * stats.length2_freq[63] + ((b + 6) * (M2 + M3) - u(s_dist2));
    const std::uint32_t bits3 = (L + 2 * M2 + M3) + (8 * (L + 2 * M2) - u(s_lit)) + (6 * M3 - u(s_len3)) +
                                8 * stats.length3_freq[63] + ((b + 6) * M3 - u(s_dist3));
    const std::uint32_t z2 = (bits2 + 7) / 8;
    const std::uint32_t z3 = (bits3 + 7) / 8;
    // A literal 255 on a code shorter than 10 bits keeps two trees.
    const bool short_255 = ct_nodes(tables, stats.slots[lit])[255].length < 10;

    ChosenTrees& c = stats.chosen;
    switch (stats.trees) {
        case ImplodeForm::Trees::smaller:
            c.three_trees = !short_255 && static_cast<std::int32_t>(z2) > static_cast<std::int32_t>(z3);
            break;
        case ImplodeForm::Trees::two: c.three_trees = false; break;
        case ImplodeForm::Trees::three: c.three_trees = true; break;
    }
    if (c.three_trees) {
        c.size = z3;
        c.literal_slot = stats.slots[lit];
        c.length_slot = stats.slots[len3];
        c.distance_slot = stats.slots[dist3];
        ct_free(tables, stats.slots[dist2]);
        ct_free(tables, stats.slots[len2]);
    } else {
        c.size = z2;
        c.literal_slot = -1;
        c.length_slot = stats.slots[len2];
        c.distance_slot = stats.slots[dist2];
        ct_free(tables, stats.slots[lit]);
        ct_free(tables, stats.slots[dist3]);
        ct_free(tables, stats.slots[len3]);
    }
    stats.have_choice = true;
    return ImpResult::ok;
}

}  // namespace tolva
