// One buffer held in memory through the pipeline that compresses every file
// of the program, in its three steps: the analysis (the coders run, the
// method is chosen), the coded output, and the entry (local header and data)
// written at an archive's position. The C library builds its calls on it,
// so its bytes are the program's by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/archive.h"
#include "base/error_code.h"
#include "compress/compress.h"
#include "compress/prepared.h"
#include "dos/dos.h"
#include "implode/implode.h"

namespace tolva {

class BufferEntry {
public:
    // The `size` bytes at `data` (at most 2^31 - 1), compressed with ctx and
    // its options; both must outlive the BufferEntry.
    BufferEntry(CompressContext& ctx, const unsigned char* data, std::size_t size);
    ~BufferEntry();  // releases the coders, whichever step was reached
    BufferEntry(const BufferEntry&) = delete;
    BufferEntry& operator=(const BufferEntry&) = delete;

    // Runs the coders of `choice` over the buffer, implode starting from
    // `history`, and chooses the method as the program does (with the
    // options' keep_coded, a lone coder's data is kept); `stored` runs none.
    [[nodiscard]] ErrorCode analyse(CoderChoice choice, const ImplodeHistory& history);
    // Takes the buffer as data compressed already, with the entry's method,
    // flags, CRC and uncompressed size as given.
    void take_as_given(std::uint16_t method, std::uint16_t flags, std::uint32_t crc, std::uint32_t uncompressed);
    const Analysis& analysis() const;

    // The chosen coder's data into sink (not for stored or given data).
    [[nodiscard]] ErrorCode code_output(Stream* sink);

    // The entry's local header and data at out's position, as the program
    // writes a file's (with the date and attributes of facts), filling in
    // the entry; the data is coded now unless code_output ran, or copied.
    [[nodiscard]] ErrorCode write_entry(ArchiveEntry& entry, const FileFacts& facts, Stream* out);

private:
    struct State;
    CompressContext& ctx_;
    std::unique_ptr<State> state_;
};

}  // namespace tolva
