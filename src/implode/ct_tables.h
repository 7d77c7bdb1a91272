// Private to the implode coder: Shannon-Fano code tables and their stored form.
#pragma once

#include <cstdint>

namespace tolva {

// One symbol of a code table.
struct CodeNode {
    std::int32_t frequency;  // occurrences in the first pass
    std::uint16_t code;      // bit-reversed: the first code bit is bit 0
    std::uint8_t length;     // code length in bits, 1..16 once built
    std::uint8_t value;      // the symbol this node stands for
};
static_assert(sizeof(CodeNode) == 8);

constexpr int kTableSlots = 5;

// Takes the lowest free slot for a table of `count` nodes (frequency, code
// and length 0, value = index) and stores its number in *slot. imp_ok,
// imp_no_slot (nothing allocated) or imp_no_memory.
[[nodiscard]] int ct_alloc(int count, int* slot);

// Releases the table of a slot and frees the slot. Always imp_ok.
int ct_free(int slot);

// Releases every table. Always imp_ok.
int ct_free_all();

// Adds frequencies, given in value order, to the nodes of a table.
int ct_add_counts(int slot, const std::uint32_t* frequencies);

// Builds the codes of a table from its frequencies, with code lengths between
// minbits and maxbits, and stores in *saving the bits they save against
// fixed-width codes. Afterwards node i holds value i. imp_ok, or
// imp_inconsistent after printing a message.
[[nodiscard]] int ct_gencodes(int slot, int minbits, int maxbits, std::int32_t* saving);

// Gives code bits and lengths to a run of nodes in working order (most
// frequent first) by recursive splitting; `prefix` holds the code bits chosen
// so far from bit 15 down, `depth` their number. imp_ok or imp_inconsistent
// after printing a message.
[[nodiscard]] int ct_split(CodeNode* nodes, int size, std::int32_t total, std::uint16_t prefix, int depth,
                           int minbits, int maxbits);

// The stored form of a table's code lengths: a byte holding the number of
// run bytes minus 1, then one byte per run of at most 16 equal lengths. The
// form is (first byte + 2) bytes long and valid until the next call. imp_ok,
// or imp_inconsistent after printing a message.
[[nodiscard]] int ct_ziprep(int slot, const unsigned char** representation);

// The nodes of a table, in value order once built; null for a free slot.
CodeNode* ct_nodes(int slot);

// The node count of a table (0 for a free slot).
int ct_count_of(int slot);

}  // namespace tolva
