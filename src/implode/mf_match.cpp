// The LZ77 match finder: the first pass of the implode coder.
//
// Design note.
//
// The input lives in a ring of 12288 positions. Position p is stored at
// ring[p]; the first 320 positions are stored twice, again at 12288..12607
// (the mirror), so the 320 bytes that follow any position can be read
// without wrapping. A run starts with 320 zero bytes at positions 0..319 and
// the data from position 320, so data that begin with zeros find matches
// reaching up to 320 bytes before the first data byte.
//
// The current position `cur` trails the write position by 320: when a
// position is processed its 320 bytes of look-ahead are present. Each
// processed position is hashed (the rolling hash of its next 3 bytes for
// text, 2 for binaries) and pushed onto the front of its hash chain. Chains
// live in one link array: entries 0..12287 hold the next older position of
// the same chain, entries 12289.. the 16384 chain heads, and entry 12288
// (the nil position) is a dummy that absorbs stores meant for nil. The
// back-link array records, for each position, which link entry holds it, so
// the position that falls out of the window (window size - 320 behind `cur`)
// leaves its chain with one store, without walking it.
//
// At each decision position the chain is walked newest first, at most
// `chain_limit` candidates, and the longest match wins (the nearer on ties).
// A candidate is compared in full only when its two bytes at the current
// best length, and its first two bytes, agree with the current string, which
// rejects most candidates with two loads.
//
// Walking a chain is one dependent load per candidate, and binaries, whose
// 2-byte hash makes long chains, spend most of their time there. For them a
// skip array holds, for each position, the link of its link, so a chain is
// walked two candidates at a time along two independent paths (the odd and
// the even candidates), still in chain order. Inserting a position takes its
// skip from its successor's link; retiring a position clears the skip of the
// position two newer, found through two back-links. Text chains are short
// enough that keeping the skips costs what the walk gains, so text runs
// have none.
//
// Positions between two decisions (those inside a recorded match, or none
// after a literal) only enter their chains; they go through a loop of their
// own, which keeps its state in registers. Matches up to the lazy threshold
// are held back for one position: if the next position offers a longer
// match, the held one becomes a literal. A match at distance 1 is never
// recorded; it becomes a literal and a match one shorter at distance 2.
//
// When the input ends, the last 320 positions are processed with the
// maximum match length lowered by one per position, so that no match runs
// past the data even though the ring beyond them holds stale bytes. Those
// stale bytes (of this file or of files imploded earlier in the process) can
// still decide which candidate wins there; the ring therefore keeps its
// contents across runs and each run clears only positions 0..319.
//
// A run starts with every chain head and back-link nil. A run that never
// wrapped the ring touched only the positions below its last one, and the
// newest position of every chain it left non-empty holds that chain's head
// in its back-link; so the next run clears just those entries instead of all
// 28673, which is most of the set-up cost for a small file.
#include "mf_match.h"

#include <bit>
#include <cstring>
#include <new>

