// Numbers fixed by the archive format, shared by the coders, the header
// writers and the update run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolva {

// Compression methods of an entry.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodShrunk = 1;
inline constexpr std::uint16_t kMethodImploded = 6;

// The versions this program records in the entries it writes: made by 1.1,
// needed to extract 1.0.
inline constexpr std::uint16_t kVersionMadeBy = 11;
inline constexpr std::uint16_t kVersionNeeded = 10;

// General purpose flag bits of an imploded entry.
inline constexpr std::uint8_t kImplodeFlagLargeWindow = 2;  // 8 KiB window (else 4 KiB)
inline constexpr std::uint8_t kImplodeFlagThreeTrees = 4;   // literals coded by a tree

// General purpose flag bits that other tools set in entries they write.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;  // CRC and sizes follow the data
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;         // the name is UTF-8, not code page 437

// Fixed parts of the three archive structures, signatures included.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;

// Offsets and sizes are 32 bits: nothing of an archive may end past this.
inline constexpr std::uint64_t kArchiveLimit = 0xFFFFFFFFu;

}  // namespace tolva
