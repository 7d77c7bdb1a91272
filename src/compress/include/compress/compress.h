// Compressing one file into one archive entry, and the helpers around it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive.h"
#include "base/error_code.h"
#include "dos/dos.h"

namespace tolva {

// Examines, reads and compresses the entry's external_name, fills the entry
// and writes its local header and data at out's position. ZE_FILE_NOT_FOUND
// (nothing written, entry unchanged) when the file cannot be examined or
// opened; ZE_ENTRY_TOO_BIG, before anything is written, when the entry would
// end past the 4 GiB that 32-bit archive offsets can address; any other code
// is fatal to the run. (Files of 2 GiB or more are refused by the caller,
// which sees their negative size from file_info first.)
[[nodiscard]] ErrorCode compress_file(ArchiveEntry& entry, Stream* out);

// Savings in percent, rounded; negative when c exceeds u.
std::int16_t percent_saved(std::uint32_t u, std::uint32_t c);

// 1 when the name ends with one of the ':' or ';' separated suffixes.
int suffix_match(const char* name, const char* list);

// CRC-32 as entries record it: crc is the finished CRC of the bytes before
// (0 to start), the result that of all of them.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t length);

// Clears whichever coder holds resources (the error exit's step), resetting
// shrink_active and implode_active.
void clear_active_coders();

}  // namespace tolva
