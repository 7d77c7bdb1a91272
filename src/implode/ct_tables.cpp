// Code tables: slots, frequencies, code building in canonical order, stored form.
#include "ct_tables.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolva {
namespace {

bool valid_slot(const CodeTables& tables, int slot) {
    return slot >= 0 && slot < kTableSlots && tables.slots[slot].nodes;
}

// Working order: most frequent first, equal frequencies by decreasing value.
bool more_frequent(const CodeNode& a, const CodeNode& b) {
    if (a.frequency != b.frequency) return a.frequency > b.frequency;
    return a.value > b.value;
}

// The literal 255 must not get a short code: give it the first code of 10 or
// more bits after its place (or the last code), and its code to that value.
ImpResult keep_255_long(CodeTables& tables, CodeNode* nodes, int count) {
    int at = 0;
    while (at < count && nodes[at].value != 255) ++at;
    if (at == count) {
        tables.message += "\nError in ct_gencodes: no value 255";
        return ImpResult::inconsistent;
    }
    if (nodes[at].length >= 10) return ImpResult::ok;
    int other = at;
    while (other < count && nodes[other].length < 10) ++other;
    if (other == count) other = count - 1;
    std::swap(nodes[at].value, nodes[other].value);
    std::swap(nodes[at].frequency, nodes[other].frequency);
    return ImpResult::ok;
}

}  // namespace

ImpResult ct_alloc(CodeTables& tables, int count, int* slot) {
    int free_slot = 0;
    while (free_slot < kTableSlots && tables.slots[free_slot].nodes) ++free_slot;
    if (free_slot == kTableSlots) return ImpResult::no_slot;
    TableSlot& t = tables.slots[free_slot];
    t.count = count;
    t.nodes.reset(new (std::nothrow) CodeNode[static_cast<std::size_t>(count)]);
    if (!t.nodes) return ImpResult::no_memory;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
        t.nodes[i] = CodeNode{0, 0, 0, static_cast<std::uint8_t>(i)};
    *slot = free_slot;
    return ImpResult::ok;
}

void ct_free(CodeTables& tables, int slot) {
    if (slot >= 0 && slot < kTableSlots) {
        tables.slots[slot].nodes.reset();
        tables.slots[slot].count = 0;
    }
}

void ct_free_all(CodeTables& tables) {
    for (int i = 0; i < kTableSlots; ++i) ct_free(tables, i);
}

ImpResult ct_add_counts(CodeTables& tables, int slot, const std::uint32_t* frequencies) {
    if (!valid_slot(tables, slot)) return ImpResult::inconsistent;
    TableSlot& t = tables.slots[slot];
    for (std::size_t i = 0; i < static_cast<std::size_t>(t.count); ++i)
        t.nodes[i].frequency = static_cast<std::int32_t>(static_cast<std::uint32_t>(t.nodes[i].frequency) +
                                                         frequencies[t.nodes[i].value]);
    return ImpResult::ok;
}

