// The shrink coder: LZW codes of 9 to 13 bits, packed LSB first, with the
// width-change pair (256, 1) and the partial clear (256, 2) of ZIP method 1.
//
// Design note. The code table keeps the links that define the stream: for each
// code its first child, its next sibling and its last byte, children in the
// order they were made, and the free list threaded through the child field.
// These links decide which codes are assigned and freed. Walking a parent's
// children for every input byte is slow, so a hash index maps (prefix, byte)
// to the code the walk would find: the FIRST child in sibling order with that
// byte. Strings are normally added only after a failed lookup, so they are new;
// the one exception is the table-full step, which adds (prefix, byte) without
// looking, and after a partial clear that string may already exist under an
// older code. The index therefore only inserts keys it does not hold, which
// keeps the older code, as the walk would. Such a duplicate is never found,
// so it never becomes a prefix, has no children and goes at the next clear.
//
// The partial clear frees every code above 256 that has no children. After
// the first clear few codes are freed each time, so the clear comes often; it
// therefore works on the freed codes only: a bit set of the childless codes
// names them in ascending order, a back link per code unlinks each from its
// siblings in constant time, and each leaves the index by itself.
//
// Output goes through a small staging buffer into the SpillBuffer, so the hot
// loop does no call per output byte.
#include "shrink.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "spill/spill.h"

