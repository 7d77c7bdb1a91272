// The second pass: the stored trees, then every record coded with them.
#include "bi_writer.h"

namespace tolva {

ImpResult ct_put_trees(const Statistics& stats, CodeTables& tables, Stream* out) {
    const ChosenTrees* chosen = ct_chosen(stats);
    if (chosen == nullptr) return ImpResult::inconsistent;
    const int slots[3] = {chosen->literal_slot, chosen->length_slot, chosen->distance_slot};
    for (int slot : slots) {
        if (slot < 0) continue;
        const unsigned char* rep = nullptr;
        const ImpResult rc = ct_ziprep(tables, slot, &rep);
        if (rc != ImpResult::ok) return rc;
        const std::size_t size = static_cast<std::size_t>(rep[0]) + 2;
        if (stream_write(rep, size, 1, out) != 1) return ImpResult::file_failure;
    }
    return ImpResult::ok;
}

ImpResult ct_put_data(const Statistics& stats, CodeTables& tables, BitWriter& bw, MatchFinder& finder, Stream* out,
                      SpillBuffer& records) {
    const ChosenTrees* chosen = ct_chosen(stats);
    if (chosen == nullptr) return ImpResult::inconsistent;
    const CodeNode* literals = chosen->three_trees ? ct_nodes(tables, chosen->literal_slot) : nullptr;
    const CodeNode* lengths = ct_nodes(tables, chosen->length_slot);
    const CodeNode* distances = ct_nodes(tables, chosen->distance_slot);
    if (lengths == nullptr || distances == nullptr || (chosen->three_trees && literals == nullptr))
        return ImpResult::inconsistent;
    const unsigned min_match = chosen->three_trees ? 3 : 2;
    const unsigned b = stats.raw_bits;
    const unsigned mask = (1u << (b + 1)) - 1;

    if (spill_flush(records) != 0) return ImpResult::file_failure;
    spill_rewind(records);
    bi_init(bw, out);

    MatchRecord* buffer = mf_record_buffer(finder);
    if (buffer == nullptr) return ImpResult::no_memory;
    // The pending bits stay in locals while the records are coded. A record
    // adds at most 40 bits to the fewer than 16 left by the one before (raw
    // distance bits, a distance code of up to 8 bits, a length code of up to
    // 16 and 8 more length bits; or two literals of up to 17), so they fit in
    // 64. Whole 16-bit units then go to the byte buffer, which is written out
    // whenever it is full, as bi_put does.
    std::uint64_t bits = bw.bits;
    unsigned count = bw.count;
    const auto put = [&](unsigned value, unsigned n) {
        bits |= static_cast<std::uint64_t>(value) << count;
        count += n;
    };
    for (;;) {
        const std::size_t got = spill_read(records, buffer, sizeof(MatchRecord), kRecordSlots);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            const MatchRecord& r = buffer[i];
            const unsigned length = record_length(r);
            if (length >= min_match) {
                const int distance = r.distance < 0 ? -r.distance : r.distance;
                const unsigned d = static_cast<unsigned>(distance) - 1;
                put((d << 1) & mask, b + 1);
                const CodeNode& far = distances[(d >> b) & 63];
                put(far.code, far.length);
                const unsigned k = length - min_match;
                const CodeNode& run = lengths[k < 63 ? k : 63];
                put(run.code, run.length);
                if (k >= 63) put(k - 63, 8);
            } else if (literals == nullptr) {
                put(r.first * 2u + 1, 9);
            } else {
                // A flag bit, then the literal's code; a length-2 match is two.
                const CodeNode& one = literals[r.first];
                put(1u | static_cast<unsigned>(one.code) << 1, one.length + 1u);
                if (length == 2) {
                    const CodeNode& two = literals[r.second];
                    put(1u | static_cast<unsigned>(two.code) << 1, two.length + 1u);
                }
            }
            while (count >= 16) {
                bw.bytes[bw.used++] = static_cast<unsigned char>(bits);
                bw.bytes[bw.used++] = static_cast<unsigned char>(bits >> 8);
                bits >>= 16;
                count -= 16;
                if (bw.used + 2 > BitWriter::kOutBytes) {
                    const ImpResult rc = bi_write_bytes(bw);
                    if (rc != ImpResult::ok) return rc;
                }
            }
        }
    }
    bw.bits = bits;
    bw.count = count;
    if (spill_error(records) != 0) return ImpResult::file_failure;
    return bi_flush(bw);
}

}  // namespace tolva
