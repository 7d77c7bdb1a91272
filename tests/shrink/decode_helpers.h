// Runs a product decoder over bytes in memory: a sink that collects, sources
// that hand out the input whole or a few bytes at a time, and a bit packer
// for hand-made streams.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/decode_io.h"

namespace tolva::test {

using DecodedBytes = std::vector<std::uint8_t>;

// Collects what a decoder writes; refuses once `limit` bytes were taken.
struct CollectSink {
    DecodedBytes bytes;
    std::size_t limit = SIZE_MAX;
    ByteSink sink() { return ByteSink{&CollectSink::write, this}; }
    static bool write(void* opaque, const unsigned char* data, std::size_t length) {
        auto& self = *static_cast<CollectSink*>(opaque);
        if (self.bytes.size() + length > self.limit) return false;
        self.bytes.insert(self.bytes.end(), data, data + length);
        return true;
    }
};

// Hands out the input `piece` bytes per read; after `fail_after` bytes it
// reports a read failure.
struct PieceSource {
    const std::vector<std::uint8_t>& data;
    std::size_t piece = 1;
    std::size_t fail_after = SIZE_MAX;
    std::size_t at = 0;
    ByteSource source() { return ByteSource{&PieceSource::read, this}; }
    static std::ptrdiff_t read(void* opaque, unsigned char* buffer, std::size_t capacity) {
        auto& self = *static_cast<PieceSource*>(opaque);
        if (self.at >= self.fail_after) return -1;
        std::size_t n = std::min({capacity, self.piece, self.data.size() - self.at});
        if (n != 0) std::memcpy(buffer, self.data.data() + self.at, n);
        self.at += n;
        return static_cast<std::ptrdiff_t>(n);
    }
};

// Packs values least significant bit first, as both methods store them.
class BitPacker {
public:
    void put(std::uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (1u << (count_ % 8)));
            ++count_;
        }
    }
    // A prefix code goes out first bit (its highest) first.
    void put_code(std::uint32_t code, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) put((code >> i) & 1u, 1);
    }
    void put_byte(std::uint8_t b) { put(b, 8); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t count_ = 0;
};

}  // namespace tolva::test
