// The Shannon-Fano split: code lengths by recursive halving of the frequencies.
//
// Design note.
//
// The nodes arrive in working order: most frequent first, zero frequencies
// last. Each call divides its run in two: the first n nodes (the top part)
// get the next code bit 1, the rest (the bottom part) the bit 0, and both
// parts are split again until a part holds one node, whose depth is then its
// code length. The first guess for n takes nodes into the top while their sum
// stays within half of the run's total, giving the last one back when that
// lands nearer to the half.
//
// The guess is then bent to keep the code within its limits:
//   - a part at depth d limited to m bits can hold at most 2^(m-d-1) nodes
//     below this split, and the top never more than half of the run;
//   - on the all-zero path (the codes 0, 00, 000, ...) the top part is held
//     to at most 8 bits for the first four levels, 12 for the next two, 14
//     for the next two and 16 beyond, which keeps the most frequent symbols
//     of a skewed table on short codes;
//   - no top code may be longer than the shortest bottom code: the top is
//     shrunk until a complete tree over it is no deeper than the shallowest
//     leaf of a complete tree over the bottom. Lengths therefore never
//     decrease along the working order, and the bottom's minimum is the
//     length its top neighbour received;
//   - a part that must reach minbits needs at least 2^(minbits-d-1) nodes.
// Every split leaves a node on each side, so the code space is filled
// exactly. The four explanations report limits that contradict each other,
// which a consistent caller never produces.
//
// A run whose frequencies are all zero always splits the same way for the
// same size, depth, limits and all-zero-path state, whatever its prefix: its
// shape is remembered, so the long zero tails of the tables of many small
// files are split once per shape instead of once per table. Only runs long
// enough to be worth it are kept, in a store of bounded size.
#include <algorithm>
#include <cstdio>
#include <new>

#include "base/hash.h"
#include "ct_tables.h"

