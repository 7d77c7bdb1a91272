// The signatures of the three archive structures.
// Internal to the archive library; not for other subsystems.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/zip_format.h"

namespace tolva {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;

// The fixed sizes of the three structures are in base/zip_format.h.

}  // namespace tolva
