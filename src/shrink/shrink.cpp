// The shrink coder: LZW codes of 9 to 13 bits, packed LSB first, with the
// width-change pair (256, 1) and the partial clear (256, 2) of ZIP method 1.
//
// Design note. The stream is defined by a code table of first-child and
// sibling links: a lookup walks the children of the current string in the
// order they were made and takes the first with the wanted byte; the partial
// clear frees every code above 256 that has no children; the free list runs
// in ascending code order. This coder keeps only what decides those results:
//
// - the key (prefix << 8 | byte) of each code and its number of children,
//   so the leaves are the codes whose count is 0;
// - the free codes as an ascending array, taken from the front;
// - a hash index from key to the code the sibling walk would find: the OLDEST
//   live code with that key. Strings are normally added only after a failed
//   lookup, so they are new; the one exception is the table-full step, which
//   adds (prefix, byte) without looking, and after a partial clear that string
//   may already exist under an older code. The index never takes a key it
//   holds already, so it keeps the older code, as the walk would. Such a
//   duplicate is never found, so it never becomes a prefix, has no children
//   and goes at the next clear together with or before the older one.
//
// Index slots are 16 bits: the code above three tag bits of its last byte
// (0 is an empty slot; codes in it are >= 257). The tag rejects most wrong
// slots before the code's key confirms a match. A string's home slot is its
// prefix's code shifted up, XOR a hash of its byte, so the coder carries the
// string so far as its slot value and the next home is two operations from
// the slot just loaded. The 64K slots (128 KiB) hold at most 7935 codes, so
// probes stay short: most lookups and most misses touch one slot.
//
// The partial clear collects the leaves by one scan of the child counts. When
// many go, the index is rebuilt from the survivors; when few go, each leaves
// the index by itself.
//
// Output bits gather in a 64-bit buffer and leave it four bytes at a time
// into a staging buffer, which goes to the SpillBuffer in blocks.
//
// The table is allocated once and kept by the context. A run that never
// cleared used the codes 257 onward in order, so the next set-up resets just
// those codes' index slots and child counts; a small file then costs a few
// hundred stores instead of clearing 144 KiB.
#include "shrink/shrink.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/hash.h"
#include "spill/spill.h"

