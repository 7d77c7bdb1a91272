// Carrying an old entry into the new archive byte for byte.
#include <cstdio>

#include "archive/archive.h"
#include "signatures.h"

namespace tolva {

ErrorCode copy_entry(ArchiveEntry& e, Stream* old_file, Stream* out) {
    if (stream_seek(old_file, e.local_offset, SEEK_SET) != 0)
        return stream_error(old_file) ? ZE_READ_FAILURE : ZE_UNEXPECTED_EOF;
    std::int64_t here = stream_tell(out);
    if (here < 0) return ZE_TEMP_FILE;
    e.local_offset = static_cast<std::uint32_t>(here);

    // The local header is not rebuilt: its flags and extra field may differ
    // from the central ones and must survive unchanged.
    std::uint32_t count = static_cast<std::uint32_t>(kLocalHeaderSize) + e.name_length + e.local_extra_length +
                          e.compressed_size + e.descriptor_length;
    return copy_bytes(old_file, out, count);
}

}  // namespace tolva
