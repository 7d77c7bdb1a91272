// CRC-32 by carry-less multiplication, for processors that have it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolva::crc_detail {

// True when this processor can run crc_fold.
bool crc_fold_available();

// Advances a raw (not complemented) CRC-32 register over length bytes;
// length must be at least 64 and a multiple of 16.
std::uint32_t crc_fold(std::uint32_t reg, const unsigned char* data, std::size_t length);

}  // namespace tolva::crc_detail
