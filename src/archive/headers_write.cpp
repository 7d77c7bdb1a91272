// Writers of the local header, the central header and the end record.
//
// Each fixed part is assembled in a small buffer and written with one checked
// block write; the variable parts (name, extra field, comment) follow, each
// with one block write of its exact length, and a zero-length part is not
// written at all. The first short write ends the operation with ZE_TEMP_FILE.
#include <cstddef>

#include "archive/archive.h"
#include "byte_order.h"
#include "signatures.h"

namespace tolva {

namespace {

using byte_order::put16;
using byte_order::put32;

// Writes length bytes of data; nothing when length is 0.
[[nodiscard]] ErrorCode put_block(const void* data, std::size_t length, Stream* out) {
    if (length == 0) return ZE_OK;
    return stream_write(data, 1, length, out) == length ? ZE_OK : ZE_TEMP_FILE;
}

// The record's lengths must not promise more bytes than its buffers hold.
bool lengths_fit(const ArchiveEntry& e, bool central) {
    if (e.name.size() < e.name_length) return false;
    const EntryParts& parts = e.parts();
    if (!central) return parts.local_extra.size() >= e.local_extra_length;
    return parts.central_extra.size() >= e.central_extra_length && parts.comment.size() >= e.comment_length;
}

}  // namespace

ErrorCode put_local_header(const ArchiveEntry& e, Stream* out) {
    if (!lengths_fit(e, false)) return ZE_INTERNAL_LOGIC;
    unsigned char fixed[kLocalHeaderSize];
    unsigned char* p = put32(fixed, kLocalHeaderSignature);
    p = put16(p, e.version_needed);
    p = put16(p, e.local_flags);
    p = put16(p, e.method);
    p = put32(p, e.mod_time);  // time in the low half comes first
    p = put32(p, e.crc);
    p = put32(p, e.compressed_size);
    p = put32(p, e.uncompressed_size);
    p = put16(p, e.name_length);
    put16(p, e.local_extra_length);

    if (ErrorCode rc = put_block(fixed, sizeof fixed, out)) return rc;
    if (ErrorCode rc = put_block(e.name.data(), e.name_length, out)) return rc;
    return put_block(e.parts().local_extra.data(), e.local_extra_length, out);
}

ErrorCode put_central_header(const ArchiveEntry& e, Stream* out) {
    if (!lengths_fit(e, true)) return ZE_INTERNAL_LOGIC;
    unsigned char fixed[kCentralHeaderSize];
    unsigned char* p = put32(fixed, kCentralHeaderSignature);
    p = put16(p, e.version_made_by);
    p = put16(p, e.version_needed);
    p = put16(p, e.flags);
    p = put16(p, e.method);
    p = put32(p, e.mod_time);
    p = put32(p, e.crc);
    p = put32(p, e.compressed_size);
    p = put32(p, e.uncompressed_size);
    p = put16(p, e.name_length);
    p = put16(p, e.central_extra_length);
    p = put16(p, e.comment_length);
    p = put16(p, e.disk_start);
    p = put16(p, e.internal_attributes);
    p = put32(p, e.external_attributes);
    put32(p, e.local_offset);

    if (ErrorCode rc = put_block(fixed, sizeof fixed, out)) return rc;
    if (ErrorCode rc = put_block(e.name.data(), e.name_length, out)) return rc;
    if (ErrorCode rc = put_block(e.parts().central_extra.data(), e.central_extra_length, out)) return rc;
    return put_block(e.parts().comment.data(), e.comment_length, out);
}

ErrorCode put_end_record(std::uint16_t count, std::uint32_t cd_size, std::uint32_t cd_offset,
                         std::uint16_t comment_length, const char* comment, Stream* out) {
    if (comment_length != 0 && comment == nullptr) return ZE_INTERNAL_LOGIC;
    unsigned char fixed[kEndRecordSize];
    unsigned char* p = put32(fixed, kEndRecordSignature);
    p = put16(p, 0);      // number of this disk
    p = put16(p, 0);      // disk of the central directory
    p = put16(p, count);  // entries on this disk
    p = put16(p, count);  // entries in total
    p = put32(p, cd_size);
    p = put32(p, cd_offset);
    put16(p, comment_length);

    if (ErrorCode rc = put_block(fixed, sizeof fixed, out)) return rc;
    return put_block(comment, comment_length, out);
}

}  // namespace tolva