ImpResult ct_gencodes(CodeTables& tables, int slot, int minbits, int maxbits, std::int32_t* saving) {
    if (!valid_slot(tables, slot)) return ImpResult::inconsistent;
    const int count = tables.slots[slot].count;
    CodeNode* nodes = tables.slots[slot].nodes.get();
    // The tables' own scratch space: 256 nodes, the largest table.
    auto* scratch = reinterpret_cast<unsigned char*>(tables.scratch);
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(CodeNode);

    // Working order: nonzero frequencies to the front, zeros to the back.
    std::memcpy(scratch, nodes, bytes);
    int front = 0;
    int rear = count - 1;
    std::uint32_t total = 0;
    for (int v = count - 1; v >= 0; --v) {
        CodeNode n;
        std::memcpy(&n, scratch + static_cast<std::size_t>(v) * sizeof(CodeNode), sizeof n);
        CodeNode placed{n.frequency, 0, 0, n.value};
        if (n.frequency != 0)
            nodes[front++] = placed;
        else
            nodes[rear--] = placed;
        total += static_cast<std::uint32_t>(n.frequency);
    }
    std::sort(nodes, nodes + front, [](const CodeNode& a, const CodeNode& b) { return more_frequent(a, b); });

    ImpResult rc = ct_split(tables, nodes, count, static_cast<std::int32_t>(total), 0, 0, minbits, maxbits);
    if (rc != ImpResult::ok) return rc;
    if (count == 256) {
        rc = keep_255_long(tables, nodes, count);
        if (rc != ImpResult::ok) return rc;
    }

    // Canonical order: within one length the smaller values take the larger
    // codes, as decoders derive them from the lengths alone. Each working
    // position keeps the length and code the split gave it; the values of
    // each length are dealt to that length's positions in increasing order
    // (a counting sort, as the values form a permutation), and each value's
    // node is written straight back in value order.
    std::memcpy(scratch, nodes, bytes);
    std::uint8_t length_of[256];
    std::int32_t frequency_of[256];
    int longest = 0;
    for (int i = 0; i < count; ++i) {
        length_of[nodes[i].value] = nodes[i].length;
        frequency_of[nodes[i].value] = nodes[i].frequency;
        longest = std::max<int>(longest, nodes[i].length);
    }
    // Four interleaved counts: most values share a few lengths, and one
    // count per length would make every step wait for the previous one.
    int counts[4][258];  // by length + 1; lengths are at most 16, the room is for safety
    for (auto& c : counts) std::fill(c, c + longest + 2, 0);
    int v = 0;
    for (; v + 4 <= count; v += 4) {
        ++counts[0][length_of[v] + 1];
        ++counts[1][length_of[v + 1] + 1];
        ++counts[2][length_of[v + 2] + 1];
        ++counts[3][length_of[v + 3] + 1];
    }
    for (; v < count; ++v) ++counts[0][length_of[v] + 1];
    int starts[258];
    starts[0] = 0;
    for (int l = 1; l <= longest + 1; ++l)
        starts[l] = starts[l - 1] + counts[0][l] + counts[1][l] + counts[2][l] + counts[3][l];
    for (v = 0; v < count; ++v) {
        CodeNode at;
        std::memcpy(&at, scratch + static_cast<std::size_t>(starts[length_of[v]]++) * sizeof(CodeNode), sizeof at);
        nodes[v] = CodeNode{frequency_of[v], at.code, at.length, static_cast<std::uint8_t>(v)};
    }

    std::uint32_t fixed_width = 0;
    while ((1 << fixed_width) < count) ++fixed_width;
    std::uint32_t cost = 0;
    for (int i = 0; i < count; ++i) cost += static_cast<std::uint32_t>(nodes[i].frequency) * nodes[i].length;
    *saving = static_cast<std::int32_t>(total * fixed_width - cost);
    return ImpResult::ok;
}

ImpResult ct_ziprep(CodeTables& tables, int slot, const unsigned char** representation) {
    if (!valid_slot(tables, slot)) return ImpResult::inconsistent;
    const int count = tables.slots[slot].count;
    const CodeNode* nodes = tables.slots[slot].nodes.get();
    unsigned char* out = tables.representation;
    int runs = 0;
    for (int i = 0; i < count;) {
        const int length = nodes[i].length;
        if (length < 1 || length > 16) {
            tables.message += "\nError in ct_ziprep: bad code length";
            return ImpResult::inconsistent;
        }
        int end = i + 1;
        while (end < count && end - i < 16 && nodes[end].length == length) ++end;
        out[1 + runs++] = static_cast<unsigned char>(((end - i - 1) << 4) | (length - 1));
        i = end;
    }
    out[0] = static_cast<unsigned char>(runs - 1);
    *representation = out;
    return ImpResult::ok;
}

CodeNode* ct_nodes(CodeTables& tables, int slot) {
    return valid_slot(tables, slot) ? tables.slots[slot].nodes.get() : nullptr;
}

}  // namespace tolva
