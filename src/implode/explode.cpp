// The implode decoder.
//
// The output goes into one buffer that starts with a window of 8 KiB, zero
// at first because positions before the entry's first byte read as zeros.
// Matches copy from the buffer itself; once it has filled past its end the
// new bytes go to the sink and the last 8 KiB move to the front.
#include "implode/explode.h"

#include <cstring>
#include <new>

#include "base/bit_input.h"
#include "ex_tree.h"

namespace tolva {

namespace {

constexpr std::size_t kWindow = 8192;
constexpr std::size_t kOutput = 64 * 1024;
// A length code of 63, an extra byte of up to 255 and the shortest match of 3 that goes with a
// literal tree: 321 bytes.
constexpr std::size_t kLongestMatch = 63 + 255 + 3;
constexpr std::size_t kSlack = 8;  // match copies move eight bytes at a time
constexpr std::size_t kInput = 16 * 1024;

}  // namespace

struct ExplodeBuffers {
    ExTree literals;
    ExTree lengths;
    ExTree distances;
    unsigned char input[kInput];
    // The loop empties the buffer once pos reaches kWindow + kOutput, so a match starts below that
    // and ends at most kLongestMatch later; the slack takes what the block copy writes beyond.
    unsigned char output[kWindow + kOutput + kLongestMatch + kSlack];
};

ExplodeContext::ExplodeContext() = default;
ExplodeContext::~ExplodeContext() = default;

namespace {

void copy_match(unsigned char* to, std::size_t distance, std::size_t length) {
    const unsigned char* from = to - distance;
    // From distance 8 on, each block reads only bytes already in place. Shorter distances need
    // single bytes so that the copy can feed on itself: distance 1 and length 5 repeat the last
    // byte five times. Blocks round up, so 321 bytes write 328.
    if (distance >= 8) {
        for (std::size_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
    } else {
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

DecodeStatus input_status(const BitInput& in) {
    return in.read_failed() ? DecodeStatus::read_failed : DecodeStatus::truncated;
}

DecodeStatus run(ExplodeBuffers& b, ByteSource source, std::uint64_t left, std::uint16_t flags, ByteSink out) {
    BitInput in(source, b.input, kInput);
    const bool literal_tree = (flags & kExplodeLiteralTree) != 0;
    const unsigned low_bits = (flags & kExplodeWindow8K) != 0 ? 7 : 6;
    const std::size_t shortest = literal_tree ? 3 : 2;
    // The stored order is literals, lengths, distances. A tree cut short by the end of the input
    // fails too, so the overrun test tells that from bad data.
    if ((literal_tree && !ex_read_tree(in, 256, b.literals)) || !ex_read_tree(in, 64, b.lengths) ||
        !ex_read_tree(in, 64, b.distances))
        return in.overrun() ? input_status(in) : DecodeStatus::bad_data;

    unsigned char* const buffer = b.output;
    // The buffers come uninitialised from new and later hold the previous entry's bytes, so each
    // entry zeroes its window.
    std::memset(buffer, 0, kWindow);
    std::size_t pos = kWindow;
    while (left != 0) {
        // One refill serves the whole round, at most 1 + 7 + 16 + 16 + 8 = 48 bits.
        in.refill();
        if (in.past_end()) return input_status(in);
        if (in.take(1) != 0) {
            int byte = literal_tree ? ex_decode(b.literals, in) : static_cast<int>(in.take(8));
            if (byte < 0) return DecodeStatus::bad_data;
            buffer[pos++] = static_cast<unsigned char>(byte);
            --left;
        } else {
            std::size_t low = in.take(low_bits);
            int high = ex_decode(b.distances, in);
            if (high < 0) return DecodeStatus::bad_data;
            int code = ex_decode(b.lengths, in);
            if (code < 0) return DecodeStatus::bad_data;
            std::size_t length = static_cast<std::size_t>(code) + shortest;
            if (code == 63) length += in.take(8);
            if (length > left) return DecodeStatus::bad_data;
            // The distance is at most ((63 << 7) | 127) + 1 = 8192 and pos is at least kWindow, so
            // the source cannot begin before the buffer.
            copy_match(buffer + pos, ((static_cast<std::size_t>(high) << low_bits) | low) + 1, length);
            pos += length;
            left -= length;
        }
        if (pos >= kWindow + kOutput) {
            if (!out.write(out.opaque, buffer + kWindow, pos - kWindow)) return DecodeStatus::write_failed;
            std::memmove(buffer, buffer + pos - kWindow, kWindow);
            pos = kWindow;
        }
    }
    // The loop ends without testing the last symbol's bits, so they are tested here, before the
    // remaining output is handed over.
    if (in.overrun()) return input_status(in);
    if (pos > kWindow && !out.write(out.opaque, buffer + kWindow, pos - kWindow)) return DecodeStatus::write_failed;
    return DecodeStatus::ok;
}

}  // namespace

DecodeStatus explode(ExplodeContext& ctx, ByteSource in, std::uint64_t size, std::uint16_t flags, ByteSink out) {
    if (!ctx.buffers) {
        ctx.buffers.reset(new (std::nothrow) ExplodeBuffers);
        if (!ctx.buffers) return DecodeStatus::no_memory;
    }
    return run(*ctx.buffers, in, size, flags, out);
}

}  // namespace tolva
