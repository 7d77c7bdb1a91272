// Shannon-Fano trees of the implode decoder: the stored form, the codes the
// lengths define, and the slow path for codes longer than the table.
//
// Design note. The codes follow from the lengths alone: the values are sorted
// by length and then by value, and the list is walked from its end with a
// 16-bit code that starts at 0 and grows, before each entry, by 2 to the
// power (16 - the length of the entry before it); a code is the first
// `length` bits of that number, sent first bit first. The walk lays the codes
// side by side, so the codes of one length form one run of numbers, and they
// form a prefix code exactly when each code's number is a multiple of its own
// step and the walk stays within 16 bits. Codes of a longer length come
// first, so the longest codes have the smallest numbers.
#include "ex_tree.h"

#include <cstring>

namespace tolva {

namespace {

unsigned reversed(unsigned code, unsigned bits) {
    unsigned r = 0;
    for (unsigned i = 0; i < bits; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return r;
}

}  // namespace

bool ex_read_tree(BitInput& in, unsigned size, ExTree& tree) {
    unsigned char length[256];
    in.refill();
    unsigned runs = in.take(8) + 1;
    unsigned filled = 0;
    for (unsigned r = 0; r < runs; ++r) {
        in.refill();
        unsigned byte = in.take(8);
        unsigned n = (byte >> 4) + 1;
        if (filled + n > size) return false;
        std::memset(length + filled, static_cast<int>((byte & 15u) + 1), n);
        filled += n;
    }
    if (filled != size) return false;

    std::memset(tree.primary, 0, sizeof tree.primary);
    std::memset(tree.count, 0, sizeof tree.count);
    for (unsigned v = 0; v < size; ++v) ++tree.count[length[v]];
    // Values in walk order: longest first, larger values first within a length.
    unsigned at = 0;
    for (unsigned len = 16; len >= 1; --len) {
        tree.start[len] = static_cast<std::uint16_t>(at);
        for (unsigned v = size; v-- > 0;)
            if (length[v] == len) tree.values[at++] = static_cast<std::uint8_t>(v);
    }
    std::uint32_t code = 0;
    std::uint32_t step = 0;
    for (unsigned len = 16; len >= 1; --len) {
        for (unsigned i = 0; i < tree.count[len]; ++i) {
            code += step;
            step = 1u << (16 - len);
            if ((code & (step - 1)) != 0 || code + step > 0x10000u) return false;
            unsigned number = code >> (16 - len);
            if (i == 0) tree.lowest[len] = number;
            unsigned value = tree.values[tree.start[len] + i];
            if (len <= ExTree::kPrimaryBits) {
                auto entry = static_cast<std::uint16_t>((len << 8) | value);
                for (unsigned k = reversed(number, len); k < (1u << ExTree::kPrimaryBits); k += 1u << len)
                    tree.primary[k] = entry;
            } else {
                tree.primary[reversed(code >> (16 - ExTree::kPrimaryBits), ExTree::kPrimaryBits)] = ExTree::kLong;
            }
        }
    }
    return true;
}

int ex_decode_long(const ExTree& tree, BitInput& in) {
    std::uint64_t bits = in.peek();
    std::uint32_t number = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        number = (number << 1) | static_cast<std::uint32_t>((bits >> (len - 1)) & 1u);
        if (tree.count[len] != 0 && number - tree.lowest[len] < tree.count[len]) {
            in.consume(len);
            return tree.values[tree.start[len] + (number - tree.lowest[len])];
        }
    }
    return -1;
}

}  // namespace tolva
