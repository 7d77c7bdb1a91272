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

#include "ct_tables.h"
#include "imp_codes.h"

namespace tolva {
namespace {

enum TableIndex { lit, len2, len3, dist2, dist3, table_count };

struct Statistics {
    std::uint32_t literals = 0;       // L
    std::uint32_t matches2 = 0;       // M2
    std::uint32_t matches3 = 0;       // M3, length 3 or more
    std::uint32_t literal_freq[256] = {};
    std::uint32_t length2_freq[64] = {};
    std::uint32_t length3_freq[64] = {};
    std::uint32_t distance2_freq[64] = {};
    std::uint32_t distance3_freq[64] = {};
    unsigned raw_bits = 6;
    int slots[table_count] = {-1, -1, -1, -1, -1};
    ChosenTrees chosen;
    bool have_choice = false;
};

Statistics stats;

constexpr int kTableCounts[table_count] = {256, 64, 64, 64, 64};

// Builds one table and returns its saving less its stored form, in bits.
int build_table(int index, const std::uint32_t* frequencies, int maxbits, std::int32_t* net_saving) {
    const int slot = stats.slots[index];
    int rc = ct_add_counts(slot, frequencies);
    if (rc != imp_ok) return rc;
    std::int32_t saving = 0;
    rc = ct_gencodes(slot, 1, maxbits, &saving);
    if (rc != imp_ok) return rc;
    const unsigned char* rep = nullptr;
    rc = ct_ziprep(slot, &rep);
    if (rc != imp_ok) return rc;
    *net_saving = saving - 8 * (rep[0] + 2);
    return imp_ok;
}

}  // namespace

int ct_reset(unsigned raw_distance_bits) {
    (void)ct_free_all();
    stats.literals = stats.matches2 = stats.matches3 = 0;
    std::memset(stats.literal_freq, 0, sizeof stats.literal_freq);
    std::memset(stats.length2_freq, 0, sizeof stats.length2_freq);
    std::memset(stats.length3_freq, 0, sizeof stats.length3_freq);
    std::memset(stats.distance2_freq, 0, sizeof stats.distance2_freq);
    std::memset(stats.distance3_freq, 0, sizeof stats.distance3_freq);
    stats.raw_bits = raw_distance_bits;
    stats.chosen = ChosenTrees{};
    stats.have_choice = false;
    for (int i = 0; i < table_count; ++i) stats.slots[i] = -1;
    for (int i = 0; i < table_count; ++i) {
        int rc = ct_alloc(kTableCounts[i], &stats.slots[i]);
        if (rc != imp_ok) return rc;
    }
    return imp_ok;
}

void ct_count(const MatchRecord& record) {
    if (record.distance == 0) {
        ++stats.literals;
        ++stats.literal_freq[record.first];
        return;
    }
    if (record.distance < 0) {
        const unsigned d = static_cast<unsigned>(-record.distance);
        ++stats.matches2;
        ++stats.literal_freq[record.first];
        ++stats.literal_freq[record.second];
        ++stats.distance2_freq[((d - 1) >> stats.raw_bits) & 63];
        ++stats.length2_freq[0];
        return;
    }
    const unsigned d = static_cast<unsigned>(record.distance);
    const unsigned length = record_length(record);
    ++stats.matches3;
    ++stats.distance3_freq[((d - 1) >> stats.raw_bits) & 63];
    ++stats.length3_freq[length - 3 < 63 ? length - 3 : 63];
}

int ct_choose() {
    for (int i = 0; i < 64; ++i) stats.distance2_freq[i] += stats.distance3_freq[i];
    for (int i = 0; i < 63; ++i) stats.length2_freq[i + 1] += stats.length3_freq[i];
    stats.length2_freq[63] += stats.length3_freq[63];

    std::int32_t s_lit = 0, s_len2 = 0, s_len3 = 0, s_dist2 = 0, s_dist3 = 0;
    int rc = build_table(lit, stats.literal_freq, 16, &s_lit);
    if (rc == imp_ok) rc = build_table(len2, stats.length2_freq, 16, &s_len2);
    if (rc == imp_ok) rc = build_table(len3, stats.length3_freq, 16, &s_len3);
    if (rc == imp_ok) rc = build_table(dist2, stats.distance2_freq, 8, &s_dist2);
    if (rc == imp_ok) rc = build_table(dist3, stats.distance3_freq, 8, &s_dist3);
    if (rc != imp_ok) return rc;

    // Sizes in bits, in 32-bit arithmetic.
    const std::uint32_t L = stats.literals, M2 = stats.matches2, M3 = stats.matches3;
    const std::uint32_t b = stats.raw_bits;
    const auto u = [](std::int32_t s) { return static_cast<std::uint32_t>(s); };
    const std::uint32_t bits2 = (L + M2 + M3) + 8 * L + (6 * (M2 + M3) - u(s_len2)) +
                                8 * stats.length2_freq[63] + ((b + 6) * (M2 + M3) - u(s_dist2));
    const std::uint32_t bits3 = (L + 2 * M2 + M3) + (8 * (L + 2 * M2) - u(s_lit)) + (6 * M3 - u(s_len3)) +
                                8 * stats.length3_freq[63] + ((b + 6) * M3 - u(s_dist3));
    const std::uint32_t z2 = (bits2 + 7) / 8;
    std::uint32_t z3 = (bits3 + 7) / 8;
    if (ct_nodes(stats.slots[lit])[255].length < 10) z3 = z2;

    ChosenTrees& c = stats.chosen;
    c.three_trees = static_cast<std::int32_t>(z2) > static_cast<std::int32_t>(z3);
    if (c.three_trees) {
        c.size = z3;
        c.literal_slot = stats.slots[lit];
        c.length_slot = stats.slots[len3];
        c.distance_slot = stats.slots[dist3];
        (void)ct_free(stats.slots[dist2]);
        (void)ct_free(stats.slots[len2]);
    } else {
        c.size = z2;
        c.literal_slot = -1;
        c.length_slot = stats.slots[len2];
        c.distance_slot = stats.slots[dist2];
        (void)ct_free(stats.slots[lit]);
        (void)ct_free(stats.slots[dist3]);
        (void)ct_free(stats.slots[len3]);
    }
    stats.have_choice = true;
    return imp_ok;
}

const ChosenTrees* ct_chosen() { return stats.have_choice ? &stats.chosen : nullptr; }

unsigned ct_raw_distance_bits() { return stats.raw_bits; }

}  // namespace tolva