namespace tolva {

namespace {

constexpr int kTableSize = 8192;
constexpr int kFirstFree = 257;
constexpr int kControl = 256;
constexpr int kMaxWidth = 13;
constexpr int kUnused = -1;

constexpr int kHashBits = 14;
constexpr std::uint32_t kHashSize = 1u << kHashBits;
constexpr std::uint64_t kEmptySlot = ~std::uint64_t{0};
constexpr int kLeafWords = kTableSize / 64;
constexpr std::size_t kStageSize = 4096;
constexpr std::size_t kCopySize = 4096;

struct CodeTable {
    std::int16_t child[kTableSize];
    std::int16_t sibling[kTableSize];
    std::uint8_t byte[kTableSize];
    // Beside the defining links: the last and the previous child (constant-time
    // append and unlink) and the key (prefix << 8 | byte) of each code.
    std::int16_t last_child[kTableSize];
    std::int16_t prev_sibling[kTableSize];
    std::uint32_t key[kTableSize];
    std::uint64_t leaf[kLeafWords];  // codes above 256 without children
    std::uint64_t index[kHashSize];  // open addressing: key << 16 | code, or kEmptySlot
};

struct ShrinkState {
    std::unique_ptr<CodeTable> table;
    std::unique_ptr<SpillBuffer> output;
    int free_head = kUnused;
    int code_width = 9;
    int max_code = 511;
    int prefix = kUnused;
    bool first = true;
    std::uint32_t byte_count = 0;
    std::uint64_t bit_buffer = 0;
    int bit_count = 0;
    unsigned char stage[kStageSize];
    std::size_t staged = 0;
    bool write_failed = false;
};

ShrinkState g;

inline std::uint32_t hash_slot(std::uint32_t key) {
    return (key * 2654435761u) >> (32 - kHashBits);
}

// An index slot holds its key beside the code, so a probe is one load.
inline std::uint64_t make_slot(std::uint32_t key, int code) {
    return std::uint64_t{key} << 16 | static_cast<std::uint16_t>(code);
}
inline std::uint32_t slot_key(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 16); }
inline int slot_code(std::uint64_t slot) { return static_cast<int>(slot & 0xFFFF); }

// The code of string (prefix, c) as the sibling walk would find it, or -1.
inline int find_child(const CodeTable& t, int prefix, unsigned c) {
    std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | c;
    for (std::uint32_t at = hash_slot(key);; at = (at + 1) & (kHashSize - 1)) {
        std::uint64_t slot = t.index[at];
        if (slot == kEmptySlot) return kUnused;
        if (slot_key(slot) == key) return slot_code(slot);
    }
}

// Records code under its key unless an earlier code holds that key already.
inline void index_insert(CodeTable& t, int code) {
    std::uint32_t key = t.key[code];
    for (std::uint32_t at = hash_slot(key);; at = (at + 1) & (kHashSize - 1)) {
        std::uint64_t slot = t.index[at];
        if (slot == kEmptySlot) {
            t.index[at] = make_slot(key, code);
            return;
        }
        if (slot_key(slot) == key) return;
    }
}

void flush_stage() {
    if (g.staged == 0) return;
    if (spill_write(*g.output, g.stage, 1, g.staged) != g.staged) g.write_failed = true;
    g.staged = 0;
}

// Appends a code of the current width to the bit stream.
inline void put_code(int code) {
    std::uint64_t bits = static_cast<std::uint32_t>(code) & ((1u << g.code_width) - 1);
    g.bit_buffer |= bits << g.bit_count;
    g.bit_count += g.code_width;
    while (g.bit_count >= 16) {
        if (g.staged + 2 > kStageSize) flush_stage();
        g.stage[g.staged++] = static_cast<unsigned char>(g.bit_buffer);
        g.stage[g.staged++] = static_cast<unsigned char>(g.bit_buffer >> 8);
        g.bit_buffer >>= 16;
        g.bit_count -= 16;
        g.byte_count += 2;
    }
}

// Writes the bits still waiting, the last byte padded with zero bits.
void end_stream() {
    while (g.bit_count > 0) {
        if (g.staged == kStageSize) flush_stage();
        g.stage[g.staged++] = static_cast<unsigned char>(g.bit_buffer);
        g.bit_buffer >>= 8;
        g.bit_count = g.bit_count > 8 ? g.bit_count - 8 : 0;
        g.byte_count += 1;
    }
    g.bit_buffer = 0;
    flush_stage();
}

// Adds the string (prefix, c) as the next free code, behind the prefix's
// last child; nothing when the table is full.
inline void add_string(int prefix, unsigned c) {
    if (g.free_head == kUnused) return;
    CodeTable& t = *g.table;
    int k = g.free_head;
    g.free_head = t.child[k];
    t.child[k] = kUnused;
    t.sibling[k] = kUnused;
    t.last_child[k] = kUnused;
    t.prev_sibling[k] = t.last_child[prefix];
    t.leaf[k / 64] |= std::uint64_t{1} << (k % 64);
    if (prefix >= kFirstFree) t.leaf[prefix / 64] &= ~(std::uint64_t{1} << (prefix % 64));
    t.byte[k] = static_cast<std::uint8_t>(c);
    t.key[k] = (static_cast<std::uint32_t>(prefix) << 8) | c;
    if (t.child[prefix] == kUnused) {
        t.child[prefix] = static_cast<std::int16_t>(k);
    } else {
        t.sibling[t.last_child[prefix]] = static_cast<std::int16_t>(k);
    }
    t.last_child[prefix] = static_cast<std::int16_t>(k);
    index_insert(t, k);
}

// Removes index entry of a freed code, if the index holds that code (an
// unsought duplicate never entered it). Backward-shift deletion keeps every
// remaining key reachable from its home slot.
void index_erase(CodeTable& t, int code) {
    std::uint32_t key = t.key[code];
    std::uint32_t hole = hash_slot(key);
    for (;; hole = (hole + 1) & (kHashSize - 1)) {
        std::uint64_t slot = t.index[hole];
        if (slot == kEmptySlot) return;
        if (slot_key(slot) == key) {
            if (slot_code(slot) != code) return;
            break;
        }
    }
    for (std::uint32_t next = (hole + 1) & (kHashSize - 1);; next = (next + 1) & (kHashSize - 1)) {
        std::uint64_t slot = t.index[next];
        if (slot == kEmptySlot) break;
        std::uint32_t home = hash_slot(slot_key(slot));
        // The entry may move into the hole unless its home lies in (hole, next].
        bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        t.index[hole] = slot;
        hole = next;
    }
    t.index[hole] = kEmptySlot;
}

// Frees every leaf above 256 (a string nothing longer was built on) and
// rebuilds the free list in ascending code order. The leaves are those with
// their bit set in the leaf set; a parent that loses its last child becomes a
// leaf for the next clear, not this one. Unlinking a leaf keeps the order of
// its siblings. No surviving string needs a new index entry: an unsought
// duplicate never becomes a prefix while the older string lives (lookups find
// the older one), so it has no children and is freed with the older one.
void partial_clear() {
    CodeTable& t = *g.table;
    std::uint64_t freed[kLeafWords];
    std::memcpy(freed, t.leaf, sizeof freed);
    int freed_count = 0;
    for (std::uint64_t word : freed) freed_count += __builtin_popcountll(word);
    // When most codes go, refilling the index with the survivors is cheaper
    // than erasing the freed codes one by one.
    const bool rebuild = freed_count > kTableSize / 4;
    g.free_head = kUnused;
    int tail = kUnused;
    for (int word = 0; word < kLeafWords; ++word) {
        for (std::uint64_t bits = freed[word]; bits != 0; bits &= bits - 1) {
            int code = word * 64 + __builtin_ctzll(bits);
            int parent = static_cast<int>(t.key[code] >> 8);
            int before = t.prev_sibling[code];
            int after = t.sibling[code];
            if (before == kUnused) {
                t.child[parent] = static_cast<std::int16_t>(after);
            } else {
                t.sibling[before] = static_cast<std::int16_t>(after);
            }
            if (after == kUnused) {
                t.last_child[parent] = static_cast<std::int16_t>(before);
            } else {
                t.prev_sibling[after] = static_cast<std::int16_t>(before);
            }
            if (t.child[parent] == kUnused && parent >= kFirstFree) {
                t.leaf[parent / 64] |= std::uint64_t{1} << (parent % 64);
            }
            if (!rebuild) index_erase(t, code);
            t.child[code] = kUnused;  // end of the free list so far
            if (tail == kUnused) {
                g.free_head = code;
            } else {
                t.child[tail] = static_cast<std::int16_t>(code);
            }
            tail = code;
        }
    }
    for (int word = 0; word < kLeafWords; ++word) t.leaf[word] &= ~freed[word];
    if (rebuild) {
        std::fill(std::begin(t.index), std::end(t.index), kEmptySlot);
        for (int code = kFirstFree; code < kTableSize; ++code) {
            if ((freed[code / 64] >> (code % 64) & 1) == 0) index_insert(t, code);
        }
    }
}

}  // namespace

