// Private to the implode coder: the LZ77 match finder of the first pass.
#pragma once

#include <cstdint>

#include "spill/spill.h"

namespace tolva {

// One decision of the first pass, 4 bytes, spilled as it is.
//   literal:            distance 0,   first = the byte
//   match of length 2:  -distance,    first, second = its two bytes
//   match of length 3+: distance,     first, second = length, low and high byte
struct MatchRecord {
    std::int16_t distance;
    std::uint8_t first;
    std::uint8_t second;
};
static_assert(sizeof(MatchRecord) == 4);

constexpr int kRecordSlots = 512;

// The length of the match a record stands for (1 for a literal).
inline unsigned record_length(const MatchRecord& r) {
    if (r.distance == 0) return 1;
    if (r.distance < 0) return 2;
    return r.first | (static_cast<unsigned>(r.second) << 8);
}

// Checks the parameters and prepares a run whose records go to `records`.
// On the first run it also allocates the chain arrays and the record buffer,
// which then serve every later run. Returns imp_ok, imp_bad_parameter or
// imp_no_memory.
[[nodiscard]] int mf_init(unsigned window_size, unsigned max_match, int level, SpillBuffer* records);

// Appends a block of input and decides every position it completes. Blocks
// longer than 4096 bytes are taken 4096 bytes at a time. imp_ok or
// imp_file_failure (a record group could not be spilled).
[[nodiscard]] int mf_feed(const unsigned char* data, unsigned length);

// Decides the last 320 positions and spills the outstanding records. Does
// nothing further when called again. imp_ok or imp_file_failure.
[[nodiscard]] int mf_finish();

// Forgets the record store (it is about to be closed).
void mf_detach();

// The record buffer (2048 bytes), which the code-table builder borrows as
// scratch space between runs; allocated on first need, null without memory.
MatchRecord* mf_record_buffer();

}  // namespace tolva
