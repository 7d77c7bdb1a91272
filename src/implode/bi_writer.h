// Private to the implode coder: the bit writer and the second pass.
#pragma once

#include <cstdint>

#include "ct_stats.h"
#include "ct_tables.h"
#include "dos/dos.h"
#include "imp_codes.h"
#include "mf_match.h"
#include "spill/spill.h"

namespace tolva {

// Bits least significant first, gathered into bytes and written in blocks.
struct BitWriter {
    static constexpr unsigned kOutBytes = 4096;
    Stream* out = nullptr;
    std::uint64_t bits = 0;  // pending bits, the oldest in bit 0
    unsigned count = 0;      // number of pending bits, below 16 between calls
    unsigned used = 0;
    unsigned char bytes[kOutBytes];
};

// Binds the bit writer to `out` (not null) with no bits pending.
void bi_init(BitWriter& bw, Stream* out);

// Writes the gathered bytes out. ok, or file_failure when the output reports an error.
[[nodiscard]] ImpResult bi_write_bytes(BitWriter& bw);

// Appends the n (1..16) low bits of value, least significant first.
// ok, or file_failure when the output reports an error.
[[nodiscard]] inline ImpResult bi_put(BitWriter& bw, unsigned value, unsigned n) {
    bw.bits |= static_cast<std::uint64_t>(value) << bw.count;
    bw.count += n;
    if (bw.count < 16) return ImpResult::ok;
    bw.bytes[bw.used++] = static_cast<unsigned char>(bw.bits);
    bw.bytes[bw.used++] = static_cast<unsigned char>(bw.bits >> 8);
    bw.bits >>= 16;
    bw.count -= 16;
    if (bw.used + 2 > BitWriter::kOutBytes) return bi_write_bytes(bw);
    return ImpResult::ok;
}

// Writes the pending bits, the last byte filled up with 0 bits, and unbinds.
// ok or file_failure.
[[nodiscard]] ImpResult bi_flush(BitWriter& bw);

// The codes of the chosen trees as the second pass applies them to records.
struct RecordCodes {
    const CodeNode* literals = nullptr;  // null with two trees
    const CodeNode* lengths = nullptr;
    const CodeNode* distances = nullptr;
    unsigned min_match = 2;
    unsigned raw_bits = 6;
    unsigned mask = 0;  // the flag bit and the raw distance bits of a match
};

// The codes of the trees ct_choose chose. ok, or inconsistent when there is
// no choice or a table is missing.
[[nodiscard]] ImpResult ct_record_codes(const Statistics& stats, CodeTables& tables, RecordCodes* codes);

// Appends the codes of one record to the pending bits (fewer than 24 before,
// at most 40 added).
inline void ct_code_record(const RecordCodes& c, const MatchRecord& r, std::uint64_t& bits, unsigned& count) {
    const auto put = [&](unsigned value, unsigned n) {
        bits |= static_cast<std::uint64_t>(value) << count;
        count += n;
    };
    const unsigned length = record_length(r);
    if (length >= c.min_match) {
        const int distance = r.distance < 0 ? -r.distance : r.distance;
        const unsigned d = static_cast<unsigned>(distance) - 1;
        put((d << 1) & c.mask, c.raw_bits + 1);
        const CodeNode& far = c.distances[(d >> c.raw_bits) & 63];
        put(far.code, far.length);
        const unsigned k = length - c.min_match;
        const CodeNode& run = c.lengths[k < 63 ? k : 63];
        put(run.code, run.length);
        if (k >= 63) put(k - 63, 8);
    } else if (c.literals == nullptr) {
        put(r.first * 2u + 1, 9);
    } else {
        // A flag bit, then the literal's code; a length-2 match is two.
        const CodeNode& one = c.literals[r.first];
        put(1u | static_cast<unsigned>(one.code) << 1, one.length + 1u);
        if (length == 2) {
            const CodeNode& two = c.literals[r.second];
            put(1u | static_cast<unsigned>(two.code) << 1, two.length + 1u);
        }
    }
}

// Writes the stored forms of the chosen trees: literals (three trees only),
// lengths, distances. ok, file_failure or inconsistent.
[[nodiscard]] ImpResult ct_put_trees(const Statistics& stats, CodeTables& tables, Stream* out);

// Reads the records back from `records`, through the match finder's record
// buffer (idle in the second pass), and writes their codes as one bit
// stream. ok, file_failure or inconsistent.
[[nodiscard]] ImpResult ct_put_data(const Statistics& stats, CodeTables& tables, BitWriter& bw, MatchFinder& finder,
                                    Stream* out, SpillBuffer& records);

}  // namespace tolva