namespace tolva {
namespace {

// Length limit of the top part on the all-zero path, by split depth.
constexpr int kTopLimit[17] = {8, 8, 8, 8, 12, 12, 14, 14, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// 2 to the power e, or 0 for a negative e.
int power_of_two(int e) { return e < 0 ? 0 : 1 << e; }

int floor_log2(int v) {
    int k = 0;
    while ((v >> (k + 1)) != 0) ++k;
    return k;
}

int ceil_log2(int v) {
    int k = 0;
    while ((1 << k) < v) ++k;
    return k;
}

// Reverses the 16 bits of v: the path bits (first bit in bit 15) become the
// code as the bit writer sends it (first bit in bit 0).
std::uint16_t reverse16(std::uint16_t v) {
    v = static_cast<std::uint16_t>(((v >> 1) & 0x5555) | ((v & 0x5555) << 1));
    v = static_cast<std::uint16_t>(((v >> 2) & 0x3333) | ((v & 0x3333) << 2));
    v = static_cast<std::uint16_t>(((v >> 4) & 0x0F0F) | ((v & 0x0F0F) << 4));
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

constexpr int kShortestRemembered = 16;         // shorter runs split as fast as they are looked up
constexpr std::size_t kMaxRememberedNodes = 1 << 16;  // about 200 KiB at most

// Starts an explanation of an inconsistency (never on a consistent caller's path).
[[gnu::cold, gnu::noinline]] ImpResult split_error(CodeTables& tables) {
    tables.message += "\nError in ct_split: ";
    return ImpResult::inconsistent;
}

// Appends formatted text to the explanation.
template <typename... Args>
[[gnu::cold, gnu::noinline]] void explain(CodeTables& tables, const char* format, Args... args) {
    char text[96];
    std::snprintf(text, sizeof text, format, args...);
    tables.message += text;
}

ImpResult split_run(CodeTables& tables, CodeNode* nodes, int size, std::int32_t total, std::uint16_t prefix,
                    int depth, int minbits, int maxbits);

}  // namespace

std::uint32_t ZeroShapes::key(int size, int depth, int minbits, int maxbits, bool zero_path) {
    if (size > 511 || depth > 31 || minbits < 0 || minbits > 31 || maxbits < 0 || maxbits > 31) return 0;
    return 1u + (static_cast<std::uint32_t>(size) | static_cast<std::uint32_t>(depth) << 9 |
                 static_cast<std::uint32_t>(minbits) << 14 | static_cast<std::uint32_t>(maxbits) << 19 |
                 (zero_path ? 1u << 24 : 0u));
}

std::uint32_t ZeroShapes::first_slot(std::uint32_t k) { return (k * kHashMultiplier) >> 20; }

long ZeroShapes::find(std::uint32_t k) const {
    for (std::uint32_t slot = first_slot(k);; slot = (slot + 1) & (kSlots - 1)) {
        if (keys_[slot] == k) return static_cast<long>(starts_[slot]);
        if (keys_[slot] == 0) return -1;
    }
}

void ZeroShapes::add(std::uint32_t k, const CodeNode* nodes, int size, int depth) {
    const std::size_t needed = lengths_.size() + static_cast<std::size_t>(size);
    if (used_ >= kSlots / 2 || needed > kMaxRememberedNodes) return;
    // Both pools take their room before either changes: a reserve that
    // throws leaves the sizes as they were, and the pushes below cannot.
    const std::size_t room = std::min(std::max(needed, 2 * lengths_.capacity()), kMaxRememberedNodes);
    if (needed > lengths_.capacity()) lengths_.reserve(room);
    if (needed > below_.capacity()) below_.reserve(room);
    std::uint32_t slot = first_slot(k);
    while (keys_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    const std::uint16_t below_mask = static_cast<std::uint16_t>(0xFFFFu >> depth);
    const std::size_t start = lengths_.size();
    for (int i = 0; i < size; ++i) {
        lengths_.push_back(nodes[i].length);
        below_.push_back(static_cast<std::uint16_t>(reverse16(nodes[i].code) & below_mask));
    }
    keys_[slot] = k;
    starts_[slot] = static_cast<std::uint32_t>(start);
    ++used_;
}

ImpResult ct_split(CodeTables& tables, CodeNode* nodes, int size, std::int32_t total, std::uint16_t prefix,
                   int depth, int minbits, int maxbits) {
    if (size == 1) {
        nodes[0].length = static_cast<std::uint8_t>(depth);
        nodes[0].code = reverse16(prefix);
        return ImpResult::ok;
    }
    if (total != 0 || size < kShortestRemembered)
        return split_run(tables, nodes, size, total, prefix, depth, minbits, maxbits);

    ZeroShapes& zero_shapes = tables.zero_shapes;
    const std::uint32_t key = ZeroShapes::key(size, depth, minbits, maxbits, prefix == 0);
    if (key == 0) return split_run(tables, nodes, size, total, prefix, depth, minbits, maxbits);
    if (const long start = zero_shapes.find(key); start >= 0) {
        for (int i = 0; i < size; ++i) {
            const std::size_t at = static_cast<std::size_t>(start) + static_cast<std::size_t>(i);
            nodes[i].length = zero_shapes.length(at);
            nodes[i].code = reverse16(static_cast<std::uint16_t>(prefix | zero_shapes.below(at)));
        }
        return ImpResult::ok;
    }
    const ImpResult rc = split_run(tables, nodes, size, total, prefix, depth, minbits, maxbits);
    if (rc != ImpResult::ok) return rc;
    try {
        zero_shapes.add(key, nodes, size, depth);
    } catch (const std::bad_alloc&) {
        // Not remembered: the next run of this shape is split again.
    }
    return ImpResult::ok;
}

namespace {
// One split of a run of more than one node, then both parts in turn.
ImpResult split_run(CodeTables& tables, CodeNode* nodes, int size, std::int32_t total, std::uint16_t prefix,
                    int depth, int minbits, int maxbits) {
    // Limits of this split.
    const int botmax = maxbits;
    int topmax = maxbits;
    if (prefix == 0) topmax = std::min(kTopLimit[std::min(depth, 16)], maxbits);
    if (topmax < minbits) {
        const ImpResult rc = split_error(tables);
        explain(tables, "topmaxbits(%d) < minbits(%d)", topmax, minbits);
        return rc;
    }
    if (botmax < minbits) {
        const ImpResult rc = split_error(tables);
        explain(tables, "botmaxbits(%d) < minbits(%d)", botmax, minbits);
        return rc;
    }
    const int topmaxvals = std::min(power_of_two(topmax - depth - 1), size / 2);
    const int botmaxvals = std::min(power_of_two(botmax - depth - 1), size - 1);
    if (topmaxvals + botmaxvals < size) {
        const ImpResult rc = split_error(tables);
        explain(tables, "topmaxvals(%d) + botmaxvals(%d) ", topmaxvals, botmaxvals);
        explain(tables, "< size(%d)", size);
        return rc;
    }

    // First split at half of the total.
    int n = 0;
    std::int32_t topsum = 0;
    if (total == 0) {
        n = size / 2;
    } else {
        const std::int32_t half = total / 2;
        while (n < size / 2 && topsum <= half && nodes[n].frequency > 0) topsum += nodes[n++].frequency;
        if (n >= 2 && topsum - half > half - (topsum - nodes[n - 1].frequency)) topsum -= nodes[--n].frequency;
    }

    // Node counts each side can hold.
    while (n > topmaxvals) topsum -= nodes[--n].frequency;
    while (size - n > botmaxvals) topsum += nodes[n++].frequency;

    // No top code longer than the shallowest bottom leaf.
    const int topmin = std::max(depth + 1, minbits);
    int x = 0;
    for (;;) {
        x = depth + 1 + floor_log2(size - n);
        if (x < topmin) x = topmin;
        if (x > topmax) x = topmax;
        const int t = depth + 1 + ceil_log2(n);
        if (t <= x) break;
        topsum -= nodes[--n].frequency;
    }

    // Enough top nodes to reach minbits.
    const int need = power_of_two(minbits - depth - 1);
    while (n < need && n < size) topsum += nodes[n++].frequency;
    if (n < 1 || n >= size) {
        const ImpResult rc = split_error(tables);
        explain(tables, "no room for both parts of size(%d)", size);
        return rc;
    }

    const ImpResult rc = ct_split(tables, nodes, n, topsum, static_cast<std::uint16_t>(prefix | (1u << (15 - depth))),
                                  depth + 1, topmin, x);
    if (rc != ImpResult::ok) return rc;
    return ct_split(tables, nodes + n, size - n, total - topsum, prefix, depth + 1, nodes[n - 1].length, maxbits);
}
}  // namespace

}  // namespace tolva
