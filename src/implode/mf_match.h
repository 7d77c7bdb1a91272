// Private to the implode coder: the LZ77 match finder of the first pass.
#pragma once

#include <cstdint>
#include <memory>

#include "ct_stats.h"
#include "imp_codes.h"
#include "implode/implode.h"
#include "mf_record.h"
#include "spill/spill.h"

namespace tolva {

// The match finder of one coder (see the design note of mf_match.cpp).
struct MatchFinder {
    // Kept from run to run.
    ImplodeHistory history;  // the ring
    std::unique_ptr<std::uint16_t[]> link;
    std::unique_ptr<std::uint16_t[]> back;
    std::unique_ptr<std::uint16_t[]> skip;  // binary runs: the link of each position's link
    std::unique_ptr<MatchRecord[]> records;

    // Per run.
    SpillBuffer* store = nullptr;
    Statistics* stats = nullptr;
    unsigned window = 4096;
    unsigned cur = 0;
    unsigned next_decision = ImplodeHistory::kLookahead;
    unsigned max_match = 0;
    unsigned hash = 0;
    unsigned hash_len = 0;  // 0: not decided yet
    unsigned hash_shift = 0;
    unsigned lazy = 2;
    unsigned chain_limit = 40;
    unsigned pending = 1;  // length of the match held back; 1: none
    int slot = -1;         // the current record slot; -1 before the first

    // What the next mf_init must clear: positions below touched_end, or
    // everything (the arrays are new, or the ring wrapped).
    unsigned touched_end = 0;
    bool touched_all = true;
};

// Checks the parameters and prepares a run whose records go to `records` and
// are counted in `stats`. On the first run it also allocates the chain
// arrays and the record buffer, which then serve every later run. Returns
// ok, bad_parameter or no_memory.
[[nodiscard]] ImpResult mf_init(MatchFinder& mf, unsigned window_size, unsigned max_match, int level,
                                SpillBuffer* records, Statistics* stats);

// Appends a block of input and decides every position it completes. Blocks
// longer than 4096 bytes are taken 4096 bytes at a time. ok or file_failure
// (a record group could not be spilled).
[[nodiscard]] ImpResult mf_feed(MatchFinder& mf, const unsigned char* data, unsigned length);

// Decides the last 320 positions and spills the outstanding records. Does
// nothing further when called again. ok or file_failure.
[[nodiscard]] ImpResult mf_finish(MatchFinder& mf);

// Ends a run without deciding what is left: the outstanding records are
// dropped and a later mf_finish does nothing. Never allocates or writes.
void mf_abandon(MatchFinder& mf);

// Forgets the record store (it is about to be emptied).
void mf_detach(MatchFinder& mf);

// The record buffer (2048 bytes), which the second pass reads the spilled
// records back into; allocated on first need, null without memory.
MatchRecord* mf_record_buffer(MatchFinder& mf);

}  // namespace tolva
