// The signatures and fixed sizes of the three archive structures.
// Internal to the archive library; not for other subsystems.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolva {

inline constexpr std::uint32_t local_header_signature = 0x04034B50;
inline constexpr std::uint32_t central_header_signature = 0x02014B50;
inline constexpr std::uint32_t end_record_signature = 0x06054B50;

inline constexpr std::size_t local_header_size = 30;   // signature included
inline constexpr std::size_t central_header_size = 46;
inline constexpr std::size_t end_record_size = 22;

}  // namespace tolva
