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
// keeps the older code, as the walk would. After a partial clear the index is
// rebuilt from the surviving links, in sibling order.
//
// Output goes through a small staging buffer into the SpillBuffer, so the hot
// loop does no call per output byte.
#include "shrink.h"

#include <cstring>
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
constexpr int kMarked = -2;  // child field of a code being freed by a partial clear

constexpr int kHashBits = 14;
constexpr std::uint32_t kHashSize = 1u << kHashBits;
constexpr std::size_t kStageSize = 4096;
constexpr std::size_t kCopySize = 4096;

struct CodeTable {
    std::int16_t child[kTableSize];
    std::int16_t sibling[kTableSize];
    std::uint8_t byte[kTableSize];
    // Beside the specified links: the last child (for O(1) appends) and the
    // key (prefix << 8 | byte) of each code, which the index verifies against.
    std::int16_t last_child[kTableSize];
    std::uint32_t key[kTableSize];
    std::int16_t index[kHashSize];  // open addressing; -1 empty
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

// The code of string (prefix, c) as the sibling walk would find it, or -1.
inline int find_child(const CodeTable& t, int prefix, unsigned c) {
    std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | c;
    for (std::uint32_t slot = hash_slot(key);; slot = (slot + 1) & (kHashSize - 1)) {
        int code = t.index[slot];
        if (code < 0) return kUnused;
        if (t.key[code] == key) return code;
    }
}

// Records code under its key unless an earlier code holds that key already.
inline void index_insert(CodeTable& t, int code) {
    std::uint32_t key = t.key[code];
    for (std::uint32_t slot = hash_slot(key);; slot = (slot + 1) & (kHashSize - 1)) {
        int held = t.index[slot];
        if (held < 0) {
            t.index[slot] = static_cast<std::int16_t>(code);
            return;
        }
        if (t.key[held] == key) return;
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

// Drops the codes marked by a partial clear from a chain of sibling links.
inline std::int16_t skip_marked(const CodeTable& t, std::int16_t link) {
    while (link != kUnused && t.child[link] == kMarked) link = t.sibling[link];
    return link;
}

// Frees every leaf (a string nothing longer was built on); the free list then
// runs in ascending order. Rebuilds the index and the last-child links.
void partial_clear() {
    CodeTable& t = *g.table;
    for (int code = kTableSize - 1; code >= kFirstFree; --code) {
        if (t.child[code] == kUnused) t.child[code] = kMarked;
    }
    for (int code = 0; code < kControl; ++code) t.child[code] = skip_marked(t, t.child[code]);
    for (int code = kFirstFree; code < kTableSize; ++code) {
        if (t.child[code] == kMarked) continue;
        t.child[code] = skip_marked(t, t.child[code]);
        t.sibling[code] = skip_marked(t, t.sibling[code]);
    }
    g.free_head = kUnused;
    for (int code = kTableSize - 1; code >= kFirstFree; --code) {
        if (t.child[code] != kMarked) continue;
        t.child[code] = static_cast<std::int16_t>(g.free_head);
        g.free_head = code;
    }

    std::memset(t.index, 0xFF, sizeof t.index);
    auto relink = [&t](int parent) {
        int last = kUnused;
        for (int k = t.child[parent]; k != kUnused; k = t.sibling[k]) {
            index_insert(t, k);
            last = k;
        }
        t.last_child[parent] = static_cast<std::int16_t>(last);
    };
    for (int code = 0; code < kControl; ++code) relink(code);
    // The table was full, so every code not on the free list is a string.
    std::uint8_t is_free[kTableSize] = {};
    for (int k = g.free_head; k != kUnused; k = t.child[k]) is_free[k] = 1;
    for (int code = kFirstFree; code < kTableSize; ++code) {
        if (!is_free[code]) relink(code);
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
