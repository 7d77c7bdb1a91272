// Carrying old entries into the new archive byte for byte.
#include <cstdio>
#include <iterator>

#include "archive/archive.h"
#include "signatures.h"

namespace tolva {

std::uint64_t stored_length(const ArchiveEntry& e) {
    // The local header is not rebuilt: its flags and extra field may differ
    // from the central ones and must survive unchanged.
    return std::uint64_t{kLocalHeaderSize} + e.name_length + e.local_extra_length + e.compressed_size +
           e.descriptor_length;
}

bool follows_in_old_archive(const ArchiveEntry& before, const ArchiveEntry& e) {
    return std::uint64_t{before.local_offset} + stored_length(before) == e.local_offset;
}

ErrorCode copy_entries(EntryList::iterator first, EntryList::iterator last, Stream* old_file, Stream* out,
                       ArchiveEntry** failed) {
    *failed = nullptr;
    if (first == last) return ZE_OK;
    std::int64_t here = stream_tell(out);
    if (here < 0) {
        *failed = &*first;
        return ZE_TEMP_FILE;
    }
    // One range from the first entry's header to the end of the last.
    const std::uint32_t from = first->local_offset;
    std::uint64_t count = 0;
    for (auto it = first; it != last; ++it) count += stored_length(*it);
    std::uint64_t copied = 0;
    ErrorCode rc = copy_range(old_file, from, out, count, &copied);

    // Each entry moves by the same distance; a failure is the entry whose
    // bytes did not all arrive.
    std::uint64_t end = 0;
    for (auto it = first; it != last; ++it) {
        end += stored_length(*it);
        if (rc != ZE_OK && *failed == nullptr && end > copied) *failed = &*it;
        it->local_offset = static_cast<std::uint32_t>(here + (it->local_offset - from));
    }
    if (rc != ZE_OK && *failed == nullptr) *failed = &*std::prev(last);
    return rc;
}

ErrorCode copy_entry(ArchiveEntry& e, Stream* old_file, Stream* out) {
    std::int64_t here = stream_tell(out);
    if (here < 0) return ZE_TEMP_FILE;
    std::uint64_t copied = 0;
    ErrorCode rc = copy_range(old_file, e.local_offset, out, stored_length(e), &copied);
    e.local_offset = static_cast<std::uint32_t>(here);
    return rc;
}

}  // namespace tolva
