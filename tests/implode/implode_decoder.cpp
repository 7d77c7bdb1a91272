// Test-only decoder of imploded data: trees from their run-length form, canonical codes, LSB-first bits.
#include "implode_decoder.h"

#include <algorithm>
#include <numeric>

namespace tolva::test {
namespace {

// Decodes imploded data so that a test can compare the result with the original input.
// implode_decode reads the stored trees through read_tree, which expands the code lengths and lets
// build_tree turn them into a lookup table. A BitReader then starts at the byte after the last
// tree, and decode_symbol looks its codes up in those tables. The offset `at` joins the two
// halves: a successful read_tree moves it past one tree, so the trees must be read in stored
// order. A failure ends the decoding with a reason in *why.
class BitReader {
public:
    BitReader(const unsigned char* data, std::size_t size, std::size_t start)
        : data_(data), size_(size), pos_(start * 8) {}

    // Past the end the bits read as 0, so peek_msb16 may look 16 bits ahead near the last byte
    // without touching memory outside the data.
    unsigned bit_at(std::size_t i) const { return i / 8 < size_ ? (unsigned{data_[i / 8]} >> (i % 8)) & 1u : 0u; }

    unsigned bits(unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i) v |= bit_at(pos_ + i) << i;
        pos_ += n;
        return v;
    }

    // The next 16 bits with the first in bit 15 (codes are sent first bit first).
    unsigned peek_msb16() const {
        // The position stays put here, because the length of a code is known only after the table
        // lookup; decode_symbol then skips that many bits.
        unsigned v = 0;
        for (unsigned i = 0; i < 16; ++i) v = (v << 1) | bit_at(pos_ + i);
        return v;
    }

    void skip(unsigned n) { pos_ += n; }
    std::size_t position() const { return pos_; }
    bool overrun() const { return pos_ > size_ * 8; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_;
};

struct Tree {
    std::vector<int> lengths;
    std::vector<std::int32_t> table;  // 65536 entries: value * 32 + length, -1 unused
};

// Derives the codes from the lengths as a decoder of the format does: values
// sorted by length and then value, walked from the end, the code growing by
// 2^(16 - previous length) before each entry.
bool build_tree(const std::vector<int>& lengths, Tree* tree, std::string* why) {
    std::vector<std::size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return lengths[a] != lengths[b] ? lengths[a] < lengths[b] : a < b;
    });
    tree->lengths = lengths;
    tree->table.assign(65536, -1);
    std::uint32_t code = 0;
    std::uint32_t step = 0;
    // Lengths {1, 2, 2} show the walk: value 2 gets entries 0 to 16383 (code 00), value 1 gets
    // 16384 to 32767 (01) and value 0 gets the upper half (1), which ends at exactly 65536.
    for (std::size_t i = order.size(); i-- > 0;) {
        const std::size_t v = order[i];
        code += step;
        step = 1u << (16 - lengths[v]);
        // Checked before the fill, since an overfull tree would otherwise write past the end of
        // the table.
        if (code + step > 65536) {
            *why = "tree overfills the code space";
            return false;
        }
        const std::int32_t entry = static_cast<std::int32_t>(v) * 32 + lengths[v];
        for (std::uint32_t c = code; c < code + step; ++c) tree->table[c] = entry;
    }
    if (code + step != 65536) {
        *why = "tree leaves the code space unfilled";
        return false;
    }
    return true;
}

bool read_tree(const unsigned char* data, std::size_t size, std::size_t* at, int count, Tree* tree,
               std::string* why) {
    // The first byte is the number of run bytes minus one, so a tree takes that byte's value plus
    // 2: 0x03 means 5 bytes.
    if (*at >= size || *at + data[*at] + 2 > size) {
        *why = "tree runs past the data";
        return false;
    }
    std::vector<int> lengths = expand_tree(data + *at, static_cast<std::size_t>(count));
    if (lengths.empty()) {
        *why = "tree representation does not give the value count";
        return false;
    }
    *at += data[*at] + 2u;
    return build_tree(lengths, tree, why);
}

