// The multiplier of the coders' multiplicative hashes.
#pragma once

#include <cstdint>

namespace tolva {

// 2^32 divided by the golden ratio, odd: multiplying by it spreads the low
// bits of a key over the top bits, which the hashes then take.
constexpr std::uint32_t kHashMultiplier = 2654435761u;

}  // namespace tolva
