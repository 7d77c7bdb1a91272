// Test-only decoder of imploded data (method 6), written from the format alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolva::test {

// One coded item as the decoder read it.
struct DecodedItem {
    bool literal;
    unsigned byte;      // literal
    unsigned distance;  // match
    unsigned length;    // match
};

struct Decoded {
    std::vector<unsigned char> data;
    std::vector<DecodedItem> items;
    std::vector<std::vector<int>> tree_lengths;  // code length per value, per stored tree
};

// Decodes `size` bytes of imploded data with the given general-purpose flags
// into `expanded` bytes. Fails (with a reason in *why) on any inconsistency:
// a tree that does not fill the code space, an unknown code, a distance
// beyond the data, input left over or missing, nonzero padding bits.
std::optional<Decoded> implode_decode(const unsigned char* data, std::size_t size, std::size_t expanded,
                                      std::uint8_t flags, std::string* why);

// The code lengths that a stored tree representation describes, or empty.
std::vector<int> expand_tree(const unsigned char* rep, std::size_t count);

}  // namespace tolva::test
