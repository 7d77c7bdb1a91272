// The second pass: the stored trees, then every record coded with them.
#include <cstdio>

#include "bi_writer.h"
#include "ct_stats.h"
#include "ct_tables.h"
#include "imp_codes.h"
#include "mf_match.h"

namespace tolva {
namespace {

inline int put_code(const CodeNode& node) { return bi_put(node.code, node.length); }

}  // namespace

int ct_put_trees(Stream* out) {
    const ChosenTrees* chosen = ct_chosen();
    if (chosen == nullptr) return imp_inconsistent;
    const int slots[3] = {chosen->literal_slot, chosen->length_slot, chosen->distance_slot};
    for (int slot : slots) {
        if (slot < 0) continue;
        const unsigned char* rep = nullptr;
        int rc = ct_ziprep(slot, &rep);
        if (rc != imp_ok) return rc;
        const std::size_t size = static_cast<std::size_t>(rep[0]) + 2;
        if (stream_write(rep, size, 1, out) != 1) return imp_file_failure;
    }
    return imp_ok;
}

int ct_put_data(Stream* out, SpillBuffer& records) {
    const ChosenTrees* chosen = ct_chosen();
    if (chosen == nullptr) return imp_inconsistent;
    const CodeNode* literals = chosen->three_trees ? ct_nodes(chosen->literal_slot) : nullptr;
    const CodeNode* lengths = ct_nodes(chosen->length_slot);
    const CodeNode* distances = ct_nodes(chosen->distance_slot);
    if (lengths == nullptr || distances == nullptr || (chosen->three_trees && literals == nullptr))
        return imp_inconsistent;
    const unsigned min_match = chosen->three_trees ? 3 : 2;
    const unsigned b = ct_raw_distance_bits();
    const unsigned mask = (1u << (b + 1)) - 1;

    if (spill_flush(records) != 0) return imp_file_failure;
    spill_rewind(records);
    int rc = bi_init(out);
    if (rc != imp_ok) return rc;

    MatchRecord* buffer = mf_record_buffer();
    if (buffer == nullptr) return imp_no_memory;
    for (;;) {
        const std::size_t got = spill_read(records, buffer, sizeof(MatchRecord), kRecordSlots);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            const MatchRecord& r = buffer[i];
            const unsigned length = record_length(r);
            if (length >= min_match) {
                const int distance = r.distance < 0 ? -r.distance : r.distance;
                const unsigned d = static_cast<unsigned>(distance) - 1;
                if ((rc = bi_put((d << 1) & mask, b + 1)) != imp_ok) return rc;
                if ((rc = put_code(distances[(d >> b) & 63])) != imp_ok) return rc;
                const unsigned k = length - min_match;
                if (k >= 63) {
                    if ((rc = put_code(lengths[63])) != imp_ok) return rc;
                    if ((rc = bi_put(k - 63, 8)) != imp_ok) return rc;
                } else if ((rc = put_code(lengths[k])) != imp_ok) {
                    return rc;
                }
            } else if (literals == nullptr) {
                if ((rc = bi_put(r.first * 2u + 1, 9)) != imp_ok) return rc;
            } else {
                if ((rc = bi_put(1, 1)) != imp_ok) return rc;
                if ((rc = put_code(literals[r.first])) != imp_ok) return rc;
                if (length == 2) {
                    if ((rc = bi_put(1, 1)) != imp_ok) return rc;
                    if ((rc = put_code(literals[r.second])) != imp_ok) return rc;
                }
            }
        }
    }
    if (spill_error(records) != 0) return imp_file_failure;
    return bi_flush();
}

}  // namespace tolva
