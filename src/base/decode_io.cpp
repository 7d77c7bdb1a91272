// The span source, the stored copy and the status texts of the decoders.
#include "base/decode_io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace tolva {

// Gives each decoding status a fixed text, serves bytes in memory through the ByteSource callback,
// and moves a stored entry from source to sink through one heap buffer.
const char* decode_status_text(DecodeStatus status) {
    switch (status) {
        case DecodeStatus::ok: return "ok";
        case DecodeStatus::truncated: return "truncated data";
        case DecodeStatus::bad_data: return "invalid compressed data";
        case DecodeStatus::read_failed: return "read error";
        case DecodeStatus::write_failed: return "write error";
        case DecodeStatus::no_memory: return "out of memory";
    }
    return "unknown";
}

// at_ grows only by what was copied, so it stays within size_ and the subtraction cannot wrap.
// With 10 bytes and a capacity of 4, calls return 4, 4, 2, then 0 for the end.
std::ptrdiff_t SpanSource::read(void* opaque, unsigned char* buffer, std::size_t capacity) {
    auto& self = *static_cast<SpanSource*>(opaque);
    std::size_t n = std::min(capacity, self.size_ - self.at_);
    // memcpy must not get a null pointer even for zero bytes, and an empty span may have one.
    if (n != 0) std::memcpy(buffer, self.data_ + self.at_, n);
    self.at_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

DecodeStatus copy_stored(ByteSource in, std::uint64_t size, ByteSink out) {
    constexpr std::size_t kBuffer = 64 * 1024;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBuffer]);
    if (!buffer) return DecodeStatus::no_memory;
    while (size != 0) {
        // The minimum is taken in 64 bits, before narrowing: 100000 bytes are asked for as 65536,
        // then 34464.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, kBuffer));
        std::ptrdiff_t got = in.read(in.opaque, buffer.get(), want);
        if (got < 0) return DecodeStatus::read_failed;
        if (got == 0) return DecodeStatus::truncated;
        std::size_t n = static_cast<std::size_t>(got);
        if (!out.write(out.opaque, buffer.get(), n)) return DecodeStatus::write_failed;
        // Counts what arrived, so a short read just means another round.
        size -= n;
    }
    return DecodeStatus::ok;
}

}  // namespace tolva