namespace tolva {

void ImplodeHistory::start_file() {
    std::memset(ring_, 0, kLookahead);
    write_pos_ = kLookahead;
}

void ImplodeHistory::feed_block(const unsigned char* data, unsigned length) {
    unsigned first = length;
    if (write_pos_ + first > kBytes) first = kBytes - write_pos_;
    std::memcpy(ring_ + write_pos_, data, first);
    if (first < length) std::memcpy(ring_ + kLookahead, data + first, length - first);
    write_pos_ += length;
    if (write_pos_ > kRingSize) {
        unsigned mirrored = write_pos_ - kRingSize;
        if (mirrored > kLookahead) mirrored = kLookahead;
        std::memcpy(ring_, ring_ + kRingSize, mirrored);
    }
    if (write_pos_ >= kBytes) write_pos_ -= kRingSize;
}

void ImplodeHistory::resume_at(std::uint64_t position) {
    // Write positions run from 320 to 12607: ring indices 0..319 are
    // written through their mirror.
    write_pos_ = static_cast<unsigned>(position % kRingSize);
    if (write_pos_ < kLookahead) write_pos_ += kRingSize;
}

void ImplodeHistory::feed(const unsigned char* data, std::size_t length) {
    constexpr std::size_t kPart = 4096;
    while (length != 0) {
        const std::size_t part = length < kPart ? length : kPart;
        feed_block(data, static_cast<unsigned>(part));
        data += part;
        length -= part;
    }
}

bool ImplodeHistory::same_ring(const ImplodeHistory& other) const {
    return std::memcmp(ring_, other.ring_, sizeof ring_) == 0;
}

namespace {

constexpr unsigned kRingSize = ImplodeHistory::kRingSize;
constexpr unsigned kLookahead = ImplodeHistory::kLookahead;  // also the greatest match length
constexpr std::uint16_t kNil = kRingSize;
constexpr unsigned kHeads = 16384;
constexpr unsigned kHeadBase = kRingSize + 1;            // link index of chain head 0
constexpr unsigned kLinkEntries = kHeadBase + kHeads;    // 28673
constexpr unsigned kBackEntries = kRingSize + 1;         // 12289, the last a dummy
constexpr unsigned kBlockLimit = 4096;

// Per level: matches up to `lazy` bytes are held back for one position; at
// most `chain` candidates are examined per decision (a quarter for binaries).
struct LevelParams {
    std::uint16_t lazy;
    std::uint16_t chain;
};
constexpr LevelParams kLevels[10] = {
    // lazy  chain      level
    {2, 40},        // 0
    {4, 80},        // 1
    {5, 160},       // 2
    {20, 160},      // 3
    {20, 240},      // 4
    {20, 320},      // 5 (default)
    {20, 480},      // 6
    {20, 640},      // 7
    {288, 640},     // 8
    {288, 960},     // 9
};

bool allocate_shared(MatchFinder& mf) {
    if (!mf.link) mf.link.reset(new (std::nothrow) std::uint16_t[kLinkEntries]);
    if (!mf.back) mf.back.reset(new (std::nothrow) std::uint16_t[kBackEntries]);
    if (!mf.skip) mf.skip.reset(new (std::nothrow) std::uint16_t[kBackEntries]);
    if (!mf.records) mf.records.reset(new (std::nothrow) MatchRecord[kRecordSlots]);
    return mf.link && mf.back && mf.skip && mf.records;
}

inline unsigned load16(const unsigned char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The eight bytes at p as a little-endian number on any machine; compilers
// make this one load where the machine is little-endian.
inline std::uint64_t load_le64(const unsigned char* p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24 |
           std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 | std::uint64_t{p[6]} << 48 |
           std::uint64_t{p[7]} << 56;
}

// The number of leading bytes, at most 320, in which a and b agree. In
// little-endian order the first byte that differs holds the lowest set bit.
inline unsigned common_length(const unsigned char* a, const unsigned char* b) {
    for (unsigned i = 0; i < kLookahead; i += 8) {
        const std::uint64_t diff = load_le64(a + i) ^ load_le64(b + i);
        if (diff != 0) return i + (static_cast<unsigned>(std::countr_zero(diff)) >> 3);
    }
    return kLookahead;
}

// Binary test on the first block: more than 100 of its first 499 bytes below
// 7 or above 127. Blocks shorter than 500 bytes always count as text.
void set_hash_length(MatchFinder& mf, unsigned hash_len) {
    mf.hash_len = hash_len;
    if (hash_len == 2) mf.chain_limit /= 4;
    mf.hash_shift = (mf.hash_len + 13) / mf.hash_len;
}

void classify(MatchFinder& mf, const unsigned char* data, unsigned length) {
    set_hash_length(mf, mf_hash_length(data, length));
}

// Walks the chain from candidate p. Gives the best position and its length,
// or length 0 when nothing beats the match held back. With kPairs the
// candidates go two at a time along the skip links.
template <bool kPairs>
inline unsigned search(const MatchFinder& mf, unsigned cur, unsigned p, unsigned* best_pos) {
    const unsigned char* ring = mf.history.bytes();
    const std::uint16_t* link = mf.link.get();
    const unsigned char* here = ring + cur;
    unsigned best = mf.pending;
    unsigned found = kNil;
    unsigned budget = mf.chain_limit;
    const unsigned start = load16(here);
    unsigned end = load16(here + best - 1);
    // Compares candidate c; true when no later candidate can beat it.
    auto final_candidate = [&](unsigned c) {
        const unsigned char* there = ring + c;
        if (load16(there + best - 1) != end || load16(there) != start) return false;
        const unsigned length = common_length(there, here);
        if (length <= best) return false;
        best = length;
        found = c;
        if (length > mf.max_match || length >= kLookahead) return true;
        end = load16(here + best - 1);
        return false;
    };
    if constexpr (kPairs) {
        const std::uint16_t* skip = mf.skip.get();
        unsigned q = link[p];
        for (;;) {
            if (final_candidate(p) || --budget == 0 || q == kNil) break;
            if (final_candidate(q) || --budget == 0) break;
            const unsigned next_p = skip[p];  // link[q]
            const unsigned next_q = skip[q];  // its link, read only when it is not nil
            if (next_p == kNil) break;
            p = next_p;
            q = next_q;
        }
    } else {
        for (;;) {
            if (final_candidate(p) || --budget == 0) break;
            p = link[p];
            if (p == kNil) break;
        }
    }
    *best_pos = found;
    return best > mf.pending ? best : 0;
}

// Takes the next record slot, spilling the full buffer first when needed.
inline ImpResult next_slot(MatchFinder& mf) {
    if (++mf.slot == kRecordSlots) {
        // The buffer starts over even when the write fails or throws (no
        // memory for the overflow file): the run is lost then, but the
        // run-out that clearing performs must never write past it.
        mf.slot = 0;
        if (mf.piece != nullptr) {
            mf.taken += kRecordSlots;
            return mf.piece->take(mf.records.get(), kRecordSlots);
        }
        const bool written =
            spill_write(*mf.store, mf.records.get(), sizeof(MatchRecord), kRecordSlots) == kRecordSlots;
        if (!written) return ImpResult::file_failure;
    }
    return ImpResult::ok;
}

ImpResult decide_nearest(MatchFinder& mf, unsigned cur, unsigned pos, unsigned len);

// The literal-or-match decision at position cur; inlined into the loop that
// makes it, the rare case of distance 1 apart.
[[gnu::always_inline]] inline ImpResult decide(MatchFinder& mf, unsigned cur, unsigned pos, unsigned len) {
    const unsigned char* const ring = mf.history.bytes();
    const unsigned pending = mf.pending;
    if (len > mf.max_match) len = mf.max_match;
    unsigned distance = 0;
    if (len >= 2) {
        distance = (cur + kRingSize - pos) % kRingSize;
        if (distance == 1) {
            if (pending < 2) return decide_nearest(mf, cur, pos, len);
            len = 1;
        }
    }
    if (pending >= 2) {
        MatchRecord& held = mf.records[static_cast<std::size_t>(mf.slot)];
        mf.pending = 1;
        if (pending >= len) {
            if (pending == 2) {
                held.distance = static_cast<std::int16_t>(-held.distance);
                held.second = ring[cur];
            } else {
                held.first = static_cast<std::uint8_t>(pending & 0xFF);
                held.second = static_cast<std::uint8_t>(pending >> 8);
            }
            mf.next_decision = cur + pending - 1;
            ct_count(*mf.stats, held);
            return ImpResult::ok;
        }
        held.distance = 0;  // its byte was stored when it was held back
        ct_count(*mf.stats, held);
    }
    const ImpResult rc = next_slot(mf);
    if (rc != ImpResult::ok) return rc;
    MatchRecord& rec = mf.records[static_cast<std::size_t>(mf.slot)];
    if (len >= 2) {
        rec.distance = static_cast<std::int16_t>(distance);
        if (len <= mf.lazy) {
            rec.first = ring[cur];
            mf.pending = len;
            mf.next_decision = cur + 1;
            return ImpResult::ok;
        }
        rec.first = static_cast<std::uint8_t>(len & 0xFF);
        rec.second = static_cast<std::uint8_t>(len >> 8);
        mf.next_decision = cur + len;
        ct_count(*mf.stats, rec);
        return ImpResult::ok;
    }
    rec.distance = 0;
    rec.first = ring[cur];
    mf.next_decision = cur + 1;
    ct_count(*mf.stats, rec);
    return ImpResult::ok;
}

// A match at distance 1 with none held back: a literal at cur, then the
// match one shorter from the next position, at distance 2. cur + 1 may be
// 12288, the mirror of position 0; the wrap happens only when cur advances.
[[gnu::cold, gnu::noinline]] ImpResult decide_nearest(MatchFinder& mf, unsigned cur, unsigned pos, unsigned len) {
    const ImpResult rc = decide(mf, cur, pos, 1);
    if (rc != ImpResult::ok) return rc;
    mf.next_decision = cur + 1;
    return decide(mf, cur + 1, pos, len - 1);
}

// Processes count positions: hash, insert, decide when due, retire the
// position leaving the window, advance. The hash length is fixed for a run,
// and with it whether the skips are kept. A watching run shows each decision
// to the piece's hooks first.
template <unsigned kHashLen, bool kWatch>
ImpResult advance_with(MatchFinder& mf, unsigned count) {
    constexpr unsigned kShift = (kHashLen + 13) / kHashLen;
    constexpr unsigned kTail = kHashLen - 1;
    constexpr bool kSkips = kHashLen == 2;
    std::uint16_t* const link = mf.link.get();
    std::uint16_t* const back = mf.back.get();
    std::uint16_t* const skip = mf.skip.get();
    const unsigned char* const ring = mf.history.bytes();
    const unsigned retire_offset = kRingSize + kLookahead - mf.window;
    unsigned hash = mf.hash;
    unsigned cur = mf.cur;
    // Pushes position `at` onto the front of its chain; gives the old head.
    auto insert = [&](unsigned at) {
        hash = ((hash << kShift) ^ ring[at + kTail]) & (kHeads - 1);
        const unsigned head = kHeadBase + hash;
        const unsigned old = link[head];
        link[head] = static_cast<std::uint16_t>(at);
        back[at] = static_cast<std::uint16_t>(head);
        link[at] = static_cast<std::uint16_t>(old);
        back[old] = static_cast<std::uint16_t>(at);
        if constexpr (kSkips) skip[at] = link[old];  // link[kNil] is always nil
        return old;
    };
    // The position that falls out of the window as `at` is processed leaves
    // its chain, where it is the oldest.
    auto retire = [&](unsigned at) {
        unsigned retired = at + retire_offset;
        if (retired >= kRingSize) retired -= kRingSize;
        const unsigned holder = back[retired];
        link[holder] = kNil;
        if constexpr (kSkips) {
            // The position two newer skipped to the retired one. A holder
            // that is a chain head or nil has no position before it.
            const unsigned newer = back[holder < kRingSize ? holder : kNil];
            skip[holder < kRingSize && newer < kRingSize ? newer : kNil] = kNil;
        }
    };
    ImpResult rc = ImpResult::ok;
    while (count != 0) {
        if (cur == mf.next_decision) {
            if constexpr (kWatch) {
                const std::uint64_t complete = mf.taken + static_cast<std::uint64_t>(mf.slot + 1);
                if (mf.piece->decision(mf.lap_base + cur, mf.pending, complete)) {
                    mf.stopped = true;
                    break;
                }
            }
            const unsigned old = insert(cur);
            unsigned pos = kNil;
            unsigned len = 0;
            if (old != kNil) len = search<kSkips>(mf, cur, old, &pos);
            rc = decide(mf, cur, pos, len);
            if (rc != ImpResult::ok) break;
            retire(cur);
            ++cur;
            --count;
        } else {
            // The next decision never lies behind cur; the run also stops
            // where cur wraps.
            unsigned run = mf.next_decision - cur;
            if (run > count) run = count;
            if (run > kRingSize - cur) run = kRingSize - cur;
            count -= run;
            for (const unsigned stop = cur + run; cur != stop; ++cur) {
                insert(cur);
                retire(cur);
            }
        }
        if (cur == kRingSize) {
            cur = 0;
            mf.next_decision -= kRingSize;
            mf.lap_base += kRingSize;
            mf.touched_all = true;
        }
    }
    mf.hash = hash;
    mf.cur = cur;
    if (cur > mf.touched_end) mf.touched_end = cur;
    // A run stopped by an error has inserted cur too: clear everything next time.
    if (rc != ImpResult::ok) mf.touched_all = true;
    return rc;
}

ImpResult advance(MatchFinder& mf, unsigned count) {
    return mf.hash_len == 2 ? advance_with<2, false>(mf, count) : advance_with<3, false>(mf, count);
}

ImpResult advance_watching(MatchFinder& mf, unsigned count) {
    return mf.hash_len == 2 ? advance_with<2, true>(mf, count) : advance_with<3, true>(mf, count);
}

// Copies one block (at most 4096 bytes) into the ring and processes it.
ImpResult feed_block(MatchFinder& mf, const unsigned char* data, unsigned length) {
    mf.history.feed_block(data, length);
    return advance(mf, length);
}

// Empties every chain: all heads and back-links nil.
void clear_chains(MatchFinder& mf) {
    std::uint16_t* link = mf.link.get();
    std::uint16_t* back = mf.back.get();
    if (mf.touched_all) {
        for (unsigned i = kNil; i < kLinkEntries; ++i) link[i] = kNil;  // the dummy too
        for (unsigned i = 0; i < kBackEntries; ++i) back[i] = kNil;
    } else {
        for (unsigned p = 0; p < mf.touched_end; ++p) {
            if (back[p] >= kHeadBase) link[back[p]] = kNil;
            back[p] = kNil;
        }
        back[kNil] = kNil;
    }
    mf.touched_all = false;
    mf.touched_end = 0;
}

}  // namespace

unsigned mf_hash_length(const unsigned char* data, unsigned length) {
    bool binary = false;
    if (length >= 500) {
        unsigned odd = 0;
        for (unsigned i = 0; i < 499; ++i) odd += (data[i] <= 6 || data[i] >= 128) ? 1 : 0;
        binary = odd > 100;
    }
    return binary ? 2 : 3;
}

ImpResult mf_init(MatchFinder& mf, unsigned window_size, unsigned max_match, int level, SpillBuffer* records,
                  Statistics* stats) {
    if (max_match > kLookahead) max_match = kLookahead;
    if (window_size > 8192 || window_size < 2 * max_match || !std::has_single_bit(window_size) || level < 0 ||
        level > 9)
        return ImpResult::bad_parameter;
    if (!allocate_shared(mf)) {
        // Nothing of this file was seen: finishing must neither advance
        // through arrays that are missing nor write out records of before.
        mf.hash_len = 0;
        mf.max_match = 0;
        mf.slot = -1;
        return ImpResult::no_memory;
    }
    clear_chains(mf);
    mf.store = records;
    mf.stats = stats;
    mf.window = window_size;
    mf.hash = 0;
    mf.history.start_file();
    mf.hash_len = 0;
    mf.hash_shift = 0;
    mf.lazy = kLevels[level].lazy;
    mf.chain_limit = kLevels[level].chain;
    mf.cur = 0;
    mf.max_match = kLookahead;
    mf.next_decision = kLookahead;
    mf.slot = -1;
    mf.pending = 1;
    mf.piece = nullptr;
    mf.lap_base = 0;
    mf.taken = 0;
    mf.prime = 0;
    mf.stopped = false;
    return ImpResult::ok;
}

ImpResult mf_init_piece(MatchFinder& mf, unsigned window_size, int level, unsigned hash_len,
                        std::uint64_t rebuild_from, std::uint64_t first_decision, PieceHooks* hooks,
                        Statistics* stats) {
    if (hooks == nullptr || first_decision < rebuild_from || (hash_len != 2 && hash_len != 3) ||
        (rebuild_from != 0 && rebuild_from < kLookahead))
        return ImpResult::bad_parameter;
    const ImpResult rc = mf_init(mf, window_size, kLookahead, level, nullptr, stats);
    if (rc != ImpResult::ok) return rc;
    // Positions anywhere in the ring will be touched.
    mf.touched_all = true;
    mf.piece = hooks;
    set_hash_length(mf, hash_len);
    mf.cur = static_cast<unsigned>(rebuild_from % kRingSize);
    mf.lap_base = rebuild_from - mf.cur;
    mf.next_decision = mf.cur + static_cast<unsigned>(first_decision - rebuild_from);
    if (rebuild_from != 0) {
        // Within the file: the first 320 bytes fed are the look-ahead of the
        // first position rebuilt.
        mf.history.resume_at(rebuild_from);
        mf.prime = kLookahead;
    }
    return ImpResult::ok;
}

ImpResult mf_feed_piece(MatchFinder& mf, const unsigned char* data, unsigned length, bool watch) {
    if (mf.piece == nullptr) return ImpResult::inconsistent;
    while (length != 0 && !mf.stopped) {
        const unsigned part = length < kBlockLimit ? length : kBlockLimit;
        mf.history.feed_block(data, part);
        unsigned count = part;
        if (mf.prime != 0) {
            const unsigned stored = mf.prime < count ? mf.prime : count;
            mf.prime -= stored;
            count -= stored;
        }
        const ImpResult rc = watch ? advance_watching(mf, count) : advance(mf, count);
        if (rc != ImpResult::ok) return rc;
        data += part;
        length -= part;
    }
    return ImpResult::ok;
}

ImpResult mf_feed(MatchFinder& mf, const unsigned char* data, unsigned length) {
    if (length == 0) return ImpResult::ok;
    if (mf.store == nullptr) return ImpResult::inconsistent;
    if (mf.hash_len == 0) classify(mf, data, length);
    while (length != 0) {
        unsigned part = length < kBlockLimit ? length : kBlockLimit;
        const ImpResult rc = feed_block(mf, data, part);
        if (rc != ImpResult::ok) return rc;
        data += part;
        length -= part;
    }
    return ImpResult::ok;
}

ImpResult mf_finish(MatchFinder& mf) {
    if (mf.hash_len == 0 || mf.stopped) mf.max_match = 0;
    while (mf.max_match > 0) {
        const ImpResult rc = advance(mf, 1);
        if (rc != ImpResult::ok) return rc;
        --mf.max_match;
    }
    if (mf.slot >= 0) {
        std::size_t used = static_cast<std::size_t>(mf.slot) + 1;
        mf.slot = -1;
        if (mf.piece != nullptr) {
            mf.taken += used;
            return mf.piece->take(mf.records.get(), used);
        }
        if (mf.store == nullptr || spill_write(*mf.store, mf.records.get(), sizeof(MatchRecord), used) != used)
            return ImpResult::file_failure;
    }
    return ImpResult::ok;
}

void mf_abandon(MatchFinder& mf) {
    mf.max_match = 0;
    mf.slot = -1;
}

void mf_detach(MatchFinder& mf) { mf.store = nullptr; }

MatchRecord* mf_record_buffer(MatchFinder& mf) {
    if (!mf.records) mf.records.reset(new (std::nothrow) MatchRecord[kRecordSlots]);
    return mf.records.get();
}

}  // namespace tolva
