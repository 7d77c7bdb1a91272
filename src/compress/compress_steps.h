// Internal to the compress subsystem: the steps that compressing a file in
// one call and writing a file prepared ahead of its turn have in common.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive.h"
#include "base/error_code.h"
#include "dos/dos.h"

namespace tolva {
struct CompressParts;
}

namespace tolva::compress_detail {

inline constexpr std::size_t kBlockSize = 4096;  // the coders take the data in blocks of at most this
// The file itself is read in larger pieces, which are handed to the coders
// block by block: the coders see exactly the blocks they would see from
// 4096-byte reads, and a large file costs far fewer system calls. 128 KiB
// copies fastest when stored: smaller pieces pay more calls, larger ones no
// longer stay in the processor's cache while the kernel copies them.
inline constexpr std::size_t kReadSize = 32 * kBlockSize;

// The context's read buffer of kReadSize bytes, made on first use; null
// when there is no memory for it.
unsigned char* read_buffer(CompressParts& parts);

// Whether progress lines show the coders' sizes (-v without -q).
bool show_sizes();

// Where the entry goes, or ZE_ENTRY_TOO_BIG when it would end past 4 GiB;
// ZE_WRITE_FAILURE when the position cannot be had.
ErrorCode entry_offset(const ArchiveEntry& entry, std::uint32_t data_size, Stream* out, std::int64_t* offset);

// Everything of the entry but its CRC, which the caller sets.
void describe_entry(ArchiveEntry& entry, std::uint16_t method, std::uint8_t flag_byte, std::uint32_t compressed_size,
                    std::uint32_t count, DosDateTime mod_time, std::uint32_t attributes, std::int64_t offset);

}  // namespace tolva::compress_detail
