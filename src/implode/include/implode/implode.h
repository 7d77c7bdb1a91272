// The implode coder (method 6): two passes, exact size known before output.
//
// Calling order for one file: imp_setup; imp_p1 per block (at most 4096
// bytes); imp_size; then imp_p2 followed by imp_clear, or imp_clear alone.
// A call in the wrong state prints its message and returns ZE_INTERNAL_LOGIC.
#pragma once

#include <cstdint>

#include "base/error_code.h"
#include "dos/dos.h"

namespace tolva {

[[nodiscard]] ErrorCode imp_setup(std::int32_t size, int level);
[[nodiscard]] ErrorCode imp_p1(const unsigned char* data, int length);
[[nodiscard]] ErrorCode imp_size(std::uint32_t* size_out, std::uint8_t* flags_out);
[[nodiscard]] ErrorCode imp_p2(Stream* out);
ErrorCode imp_clear();

}  // namespace tolva
