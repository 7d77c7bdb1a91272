// What the decoders read from and write to, and how they end: a byte source,
// a byte sink, a status, and the copy of a stored entry.
//
// A decoder pulls its compressed input from a ByteSource, so an entry of any
// size is read a buffer at a time and never held whole, and pushes what it
// decodes into a ByteSink. SpanSource turns bytes in memory into a source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolva {

// Fills up to capacity bytes at buffer; returns the number filled, 0 at the
// end of the input, or a negative number when the input could not be read.
struct ByteSource {
    std::ptrdiff_t (*read)(void* opaque, unsigned char* buffer, std::size_t capacity);
    void* opaque;
};

// Takes length bytes (never 0); false when they could not be taken, which
// ends the decoding with DecodeStatus::write_failed.
struct ByteSink {
    bool (*write)(void* opaque, const unsigned char* data, std::size_t length);
    void* opaque;
};

// How a decoding ended. Everything but ok means the output is not the entry.
enum class DecodeStatus : std::uint8_t {
    ok,            // exactly the requested number of bytes were decoded
    truncated,     // the input ended before the output was complete
    bad_data,      // the input is not a valid stream of the method
    read_failed,   // the source reported a failure
    write_failed,  // the sink refused bytes
    no_memory,     // the decoder's buffers could not be had
};

// A short lower-case description of a status ("ok", "truncated data", ...).
const char* decode_status_text(DecodeStatus status);

// A source over bytes in memory; the bytes must outlive it.
class SpanSource {
public:
    SpanSource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    ByteSource source() { return ByteSource{&SpanSource::read, this}; }

private:
    static std::ptrdiff_t read(void* opaque, unsigned char* buffer, std::size_t capacity);
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Copies exactly size bytes of a stored entry from in to out, a buffer of
// 64 KiB at a time (from the heap). truncated when in ends first; bytes
// after size are left unread.
[[nodiscard]] DecodeStatus copy_stored(ByteSource in, std::uint64_t size, ByteSink out);

}  // namespace tolva
