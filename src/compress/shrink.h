// The shrink coder (method 1): LZW with 9- to 13-bit codes and partial clearing.
//
// Internal to the compress subsystem. Calling order for one file: shr_setup;
// shr_p1 per block; shr_size; then shr_p2 followed by shr_clear, or shr_clear
// alone. One coder exists per process (one file is compressed at a time).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error_code.h"
#include "dos/dos.h"

namespace tolva {

// Allocates the code table and the output SpillBuffer (letter S). 0, or
// ZE_OUT_OF_MEMORY; what was allocated is then released by shr_clear.
[[nodiscard]] ErrorCode shr_setup();

// Codes one block of input; always 0 (an output failure is reported by shr_size).
[[nodiscard]] ErrorCode shr_p1(const unsigned char* data, std::size_t length);

// Ends the code stream, releases the code table and stores the exact number
// of bytes shr_p2 will write. ZE_TEMP_FILE when the overflow file failed.
[[nodiscard]] ErrorCode shr_size(std::uint32_t* size_out);

// Copies the compressed bytes to out at its position and releases the buffer.
// ZE_OUT_OF_MEMORY (no copy buffer) or ZE_TEMP_FILE (short write, overflow error).
[[nodiscard]] ErrorCode shr_p2(Stream* out);

// Releases whatever the coder still holds; safe at any stage, also twice.
ErrorCode shr_clear();

}  // namespace tolva
