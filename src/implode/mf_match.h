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

// What a match finder parsing one piece of a file (imp_parallel.cpp) hands
// its records to and shows its decisions to, instead of a spill store.
class PieceHooks {
public:
    // Takes a group of completed records. ok or file_failure.
    virtual ImpResult take(const MatchRecord* records, std::size_t count) = 0;
    // Sees the decision due at stream position t (pending: the length held
    // back, 1 for none; records: how many records are complete) before it is
    // made, in watching runs only. True stops the parse there.
    virtual bool decision(std::uint64_t t, unsigned pending, std::uint64_t records) = 0;

protected:
    ~PieceHooks() = default;
};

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

    // A piece of a file parsed apart: where the records go, the stream
    // position of ring index 0 in the current lap, the records handed on,
    // the bytes still to be stored before positions are processed, and
    // whether the hooks stopped the parse.
    PieceHooks* piece = nullptr;
    std::uint64_t lap_base = 0;
    std::uint64_t taken = 0;
    unsigned prime = 0;
    bool stopped = false;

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

// The hash length of a file whose first block is given: 2 for binaries, 3 for text.
unsigned mf_hash_length(const unsigned char* first_block, unsigned length);

// Prepares the parse of a piece of a file that is cut into pieces: its
// chains are rebuilt from stream position `rebuild_from` on and decisions
// start at `first_decision`, with nothing held back, as if the parse had
// begun there (stream position t holds byte t - 320 of the file; 0 and 320
// start the file itself). Records go to `hooks` and are counted in `stats`.
// The data must then be fed from file offset rebuild_from - 320 (from 0 for
// the file's start). ok, bad_parameter or no_memory.
[[nodiscard]] ImpResult mf_init_piece(MatchFinder& mf, unsigned window_size, int level, unsigned hash_len,
                                      std::uint64_t rebuild_from, std::uint64_t first_decision, PieceHooks* hooks,
                                      Statistics* stats);

// Feeds a piece's data on; with `watch` the hooks see every decision and may
// stop the parse (mf.stopped), after which nothing more is processed. ok or
// file_failure. mf_finish then ends the piece: with the run-out of the file
// when it was not stopped.
[[nodiscard]] ImpResult mf_feed_piece(MatchFinder& mf, const unsigned char* data, unsigned length, bool watch);

// Forgets the record store (it is about to be emptied).
void mf_detach(MatchFinder& mf);

// The record buffer (2048 bytes), which the second pass reads the spilled
// records back into; allocated on first need, null without memory.
MatchRecord* mf_record_buffer(MatchFinder& mf);

}  // namespace tolva
