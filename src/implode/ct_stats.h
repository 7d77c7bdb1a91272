// Private to the implode coder: symbol statistics and the choice of two or three trees.
#pragma once

#include <cstdint>

#include "mf_match.h"

namespace tolva {

// The variant chosen by ct_choose, kept for the second pass.
struct ChosenTrees {
    bool three_trees = false;
    std::uint32_t size = 0;  // exact compressed size in bytes, trees included
    int literal_slot = -1;   // -1 with two trees
    int length_slot = -1;
    int distance_slot = -1;
};

// Opens the statistics of a run: releases every table, clears the counters
// and allocates the five tables. imp_ok or the failure of ct_alloc.
[[nodiscard]] int ct_reset(unsigned raw_distance_bits);

// Adds one completed record to the statistics.
void ct_count(const MatchRecord& record);

// Builds the five tables, computes the exact size of both variants, keeps the
// smaller (two trees on a tie, or when the literal 255 would get a code of
// less than 10 bits) and frees the tables of the other. imp_ok or the first
// failure of the table builder.
[[nodiscard]] int ct_choose();

// The outcome of the last ct_choose of this run, or null when there is none.
const ChosenTrees* ct_chosen();

// The raw distance bits of this run (6 or 7).
unsigned ct_raw_distance_bits();

}  // namespace tolva
