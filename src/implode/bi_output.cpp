// The second pass: the stored trees, then every record coded with them.
#include "bi_writer.h"

namespace tolva {
namespace {

inline ImpResult put_code(BitWriter& bw, const CodeNode& node) { return bi_put(bw, node.code, node.length); }

}  // namespace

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
    ImpResult rc = ImpResult::ok;
    for (;;) {
        const std::size_t got = spill_read(records, buffer, sizeof(MatchRecord), kRecordSlots);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            const MatchRecord& r = buffer[i];
            const unsigned length = record_length(r);
            if (length >= min_match) {
                const int distance = r.distance < 0 ? -r.distance : r.distance;
                const unsigned d = static_cast<unsigned>(distance) - 1;
                if ((rc = bi_put(bw, (d << 1) & mask, b + 1)) != ImpResult::ok) return rc;
                if ((rc = put_code(bw, distances[(d >> b) & 63])) != ImpResult::ok) return rc;
                const unsigned k = length - min_match;
                if (k >= 63) {
                    if ((rc = put_code(bw, lengths[63])) != ImpResult::ok) return rc;
                    if ((rc = bi_put(bw, k - 63, 8)) != ImpResult::ok) return rc;
                } else if ((rc = put_code(bw, lengths[k])) != ImpResult::ok) {
                    return rc;
                }
            } else if (literals == nullptr) {
                if ((rc = bi_put(bw, r.first * 2u + 1, 9)) != ImpResult::ok) return rc;
            } else {
                if ((rc = bi_put(bw, 1, 1)) != ImpResult::ok) return rc;
                if ((rc = put_code(bw, literals[r.first])) != ImpResult::ok) return rc;
                if (length == 2) {
                    if ((rc = bi_put(bw, 1, 1)) != ImpResult::ok) return rc;
                    if ((rc = put_code(bw, literals[r.second])) != ImpResult::ok) return rc;
                }
            }
        }
    }
    if (spill_error(records) != 0) return ImpResult::file_failure;
    return bi_flush(bw);
}

}  // namespace tolva
