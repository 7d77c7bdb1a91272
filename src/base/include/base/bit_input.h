// The decoders' bit reader: least significant bit first, over a ByteSource,
// with a 64-bit bit buffer.
//
// refill() tops the buffer up to at least 57 bits, eight bytes in one load
// while the input buffer holds them. Past the end of the input it pads with
// zero bits, so the decoding loops need no check per bit; past_end() then
// tells, cheaply and before much padding is decoded, that the stream ran
// out, and overrun() whether any padding was actually consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/decode_io.h"

namespace tolva {

class BitInput {
public:
    // buffer (at least 16 bytes) holds the input between reads of source.
    BitInput(ByteSource source, unsigned char* buffer, std::size_t capacity)
        : source_(source), buffer_(buffer), capacity_(capacity), next_(buffer), end_(buffer) {}

    // At least 57 valid bits (real or padding) afterwards.
    void refill() {
        if (end_ - next_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, next_, 8);  // little-endian hosts only
            bits_ |= word << count_;
            next_ += (63 - count_) >> 3;
            loaded_ += ((63 - count_) >> 3) * 8;
            count_ |= 56;
            return;
        }
        refill_slowly();
    }

    std::uint64_t peek() const { return bits_; }
    void consume(unsigned n) {
        bits_ >>= n;
        count_ -= n;
    }
    // Takes n (at most 32) bits; the caller refilled enough of them.
    std::uint32_t take(unsigned n) {
        std::uint32_t v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
        consume(n);
        return v;
    }
    // Drops the bits up to the next byte boundary of the input.
    void align() { consume(count_ & 7u); }

    // True once more than a buffer's worth of padding was added: the
    // decoding has certainly run past the input.
    bool past_end() const { return padded_ > 64; }
    // True when the bits consumed so far include padding.
    bool overrun() const { return loaded_ - count_ > real_; }
    bool read_failed() const { return failed_; }

private:
    void refill_slowly() {
        if (!done_ && fetch() && end_ - next_ >= 8) {
            refill();
            return;
        }
        while (count_ <= 56) {
            if (next_ == end_ && !fetch()) {
                count_ += 8;  // zero padding
                loaded_ += 8;
                padded_ += 8;
                continue;
            }
            bits_ |= std::uint64_t{*next_++} << count_;
            count_ += 8;
            loaded_ += 8;
        }
    }
    // Reads more input into the buffer, keeping what is still unread.
    bool fetch() {
        if (done_) return false;
        std::size_t left = static_cast<std::size_t>(end_ - next_);
        if (left != 0) std::memmove(buffer_, next_, left);
        next_ = buffer_;
        end_ = buffer_ + left;
        std::ptrdiff_t got = source_.read(source_.opaque, buffer_ + left, capacity_ - left);
        if (got <= 0) {
            failed_ = got < 0;
            done_ = true;
            return end_ != next_;
        }
        end_ += got;
        real_ += static_cast<std::uint64_t>(got) * 8;
        return true;
    }

    ByteSource source_;
    unsigned char* buffer_;
    std::size_t capacity_;
    unsigned char* next_;
    unsigned char* end_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::uint64_t loaded_ = 0;  // bits moved into bits_, padding included
    std::uint64_t real_ = 0;    // bits the source gave
    std::uint64_t padded_ = 0;  // padding bits moved into bits_
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace tolva
