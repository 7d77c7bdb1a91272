// CRC-32 as archive entries record it, for the coders, the decoders and the
// compressor alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolva {

// crc is the finished CRC of the bytes before (0 to start), the result that
// of all of them.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t length);

// The CRC of two runs of bytes one after the other, from the finished CRC of
// each and the length of the second, so that parts of a file read apart add up.
std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

}  // namespace tolva
