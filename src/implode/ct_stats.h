// Private to the implode coder: symbol statistics and the choice of two or three trees.
#pragma once

#include <cstdint>

#include "ct_tables.h"
#include "implode/implode.h"
#include "imp_codes.h"
#include "mf_record.h"

namespace tolva {

// The variant chosen by ct_choose, kept for the second pass.
struct ChosenTrees {
    bool three_trees = false;
    std::uint32_t size = 0;  // exact compressed size in bytes, trees included
    int literal_slot = -1;   // -1 with two trees
    int length_slot = -1;
    int distance_slot = -1;
};

// The tables of the statistics, by the slot each one holds.
enum TableIndex { lit, len2, len3, dist2, dist3, table_count };

// The counts of one run's records.
struct Statistics {
    std::uint32_t literals = 0;  // L
    std::uint32_t matches2 = 0;  // M2
    std::uint32_t matches3 = 0;  // M3, length 3 or more
    std::uint32_t literal_freq[256] = {};
    std::uint32_t length2_freq[64] = {};
    std::uint32_t length3_freq[64] = {};
    std::uint32_t distance2_freq[64] = {};
    std::uint32_t distance3_freq[64] = {};
    unsigned raw_bits = 6;  // the raw distance bits of this run (6 or 7)
    ImplodeForm::Trees trees = ImplodeForm::Trees::smaller;  // the variant asked for
    int slots[table_count] = {-1, -1, -1, -1, -1};
    ChosenTrees chosen;
    bool have_choice = false;
};

// Opens the statistics of a run: releases every table, clears the counters
// and allocates the five tables. ok or the failure of ct_alloc.
[[nodiscard]] ImpResult ct_reset(Statistics& stats, CodeTables& tables, unsigned raw_distance_bits,
                                 ImplodeForm::Trees trees = ImplodeForm::Trees::smaller);

// Adds one completed record to the statistics.
inline void ct_count(Statistics& stats, const MatchRecord& record) {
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

// Builds the five tables, computes the exact size of both variants, keeps the
// smaller (two trees on a tie, or when the literal 255 would get a code of
// less than 10 bits), or the one the run asked for, and frees the tables of
// the other. ok or the first failure of the table builder.
[[nodiscard]] ImpResult ct_choose(Statistics& stats, CodeTables& tables);

// The outcome of the last ct_choose of this run, or null when there is none.
inline const ChosenTrees* ct_chosen(const Statistics& stats) { return stats.have_choice ? &stats.chosen : nullptr; }

}  // namespace tolva
