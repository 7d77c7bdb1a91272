// The shrink decoder.
//
// Design note. The coder adds the string (previous code, next byte) right
// after it writes the previous code, so the decoder adds the same string when
// the next code tells it that byte: the first byte of the next code's string.
// When the next code is the very code being added (the coder used a string
// as soon as it made it), its string is the previous string plus its own
// first byte. New strings take the lowest free code; codes are freed only by
// the partial clear, which drops every string that no other string extends,
// so the free codes are found by a scan upward that restarts after a clear.
//
// Every string in use extends a string in use, so the parent links never
// loop; each code keeps its length and first byte, and a string is written
// backwards from its last byte straight into the output buffer.
#include "shrink/unshrink.h"

#include <cstring>
#include <new>

#include "base/bit_input.h"

namespace tolva {

namespace {

constexpr int kCodes = 8192;
constexpr int kFirstFree = 257;
constexpr int kControl = 256;
constexpr int kMaxWidth = 13;
constexpr std::size_t kInput = 16 * 1024;
constexpr std::size_t kOutput = 64 * 1024;
constexpr std::size_t kLongest = kCodes;  // no string is longer

}  // namespace

struct UnshrinkTables {
    std::uint16_t parent[kCodes];
    std::uint16_t length[kCodes];  // 0 for a free code
    unsigned char last[kCodes];
    unsigned char first[kCodes];
    bool extended[kCodes];
    unsigned char input[kInput];
    unsigned char output[kOutput + kLongest];
};

UnshrinkContext::UnshrinkContext() = default;
UnshrinkContext::~UnshrinkContext() = default;

namespace {

class Unshrinker {
public:
    Unshrinker(UnshrinkTables& t, ByteSource in, std::uint64_t size, ByteSink out)
        : t_(t), in_(in, t.input, kInput), left_(size), out_(out) {}

    DecodeStatus run();

private:
    void reset() {
        for (int c = 0; c < 256; ++c) {
            t_.length[c] = 1;
            t_.first[c] = t_.last[c] = static_cast<unsigned char>(c);
        }
        std::memset(t_.length + kControl, 0, sizeof t_.length[0] * (kCodes - kControl));
        free_ = kFirstFree;
    }
    void next_free() {
        while (free_ < kCodes && t_.length[free_] != 0) ++free_;
    }
    void partial_clear() {
        std::memset(t_.extended, 0, sizeof t_.extended);
        for (int c = kFirstFree; c < kCodes; ++c)
            if (t_.length[c] != 0) t_.extended[t_.parent[c]] = true;
        for (int c = kFirstFree; c < kCodes; ++c)
            if (!t_.extended[c]) t_.length[c] = 0;
        free_ = kFirstFree;
        next_free();
    }
    bool flush() {
        if (used_ != 0 && !out_.write(out_.opaque, t_.output, used_)) return false;
        used_ = 0;
        return true;
    }
    DecodeStatus input_status() const {
        if (in_.read_failed()) return DecodeStatus::read_failed;
        return DecodeStatus::truncated;
    }

    UnshrinkTables& t_;
    BitInput in_;
    std::uint64_t left_;
    ByteSink out_;
    std::size_t used_ = 0;
    int free_ = kFirstFree;
};

DecodeStatus Unshrinker::run() {
    reset();
    unsigned width = 9;
    int previous = -1;
    while (left_ != 0) {
        in_.refill();
        if (in_.past_end()) return input_status();
        int code = static_cast<int>(in_.take(width));
        if (code == kControl) {
            int what = static_cast<int>(in_.take(width));
            if (what == 1 && width < kMaxWidth) {
                ++width;
            } else if (what == 2) {
                partial_clear();
            } else {
                return DecodeStatus::bad_data;
            }
            continue;
        }
        if (previous < 0) {
            if (code > 255) return DecodeStatus::bad_data;
        } else if (free_ < kCodes) {
            // The string the coder made when it wrote the previous code.
            int made = free_;
            if (code != made && t_.length[code] == 0) return DecodeStatus::bad_data;
            int from = code == made ? previous : code;
            t_.parent[made] = static_cast<std::uint16_t>(previous);
            t_.last[made] = t_.first[from];
            t_.first[made] = t_.first[previous];
            t_.length[made] = static_cast<std::uint16_t>(t_.length[previous] + 1);
            ++free_;
            next_free();
        } else if (t_.length[code] == 0) {
            return DecodeStatus::bad_data;
        }
        std::size_t n = t_.length[code];
        if (n > left_) return DecodeStatus::bad_data;
        if (used_ + n > kOutput && !flush()) return DecodeStatus::write_failed;
        unsigned char* p = t_.output + used_;
        int c = code;
        for (std::size_t i = n - 1; i != 0; --i) {
            p[i] = t_.last[c];
            c = t_.parent[c];
        }
        p[0] = t_.first[code];
        used_ += n;
        left_ -= n;
        previous = code;
    }
    if (in_.overrun()) return input_status();
    if (!flush()) return DecodeStatus::write_failed;
    return DecodeStatus::ok;
}

}  // namespace

DecodeStatus unshrink(UnshrinkContext& ctx, ByteSource in, std::uint64_t size, ByteSink out) {
    if (!ctx.tables) {
        ctx.tables.reset(new (std::nothrow) UnshrinkTables);
        if (!ctx.tables) return DecodeStatus::no_memory;
    }
    return Unshrinker(*ctx.tables, in, size, out).run();
}

}  // namespace tolva