int decode_symbol(BitReader& in, const Tree& tree) {
    const std::int32_t entry = tree.table[in.peek_msb16()];
    in.skip(static_cast<unsigned>(entry & 31));
    return entry >> 5;
}

}  // namespace

std::vector<int> expand_tree(const unsigned char* rep, std::size_t count) {
    std::vector<int> lengths;
    const unsigned runs = rep[0] + 1u;
    for (unsigned i = 1; i <= runs; ++i) {
        // The high half of a run byte is the repeat count minus one and the low half the length
        // minus one: 0xF5 stands for 16 values of length 6.
        const unsigned repeat = (rep[i] >> 4) + 1u;
        const int length = (rep[i] & 15) + 1;
        for (unsigned k = 0; k < repeat; ++k) lengths.push_back(length);
    }
    if (lengths.size() != count) return {};
    return lengths;
}

std::optional<Decoded> implode_decode(const unsigned char* data, std::size_t size, std::size_t expanded,
                                      std::uint8_t flags, std::string* why) {
    const bool three = (flags & 4) != 0;
    const unsigned b = (flags & 2) != 0 ? 7 : 6;
    const unsigned min_match = three ? 3 : 2;
    Decoded result;
    std::size_t at = 0;
    Tree literal_tree, length_tree, distance_tree;
    if (three && !read_tree(data, size, &at, 256, &literal_tree, why)) return std::nullopt;
    if (!read_tree(data, size, &at, 64, &length_tree, why)) return std::nullopt;
    if (!read_tree(data, size, &at, 64, &distance_tree, why)) return std::nullopt;
    if (three) result.tree_lengths.push_back(literal_tree.lengths);
    result.tree_lengths.push_back(length_tree.lengths);
    result.tree_lengths.push_back(distance_tree.lengths);

    BitReader in(data, size, at);
    std::vector<unsigned char>& out = result.data;
    out.reserve(expanded);
    while (out.size() < expanded) {
        if (in.bits(1) == 1) {
            unsigned byte = three ? static_cast<unsigned>(decode_symbol(in, literal_tree)) : in.bits(8);
            out.push_back(static_cast<unsigned char>(byte));
            result.items.push_back({true, byte, 0, 0});
        } else {
            const unsigned low = in.bits(b);
            const unsigned high = static_cast<unsigned>(decode_symbol(in, distance_tree));
            // The distance is stored minus one, with its low bits first in the stream. With b = 6,
            // low 5 and high 1 give (64 | 5) + 1 = 70.
            const unsigned distance = ((high << b) | low) + 1;
            unsigned length = static_cast<unsigned>(decode_symbol(in, length_tree));
            if (length == 63) length += in.bits(8);
            length += min_match;
            result.items.push_back({false, 0, distance, length});
            if (distance > out.size() + 320) {
                *why = "distance beyond the data";
                return std::nullopt;
            }
            if (out.size() + length > expanded) {
                *why = "match runs past the end";
                return std::nullopt;
            }
            // Copying byte by byte lets a match overlap its own output: distance 3 after "abc"
            // repeats those letters. Positions before the start of the data give 0.
            for (unsigned k = 0; k < length; ++k) {
                const std::size_t n = out.size();
                out.push_back(n >= distance ? out[n - distance] : 0);
            }
        }
        // Reads past the end deliver zeros instead of failing, so missing input shows up here,
        // after the item that used it.
        if (in.overrun()) {
            *why = "data end before the last item";
            return std::nullopt;
        }
    }
    const std::size_t used_bytes = (in.position() + 7) / 8;
    if (used_bytes != size) {
        *why = "coded part is " + std::to_string(used_bytes) + " bytes, data has " + std::to_string(size);
        return std::nullopt;
    }
    for (std::size_t i = in.position(); i < size * 8; ++i)
        if (in.bit_at(i) != 0) {
            *why = "nonzero padding";
            return std::nullopt;
        }
    return result;
}

}  // namespace tolva::test
