// Internal to the compress subsystem: the steps that compressing a file in
// one call and writing a file prepared ahead of its turn have in common.
#pragma once

#include <cstdint>

#include "archive/archive.h"
#include "base/error_code.h"
#include "dos/dos.h"

namespace tolva::compress_detail {

// Where the entry goes, or ZE_ENTRY_TOO_BIG when it would end past 4 GiB;
// ZE_WRITE_FAILURE when the position cannot be had.
ErrorCode entry_offset(const ArchiveEntry& entry, std::uint32_t data_size, Stream* out, std::int64_t* offset);

// Everything of the entry but its CRC, which the caller sets.
void describe_entry(ArchiveEntry& entry, std::uint16_t method, std::uint8_t flag_byte, std::uint32_t compressed_size,
                    std::uint32_t count, DosDateTime mod_time, std::uint32_t attributes, std::int64_t offset);

}  // namespace tolva::compress_detail
