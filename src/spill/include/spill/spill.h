// SpillBuffer: the memory-first store of a coder's output between its passes.
//
// The first 57,344 bytes stay in memory; the rest goes to an overflow file
// "_<letter>XXXXXX" in the temporary directory, created on first need,
// written and read back through the descriptor that created it, and deleted
// by spill_reset or spill_close. A coder keeps one buffer and resets it
// between files, so its memory is allocated once. A buffer belongs to the
// thread that opened it. Failures are nonzero results, as the file layer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dos/dos.h"
#include "dos/temp_file.h"

namespace tolva {

constexpr std::size_t kSpillMemory = 57344;

struct SpillBuffer {
    std::unique_ptr<unsigned char[]> memory;
    std::size_t position = 0;
    std::size_t high_water = 0;
    std::size_t capacity = kSpillMemory;  // bytes kept in memory before the overflow file
    char letter = 'S';
    // The overflow stream's buffer. Freed by spill_close once the stream is
    // closed, never with the record: a stream left open must keep its buffer
    // for the flush at process exit.
    char* overflow_buffer = nullptr;
    Stream* overflow = nullptr;  // a stream over overflow_file's descriptor
    TempFile overflow_file;
    std::optional<std::string> temp_dir;  // where the overflow file goes; none: the current directory
    bool lost = false;  // a byte could not be stored; reported by spill_error
};

// Where a buffer keeps what it is given: the first `memory` bytes in memory,
// the rest in an overflow file of `temp_dir`. A coder that compresses files
// of a known greatest size gives its buffer room for all of their output, so
// it never creates an overflow file.
struct SpillPlace {
    std::size_t memory = kSpillMemory;
    std::optional<std::string> temp_dir;  // none: the current directory
};

// A new buffer, or null when its memory cannot be had.
std::unique_ptr<SpillBuffer> spill_open(char letter, const SpillPlace& place);

// A coder's buffer made ready for its next use at `place`: kept when it has
// the memory asked for, else opened anew. False when its memory cannot be had.
bool spill_ready(std::unique_ptr<SpillBuffer>& sb, char letter, const SpillPlace& place);

// Appends count items of size bytes; returns count, or 0 when the overflow
// file cannot be created or written.
std::size_t spill_write(SpillBuffer& sb, const void* data, std::size_t size, std::size_t count);

// Reads up to count items; returns the number of whole items read, 0 at the end.
std::size_t spill_read(SpillBuffer& sb, void* place, std::size_t size, std::size_t count);

// Reading starts again at the first byte stored; what was written stays.
void spill_rewind(SpillBuffer& sb);
int spill_flush(SpillBuffer& sb);  // nonzero on failure
// The overflow file's error indicator, or nonzero once any byte was lost
// (the overflow file could not be created or written); rewinding keeps the latter.
int spill_error(SpillBuffer& sb);
// Empties the buffer for the next use: closes and deletes the overflow file
// and forgets what was stored (and a loss); the memory stays. The close
// result (0 without an overflow file).
int spill_reset(SpillBuffer& sb);
// spill_reset, then frees the buffer and nulls sb; 0 for a null sb.
int spill_close(std::unique_ptr<SpillBuffer>& sb);

}  // namespace tolva
