// Private to the implode coder: Shannon-Fano code tables and their stored form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imp_codes.h"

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

// The remembered splits of all-zero runs (see ct_split.cpp): for each node,
// its length and the path bits below the run's depth, held in two pools. The
// table is keyed by size, depth, minbits, maxbits and the all-zero-path state
// packed into one word, with open addressing: it is consulted for every table
// of every file, so a lookup must cost a few loads, not a walk through a tree.
class ZeroShapes {
public:
    // The packed key, or 0 when a part is out of the packed ranges.
    static std::uint32_t key(int size, int depth, int minbits, int maxbits, bool zero_path);
    // Where the shape of key starts in the pools, or -1.
    long find(std::uint32_t k) const;
    // Remembers the shape of nodes[0..size) below depth, while room remains.
    // Throws std::bad_alloc, before changing anything, without memory.
    void add(std::uint32_t k, const CodeNode* nodes, int size, int depth);

    std::uint8_t length(std::size_t at) const { return lengths_[at]; }
    std::uint16_t below(std::size_t at) const { return below_[at]; }

private:
    static constexpr std::uint32_t kSlots = 4096;
    static std::uint32_t first_slot(std::uint32_t k);

    std::uint32_t keys_[kSlots] = {};  // 0: a free slot
    std::uint32_t starts_[kSlots] = {};
    std::uint32_t used_ = 0;
    std::vector<std::uint8_t> lengths_;
    std::vector<std::uint16_t> below_;
};

struct TableSlot {
    std::unique_ptr<CodeNode[]> nodes;
    int count = 0;
};

// The code tables of one coder: five slots, the scratch space and stored form
// of the table being built, the remembered zero shapes, and the text of the
// last inconsistency found.
struct CodeTables {
    TableSlot slots[kTableSlots];
    CodeNode scratch[256];
    unsigned char representation[258];
    ZeroShapes zero_shapes;
    std::string message;
};

// Takes the lowest free slot for a table of `count` nodes (frequency, code
// and length 0, value = index) and stores its number in *slot. ok, no_slot
// (nothing allocated) or no_memory.
[[nodiscard]] ImpResult ct_alloc(CodeTables& tables, int count, int* slot);

// Releases the table of a slot and frees the slot.
void ct_free(CodeTables& tables, int slot);

// Releases every table.
void ct_free_all(CodeTables& tables);

// Adds frequencies, given in value order, to the nodes of a table. ok, or
// inconsistent for a free slot.
[[nodiscard]] ImpResult ct_add_counts(CodeTables& tables, int slot, const std::uint32_t* frequencies);

// Builds the codes of a table from its frequencies, with code lengths between
// minbits and maxbits, and stores in *saving the bits they save against
// fixed-width codes. Afterwards node i holds value i. ok, or inconsistent
// with its explanation added to tables.message.
[[nodiscard]] ImpResult ct_gencodes(CodeTables& tables, int slot, int minbits, int maxbits, std::int32_t* saving);

// Gives code bits and lengths to a run of nodes in working order (most
// frequent first) by recursive splitting; `prefix` holds the code bits chosen
// so far from bit 15 down, `depth` their number. ok, or inconsistent with
// its explanation added to tables.message.
[[nodiscard]] ImpResult ct_split(CodeTables& tables, CodeNode* nodes, int size, std::int32_t total,
                                 std::uint16_t prefix, int depth, int minbits, int maxbits);

// The stored form of a table's code lengths: a byte holding the number of
// run bytes minus 1, then one byte per run of at most 16 equal lengths. The
// form is (first byte + 2) bytes long and valid until the next call. ok, or
// inconsistent with its explanation added to tables.message.
[[nodiscard]] ImpResult ct_ziprep(CodeTables& tables, int slot, const unsigned char** representation);

// The nodes of a table, in value order once built; null for a free slot.
CodeNode* ct_nodes(CodeTables& tables, int slot);

}  // namespace tolva