namespace tolva {

namespace {

constexpr int kTableSize = 8192;
constexpr int kFirstFree = 257;
constexpr int kControl = 256;
constexpr int kMaxWidth = 13;
constexpr int kUnused = -1;

constexpr int kHashBits = 16;
constexpr std::uint32_t kHashSize = 1u << kHashBits;
constexpr std::uint32_t kHashMask = kHashSize - 1;
constexpr std::uint32_t kTagBits = 3;
constexpr std::uint32_t kTagMask = (1u << kTagBits) - 1;
constexpr std::uint32_t kEmptySlot = 0;
constexpr std::size_t kStageSize = ShrinkContext::kStageSize;
// The stage is flushed once fewer than four bytes are left in it, so the main
// loop can always store a whole word.
constexpr std::size_t kStageLimit = kStageSize - 4;
// shr_p2 moves the compressed data to the archive in blocks this large, so a
// large entry costs few writes on the archive's stream.
constexpr std::size_t kCopySize = 64 * 1024;

// Runs that used at most this many codes, and never cleared, are undone code
// by code at the next set-up.
constexpr int kCheapReset = 2048;

}  // namespace

struct ShrinkCodeTable {
    std::uint32_t key[kTableSize];         // prefix << 8 | byte of each code in use
    std::uint16_t children[kTableSize];    // number of codes whose prefix is this code
    std::uint16_t free_codes[kTableSize];  // free codes, ascending, from free_next on
    std::uint16_t index[kHashSize];        // slot value (code << 3 | tag), or kEmptySlot
};

namespace {

inline std::uint32_t make_key(int prefix, unsigned c) { return static_cast<std::uint32_t>(prefix) << 8 | c; }

// The byte's share of a string's hash: a multiplication that does not wait
// for the lookup. Its top bits place the string, three bits below them are
// the tag that rejects most slots of other strings before the key is read.
inline std::uint32_t byte_home(std::uint32_t c) { return c * kHashMultiplier >> (32 - kHashBits); }
inline std::uint32_t byte_tag(std::uint32_t c) { return c * kHashMultiplier >> (32 - kHashBits - kTagBits) & kTagMask; }

// A string's slot value: its code and the tag of its last byte. The index
// holds these, and the coder carries the current string as one, so that the
// home slot of the next string is one XOR away from the slot just found.
inline std::uint32_t string_slot(std::uint32_t code, std::uint32_t last) {
    return code << kTagBits | byte_tag(last);
}
inline std::uint32_t slot_code(std::uint32_t slot) { return slot >> kTagBits; }
// The home slot of the string (prefix, c): the prefix's code in the top bits,
// unmixed, XOR the byte's share; the prefix's tag plays no part.
inline std::uint32_t string_home(std::uint32_t prefix_slot, std::uint32_t c) { return (prefix_slot & ~kTagMask) ^ byte_home(c); }
inline std::uint32_t key_home(std::uint32_t key) { return string_home((key >> 8) << kTagBits, key & 0xFF); }

// Asks for the cache line at p ahead of its use; only a hint.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Looks up the string (prefix, c), whose key and home slot the caller has
// made. Returns its slot value, or kEmptySlot with *empty set to the empty
// slot that ends its probe (where the string would be inserted).
inline std::uint32_t index_find(const ShrinkCodeTable& t, std::uint32_t key, std::uint32_t home, std::uint32_t* empty) {
    const std::uint32_t tag = byte_tag(key & 0xFF);
    for (std::uint32_t at = home;; at = (at + 1) & kHashMask) {
        const std::uint32_t slot = t.index[at];
        if (slot == kEmptySlot) {
            *empty = at;
            return kEmptySlot;
        }
        if ((slot & kTagMask) == tag && t.key[slot_code(slot)] == key) return slot;
    }
}

// Inserts code, whose key the index does not hold, by a fresh probe.
inline void index_insert_new(ShrinkCodeTable& t, int code) {
    const std::uint32_t key = t.key[code];
    std::uint32_t at = key_home(key);
    while (t.index[at] != kEmptySlot) at = (at + 1) & kHashMask;
    t.index[at] = static_cast<std::uint16_t>(string_slot(static_cast<std::uint32_t>(code), key & 0xFF));
}

// Removes code from the index if the index holds it (an unsought duplicate
// never entered it). Backward-shift deletion keeps every remaining key
// reachable from its home slot.
void index_erase(ShrinkCodeTable& t, int code) {
    const std::uint32_t key = t.key[code];
    const std::uint32_t wanted = string_slot(static_cast<std::uint32_t>(code), key & 0xFF);
    std::uint32_t hole = key_home(key);
    for (;; hole = (hole + 1) & kHashMask) {
        const std::uint32_t slot = t.index[hole];
        if (slot == kEmptySlot) return;
        if (slot == wanted) break;
    }
    for (std::uint32_t next = (hole + 1) & kHashMask;; next = (next + 1) & kHashMask) {
        const std::uint32_t slot = t.index[next];
        if (slot == kEmptySlot) break;
        const std::uint32_t home = key_home(t.key[slot_code(slot)]);
        // The entry may move into the hole unless its home lies in (hole, next].
        const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        t.index[hole] = static_cast<std::uint16_t>(slot);
        hole = next;
    }
    t.index[hole] = kEmptySlot;
}

// Hands the staged bytes to the SpillBuffer; they count as produced even
// when the buffer loses them (shr_size then reports the failure).
void flush_stage(ShrinkContext& sc) {
    if (sc.staged == 0) return;
    if (spill_write(*sc.output, sc.stage, 1, sc.staged) != sc.staged) sc.write_failed = true;
    sc.byte_count += static_cast<std::uint32_t>(sc.staged);
    sc.staged = 0;
}

// Appends a code of the current width to the bit stream (outside the main
// loop, which keeps the same state in locals).
void put_code(ShrinkContext& sc, int code) {
    const std::uint64_t bits = static_cast<std::uint32_t>(code) & ((1u << sc.code_width) - 1);
    sc.bit_buffer |= bits << sc.bit_count;
    sc.bit_count += sc.code_width;
    while (sc.bit_count >= 8) {
        sc.stage[sc.staged++] = static_cast<unsigned char>(sc.bit_buffer);
        sc.bit_buffer >>= 8;
        sc.bit_count -= 8;
        if (sc.staged > kStageLimit) flush_stage(sc);
    }
}

// Writes the bits still waiting, the last byte padded with zero bits.
void end_stream(ShrinkContext& sc) {
    for (; sc.bit_count > 0; sc.bit_count -= std::min(sc.bit_count, 8)) {
        sc.stage[sc.staged++] = static_cast<unsigned char>(sc.bit_buffer);
        sc.bit_buffer >>= 8;
        if (sc.staged > kStageLimit) flush_stage(sc);
    }
    sc.bit_buffer = 0;
    sc.bit_count = 0;
    flush_stage(sc);
}

// Makes the next free code the string (prefix, c); nothing when the table is
// full. The caller enters it into the index.
inline int take_code(ShrinkContext& sc, ShrinkCodeTable& t, int prefix, unsigned c) {
    if (sc.free_next == sc.free_count) return kUnused;
    const int k = t.free_codes[sc.free_next++];
    t.key[k] = make_key(prefix, c);
    t.children[k] = 0;
    ++t.children[prefix];
    return k;
}

// Four child counts as the lanes of one number: bit j of the result is
// set when count j is 0. Adding 0x7FFF to the low 15 bits of a lane carries
// into its top bit unless they are all 0; OR-ing the lane itself in covers its
// top bit, so a top bit still clear marks a zero lane. One multiplication
// then gathers the four top bits (each term lands on its own bit, no carries).
inline unsigned zero_lanes(std::uint64_t counts) {
    constexpr std::uint64_t kLow15 = 0x7FFF7FFF7FFF7FFFull;
    const std::uint64_t nonzero = ((counts & kLow15) + kLow15) | counts;
    const std::uint64_t zero_tops = ~nonzero & ~kLow15;
    return static_cast<unsigned>(((zero_tops >> 15) * 0x0000200040008001ull) >> 45) & 0xF;
}

// For each 4-bit mask: the positions of its set bits, packed into 16-bit
// lanes from the lowest, and their number.
struct LaneTable {
    std::uint64_t positions[16];
    int count[16];
};
constexpr LaneTable make_lane_table() {
    LaneTable table{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        int n = 0;
        for (unsigned bit = 0; bit < 4; ++bit) {
            if (mask >> bit & 1) table.positions[mask] |= std::uint64_t{bit} << (16 * n++);
        }
        table.count[mask] = n;
    }
    return table;
}
constexpr LaneTable kLanes = make_lane_table();

// Four 16-bit entries as the lanes of one number, entry j in bits 16j and up,
// and back. They go through a small array, which compilers turn into one
// load or store on a little-endian machine.
inline std::uint64_t load_lanes(const std::uint16_t* p) {
    std::uint16_t lane[4];
    std::memcpy(lane, p, sizeof lane);
    return std::uint64_t{lane[0]} | std::uint64_t{lane[1]} << 16 | std::uint64_t{lane[2]} << 32 |
           std::uint64_t{lane[3]} << 48;
}
inline void store_lanes(std::uint16_t* p, std::uint64_t lanes) {
    const std::uint16_t lane[4] = {static_cast<std::uint16_t>(lanes), static_cast<std::uint16_t>(lanes >> 16),
                                   static_cast<std::uint16_t>(lanes >> 32), static_cast<std::uint16_t>(lanes >> 48)};
    std::memcpy(p, lane, sizeof lane);
}

// Sorts the codes above 256 into leaves (into free_codes) and survivors,
// both ascending, without branching on the unpredictable leaf test: four
// codes go at a time, each group writes four candidates to both lists and
// advances each by the number that belong there.
void split_codes(ShrinkCodeTable& t, std::uint16_t* survivors, int* freed_out, int* kept_out) {
    static_assert((kTableSize - kControl) % 4 == 0 && kFirstFree == kControl + 1);
    int freed = 0;
    int kept = 0;
    for (int base = kControl; base < kTableSize; base += 4) {
        unsigned leaves = zero_lanes(load_lanes(&t.children[base]));
        if (base == kControl) leaves &= ~1u;  // 256 is no string
        const unsigned others = ~leaves & 0xF & (base == kControl ? ~1u : 0xFu);
        const std::uint64_t bases = static_cast<std::uint64_t>(base) * std::uint64_t{0x0001000100010001};
        store_lanes(&t.free_codes[freed], bases + kLanes.positions[leaves]);
        store_lanes(&survivors[kept], bases + kLanes.positions[others]);
        freed += kLanes.count[leaves];
        kept += kLanes.count[others];
    }
    *freed_out = freed;
    *kept_out = kept;
}

// Frees every code above 256 without children (the table is full, so all are
// in use) and makes them the free codes in ascending order. A parent that
// loses its last child becomes a leaf for the next clear, not this one, so the
// leaves are all collected before any count changes.
void partial_clear(ShrinkContext& sc) {
    ShrinkCodeTable& t = *sc.table;
    std::uint16_t survivors[kTableSize];
    int freed = 0;
    int kept = 0;
    split_codes(t, survivors, &freed, &kept);
    // When most codes go, refilling the index with the survivors is cheaper
    // than erasing the freed codes one by one.
    const bool rebuild = freed > kTableSize / 4;
    for (int i = 0; i < freed; ++i) {
        const int code = t.free_codes[i];
        --t.children[t.key[code] >> 8];
        if (!rebuild) index_erase(t, code);
    }
    sc.free_next = 0;
    sc.free_count = freed;
    sc.cleared = true;
    if (rebuild) {
        // No survivor is a duplicate (a duplicate has no children), so every
        // survivor goes back in, each key once.
        std::memset(t.index, 0, sizeof t.index);
        for (int i = 0; i < kept; ++i) index_insert_new(t, survivors[i]);
    }
}


// Table-full step, on the state in the context: write the string so far and the clear
// pair, free the leaves, and start anew with the next byte, whose string is
// added unsought. Returns the position after the bytes it took.
const unsigned char* table_full_step(ShrinkContext& sc, const unsigned char* p, const unsigned char* end) {
    ShrinkCodeTable& t = *sc.table;
    while (sc.free_next == sc.free_count && p != end) {
        put_code(sc, sc.prefix);
        put_code(sc, kControl);
        put_code(sc, 2);
        partial_clear(sc);
        const unsigned c = *p++;
        std::uint32_t empty = 0;
        const std::uint32_t key = make_key(sc.prefix, c);
        const std::uint32_t home = string_home(static_cast<std::uint32_t>(sc.prefix) << kTagBits, c);
        const bool known = index_find(t, key, home, &empty) != kEmptySlot;
        const int k = take_code(sc, t, sc.prefix, c);
        if (!known) t.index[empty] = static_cast<std::uint16_t>(string_slot(static_cast<std::uint32_t>(k), c));
        sc.prefix = static_cast<int>(c);
    }
    return p;
}

// Empties the index and the child counts and makes the free codes 257..8191.
void reset_fully(ShrinkCodeTable& t) {
    std::memset(t.children, 0, sizeof t.children);
    std::memset(t.index, 0, sizeof t.index);
    for (int code = kFirstFree; code < kTableSize; ++code) {
        t.free_codes[code - kFirstFree] = static_cast<std::uint16_t>(code);
    }
}

// Undoes a run that took the codes 257.. in order and never cleared: the
// free codes are still ascending, only those codes' index slots and the child
// counts up to the last of them were touched. False when that does not hold.
bool reset_cheaply(ShrinkContext& sc, ShrinkCodeTable& t) {
    const int used = sc.free_next;
    if (sc.cleared || used > kCheapReset) return false;
    std::uint32_t slots[kCheapReset];
    // All slots are found before any is emptied: emptying one would cut the
    // probe sequences of the others.
    for (int i = 0; i < used; ++i) {
        const int code = kFirstFree + i;
        std::uint32_t at = key_home(t.key[code]);
        std::uint32_t steps = 0;
        while (slot_code(t.index[at]) != static_cast<std::uint32_t>(code) || t.index[at] == kEmptySlot) {
            if (t.index[at] == kEmptySlot || ++steps == kHashSize) return false;
            at = (at + 1) & kHashMask;
        }
        slots[i] = at;
    }
    for (int i = 0; i < used; ++i) t.index[slots[i]] = kEmptySlot;
    std::memset(t.children, 0, sizeof(t.children[0]) * static_cast<std::size_t>(kFirstFree + used));
    return true;
}

}  // namespace

ShrinkContext::ShrinkContext() = default;

ShrinkContext::~ShrinkContext() { shr_clear(*this); }

ErrorCode shr_setup(ShrinkContext& sc) {
    if (!sc.table) {
        sc.table.reset(new (std::nothrow) ShrinkCodeTable);
        if (!sc.table) return ZE_OUT_OF_MEMORY;
        sc.cleared = true;
        sc.free_next = kCheapReset + 1;  // forces the full reset below
    }
    if (!reset_cheaply(sc, *sc.table)) reset_fully(*sc.table);
    sc.held = true;
    sc.cleared = false;
    sc.free_next = 0;
    sc.free_count = kTableSize - kFirstFree;
    sc.first = true;
    sc.prefix = kUnused;
    sc.code_width = 9;
    sc.max_code = 511;
    if (!spill_ready(sc.output, 'S', sc.spill)) return ZE_OUT_OF_MEMORY;
    sc.output_open = true;
    sc.byte_count = 0;
    sc.bit_buffer = 0;
    sc.bit_count = 0;
    sc.staged = 0;
    sc.write_failed = false;
    return ZE_OK;
}

ErrorCode shr_p1(ShrinkContext& sc, const unsigned char* data, std::size_t length) {
    if (!sc.held) return ZE_INTERNAL_LOGIC;  // not set up, or already sized
    const unsigned char* p = data;
    const unsigned char* const end = data + length;
    if (sc.first && p != end) {
        sc.code_width = 9;
        sc.max_code = 511;
        sc.prefix = *p++;
        sc.first = false;
    }
    p = table_full_step(sc, p, end);
    if (p == end) return ZE_OK;
    ShrinkCodeTable& t = *sc.table;
    // The coder state lives in locals here, so the compiler keeps it in
    // registers; it goes back to the context around the rare out-of-line steps.
    // The string so far is carried as its slot value.
    std::uint32_t prefix_slot = static_cast<std::uint32_t>(sc.prefix) << kTagBits;
    int width = sc.code_width;
    int max_code = sc.max_code;
    int free_next = sc.free_next;
    std::uint64_t bits = sc.bit_buffer;
    int bit_count = sc.bit_count;
    std::size_t staged = sc.staged;
    int free_count = sc.free_count;
    unsigned char* const stage = sc.stage;
    auto save = [&]() {
        sc.prefix = static_cast<int>(slot_code(prefix_slot));
        sc.code_width = width;
        sc.max_code = max_code;
        sc.free_next = free_next;
        sc.bit_buffer = bits;
        sc.bit_count = bit_count;
        sc.staged = staged;
    };
    auto load = [&]() {
        prefix_slot = static_cast<std::uint32_t>(sc.prefix) << kTagBits;
        free_next = sc.free_next;
        bits = sc.bit_buffer;
        bit_count = sc.bit_count;
        staged = sc.staged;
        free_count = sc.free_count;
    };
    // Codes of the current width leave the bit buffer four bytes at a time.
    // The word is stored every time and kept only when complete, so whether
    // a code completes one costs no branch.
    auto put = [&](int code) {
        bits |= std::uint64_t{static_cast<std::uint32_t>(code) & ((1u << width) - 1)} << bit_count;
        bit_count += width;
        const std::uint32_t word = static_cast<std::uint32_t>(bits);
        unsigned char* out = stage + staged;
        out[0] = static_cast<unsigned char>(word);
        out[1] = static_cast<unsigned char>(word >> 8);
        out[2] = static_cast<unsigned char>(word >> 16);
        out[3] = static_cast<unsigned char>(word >> 24);
        const unsigned whole = static_cast<unsigned>(bit_count) >> 5;  // 1 when 32 bits are ready
        staged += whole * 4;
        bits >>= whole * 32;
        bit_count -= static_cast<int>(whole * 32);
        if (staged > kStageLimit) {
            sc.staged = staged;
            flush_stage(sc);
            staged = 0;
        }
    };
    while (p != end) {
        const unsigned c = *p++;
        // Should this byte end the string, the next lookup is of c and the
        // byte after it, whose home slot is known already: it is fetched while
        // this lookup runs, off the path from one lookup to the next.
        if (p != end) prefetch(&t.index[string_home(string_slot(c, c), *p)]);
        const std::uint32_t prefix = slot_code(prefix_slot);
        const std::uint32_t key = prefix << 8 | c;
        std::uint32_t empty;
        const std::uint32_t found = index_find(t, key, string_home(prefix_slot, c), &empty);
        if (found != kEmptySlot) {
            prefix_slot = found;
            continue;
        }
        put(static_cast<int>(prefix));
        // The table is never full here: the table-full step ran after the
        // last string was added.
        const int k = t.free_codes[free_next++];
        t.key[k] = key;
        t.children[k] = 0;
        ++t.children[prefix];
        t.index[empty] = static_cast<std::uint16_t>(string_slot(static_cast<std::uint32_t>(k), c));
        prefix_slot = string_slot(c, c);
        if (free_next == free_count) {
            save();
            p = table_full_step(sc, p, end);
            load();
        } else if (t.free_codes[free_next] > max_code && width < kMaxWidth) {
            put(kControl);
            put(1);
            ++width;
            max_code = (1 << width) - 1;
        }
    }
    save();
    return ZE_OK;
}

ErrorCode shr_size(ShrinkContext& sc, std::uint32_t* size_out) {
    if (sc.prefix != kUnused) put_code(sc, sc.prefix);
    sc.prefix = kUnused;
    if (sc.output_open) end_stream(sc);
    sc.held = false;
    *size_out = sc.byte_count;
    if (!sc.output_open || sc.write_failed) return ZE_TEMP_FILE;
    if (spill_flush(*sc.output) != 0 || spill_error(*sc.output) != 0) return ZE_TEMP_FILE;
    return ZE_OK;
}

ErrorCode shr_p2(ShrinkContext& sc, Stream* out) {
    if (!sc.output_open) return ZE_INTERNAL_LOGIC;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopySize]);
    if (!buffer) return ZE_OUT_OF_MEMORY;
    SpillBuffer& sb = *sc.output;
    spill_rewind(sb);
    for (;;) {
        std::size_t n = spill_read(sb, buffer.get(), 1, kCopySize);
        if (n == 0) break;
        if (stream_write(buffer.get(), 1, n, out) != n) return ZE_TEMP_FILE;
    }
    buffer.reset();
    if (spill_error(sb) != 0) return ZE_TEMP_FILE;
    (void)spill_reset(sb);
    sc.output_open = false;
    return ZE_OK;
}

void shr_clear(ShrinkContext& sc) {
    sc.held = false;
    if (sc.output_open) (void)spill_reset(*sc.output);
    sc.output_open = false;
    sc.prefix = kUnused;
    sc.first = true;
    sc.bit_buffer = 0;
    sc.bit_count = 0;
    sc.staged = 0;
}

}  // namespace tolva