ErrorCode shr_setup() {
    g.table.reset(new (std::nothrow) CodeTable);
    if (!g.table) return ZE_OUT_OF_MEMORY;
    CodeTable& t = *g.table;
    for (int code = 0; code < kControl; ++code) {
        t.child[code] = kUnused;
        t.last_child[code] = kUnused;
        t.byte[code] = static_cast<std::uint8_t>(code);
    }
    for (int code = kFirstFree; code < kTableSize - 1; ++code) t.child[code] = static_cast<std::int16_t>(code + 1);
    t.child[kTableSize - 1] = kUnused;
    std::memset(t.index, 0xFF, sizeof t.index);
    std::memset(t.leaf, 0, sizeof t.leaf);
    g.free_head = kFirstFree;
    g.first = true;
    g.prefix = kUnused;
    g.code_width = 9;
    g.max_code = 511;
    g.output = spill_open('S');
    if (!g.output) return ZE_OUT_OF_MEMORY;
    g.byte_count = 0;
    g.bit_buffer = 0;
    g.bit_count = 0;
    g.staged = 0;
    g.write_failed = false;
    return ZE_OK;
}

ErrorCode shr_p1(const unsigned char* data, std::size_t length) {
    if (!g.table) return ZE_INTERNAL_LOGIC;  // not set up, or already sized
    const unsigned char* p = data;
    const unsigned char* end = data + length;
    if (g.first && p != end) {
        g.code_width = 9;
        g.max_code = 511;
        g.prefix = *p++;
        g.first = false;
    }
    const CodeTable& t = *g.table;
    int prefix = g.prefix;
    // Table-full step: write the string so far and the clear pair, free the
    // leaves, and start anew with the next byte, whose string is added unsought.
    auto table_full_step = [&]() {
        while (g.free_head == kUnused && p != end) {
            put_code(prefix);
            put_code(kControl);
            put_code(2);
            partial_clear();
            unsigned c = *p++;
            add_string(prefix, c);
            prefix = static_cast<int>(c);
        }
    };
    table_full_step();
    while (p != end) {
        unsigned c = *p++;
        int code = find_child(t, prefix, c);
        if (code != kUnused) {
            prefix = code;
            continue;
        }
        put_code(prefix);
        add_string(prefix, c);
        prefix = static_cast<int>(c);
        if (g.free_head > g.max_code && g.code_width < kMaxWidth) {
            put_code(kControl);
            put_code(1);
            ++g.code_width;
            g.max_code = (1 << g.code_width) - 1;
        }
        table_full_step();
    }
    g.prefix = prefix;
    return ZE_OK;
}

ErrorCode shr_size(std::uint32_t* size_out) {
    if (g.prefix != kUnused) put_code(g.prefix);
    g.prefix = kUnused;
    if (g.output) end_stream();
    g.table.reset();
    *size_out = g.byte_count;
    if (!g.output || g.write_failed) return ZE_TEMP_FILE;
    if (spill_flush(*g.output) != 0 || spill_error(*g.output) != 0) return ZE_TEMP_FILE;
    return ZE_OK;
}

ErrorCode shr_p2(Stream* out) {
    if (!g.output) return ZE_INTERNAL_LOGIC;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopySize]);
    if (!buffer) return ZE_OUT_OF_MEMORY;
    SpillBuffer& sb = *g.output;
    spill_rewind(sb);
    for (;;) {
        std::size_t n = spill_read(sb, buffer.get(), 1, kCopySize);
        if (n == 0) break;
        if (stream_write(buffer.get(), 1, n, out) != n) return ZE_TEMP_FILE;
    }
    buffer.reset();
    if (spill_error(sb) != 0) return ZE_TEMP_FILE;
    (void)spill_close(g.output);
    return ZE_OK;
}

ErrorCode shr_clear() {
    g.table.reset();
    if (g.output) (void)spill_close(g.output);
    g.prefix = kUnused;
    g.first = true;
    g.bit_buffer = 0;
    g.bit_count = 0;
    g.staged = 0;
    return ZE_OK;
}

}  // namespace tolva
