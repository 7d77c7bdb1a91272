// CRC-32 as archive entries record it, for the coders, the decoders and the
// compressor alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolva {

// crc is the finished CRC of the bytes before (0 to start), the result that
// of all of them.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t length);

}  // namespace tolva
