// The shrink coder (method 1): LZW with 9- to 13-bit codes and partial clearing.
//
// All state of the coder lives in a ShrinkContext that the caller owns; a
// context serves one file at a time and is reused from file to file, keeping
// its code table and output buffer.
// Calling order for one file: shr_setup; shr_p1 per block; shr_size; then
// shr_p2 followed by shr_clear, or shr_clear alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error_code.h"
#include "dos/dos.h"
#include "spill/spill.h"

namespace tolva {

struct ShrinkCodeTable;  // private to shrink.cpp

// One shrink coder. The members are the coder's own; callers use only the
// functions below.
struct ShrinkContext {
    static constexpr std::size_t kStageSize = 8192;

    ShrinkContext();
    ~ShrinkContext();  // releases everything, the overflow file included
    ShrinkContext(const ShrinkContext&) = delete;
    ShrinkContext& operator=(const ShrinkContext&) = delete;

    std::unique_ptr<ShrinkCodeTable> table;  // kept across runs once allocated
    bool held = false;                       // set up and not yet sized or cleared
    bool cleared = false;                    // a partial clear ran since the table was last reset
    SpillPlace spill;                        // where the output goes between the passes
    std::unique_ptr<SpillBuffer> output;     // kept for reuse; in use while output_open
    bool output_open = false;
    int free_next = 0;   // position of the next code to assign in free_codes
    int free_count = 0;  // end of the free codes
    int code_width = 9;
    int max_code = 511;
    int prefix = -1;
    bool first = true;
    std::uint32_t byte_count = 0;
    std::uint64_t bit_buffer = 0;
    int bit_count = 0;
    unsigned char stage[kStageSize];
    std::size_t staged = 0;
    bool write_failed = false;
};

// Allocates the code table and the output SpillBuffer (letter S) unless the
// context holds them already. ZE_OK, or ZE_OUT_OF_MEMORY; what was allocated
// is then released by shr_clear.
[[nodiscard]] ErrorCode shr_setup(ShrinkContext& sc);

// Codes one block of input; ZE_OK, or ZE_INTERNAL_LOGIC when the context is
// not set up (an output failure is reported by shr_size).
[[nodiscard]] ErrorCode shr_p1(ShrinkContext& sc, const unsigned char* data, std::size_t length);

// Ends the code stream and stores the exact number of bytes shr_p2 will
// write. ZE_TEMP_FILE when the overflow file failed.
[[nodiscard]] ErrorCode shr_size(ShrinkContext& sc, std::uint32_t* size_out);

// Copies the compressed bytes to out at its position and empties the buffer.
// ZE_OUT_OF_MEMORY (no copy buffer) or ZE_TEMP_FILE (short write, overflow
// error); ZE_INTERNAL_LOGIC when there is nothing to copy.
[[nodiscard]] ErrorCode shr_p2(ShrinkContext& sc, Stream* out);

// Releases what the file still holds (the overflow file); safe at any stage,
// also twice.
void shr_clear(ShrinkContext& sc);

}  // namespace tolva
