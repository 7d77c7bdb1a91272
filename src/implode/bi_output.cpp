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

ImpResult ct_record_codes(const Statistics& stats, CodeTables& tables, RecordCodes* codes) {
    const ChosenTrees* chosen = ct_chosen(stats);
    if (chosen == nullptr) return ImpResult::inconsistent;
    RecordCodes& c = *codes;
    c.literals = chosen->three_trees ? ct_nodes(tables, chosen->literal_slot) : nullptr;
    c.lengths = ct_nodes(tables, chosen->length_slot);
    c.distances = ct_nodes(tables, chosen->distance_slot);
    if (c.lengths == nullptr || c.distances == nullptr || (chosen->three_trees && c.literals == nullptr))
        return ImpResult::inconsistent;
    c.min_match = chosen->three_trees ? 3 : 2;
    c.raw_bits = stats.raw_bits;
    c.mask = (1u << (c.raw_bits + 1)) - 1;
    return ImpResult::ok;
}

ImpResult ct_put_data(const Statistics& stats, CodeTables& tables, BitWriter& bw, MatchFinder& finder, Stream* out,
                      SpillBuffer& records) {
    RecordCodes codes;
    ImpResult rc = ct_record_codes(stats, tables, &codes);
    if (rc != ImpResult::ok) return rc;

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
    for (;;) {
        const std::size_t got = spill_read(records, buffer, sizeof(MatchRecord), kRecordSlots);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            ct_code_record(codes, buffer[i], bits, count);
            while (count >= 16) {
                bw.bytes[bw.used++] = static_cast<unsigned char>(bits);
                bw.bytes[bw.used++] = static_cast<unsigned char>(bits >> 8);
                bits >>= 16;
                count -= 16;
                if (bw.used + 2 > BitWriter::kOutBytes) {
                    rc = bi_write_bytes(bw);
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
