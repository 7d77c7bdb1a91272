// Private to the implode decoder: a Shannon-Fano tree read from its stored
// form and decoded by a table on the next bits.
#pragma once

#include <cstdint>

#include "base/bit_input.h"

namespace tolva {

// One tree of 256 or 64 values. Codes of up to kPrimaryBits bits are found
// by one look-up of the next bits; longer ones by a walk over the ranges of
// codes of each length.
struct ExTree {
    static constexpr unsigned kPrimaryBits = 10;
    static constexpr std::uint16_t kLong = 31 << 8;  // the first bits of a longer code

    // (length << 8) | value, 0 where no code begins with these bits.
    std::uint16_t primary[1u << kPrimaryBits];
    // Per code length: the lowest code (as a number of that many bits), the
    // number of codes and where their values start in `values`.
    std::uint32_t lowest[17];
    std::uint16_t count[17];
    std::uint16_t start[17];
    std::uint8_t values[256];
};

// Reads the stored form of a tree of `size` values (256 or 64) at the
// reader's position, which must be byte aligned, and builds its tables.
// False when the form does not give every value a length of 1 to 16 bits
// exactly once or the lengths make no prefix code.
bool ex_read_tree(BitInput& in, unsigned size, ExTree& tree);

// The value of the code at the reader's position, its bits consumed; -1
// when no code of the tree starts there. The reader holds at least 16 bits.
int ex_decode_long(const ExTree& tree, BitInput& in);
inline int ex_decode(const ExTree& tree, BitInput& in) {
    std::uint16_t e = tree.primary[in.peek() & ((1u << ExTree::kPrimaryBits) - 1)];
    if (e != 0 && e < ExTree::kLong) {
        in.consume(e >> 8);
        return e & 0xFF;
    }
    return e == 0 ? -1 : ex_decode_long(tree, in);
}

}  // namespace tolva
