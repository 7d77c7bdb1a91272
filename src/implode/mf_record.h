// Private to the implode coder: the record of one first-pass decision.
#pragma once

#include <cstdint>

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

// Records gathered in memory before they go to the spill buffer as a group.
constexpr int kRecordSlots = 512;

// The length of the match a record stands for (1 for a literal).
inline unsigned record_length(const MatchRecord& r) {
    if (r.distance == 0) return 1;
    if (r.distance < 0) return 2;
    return r.first | (static_cast<unsigned>(r.second) << 8);
}

}  // namespace tolva
