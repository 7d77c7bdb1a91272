// Test-only models of method 1: a slow encoder that walks the sibling links
// exactly as the coder's definition says, a reader of the raw code sequence,
// and a decoder, so the fast coder can be checked without an archive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tolva::test {

using Bytes = std::vector<std::uint8_t>;

// The encoder transcribed step by step: child/sibling walk, 16-bit bit buffer.
class ReferenceShrinker {
public:
    // Keeps the longest known string in prefix_ and writes its code only when the next byte cannot
    // extend it; that string plus the byte becomes a new code, and the byte starts the next
    // string. init() resets the state first, so one object can encode several inputs.
    Bytes encode(const Bytes& in) {
        init();
        std::size_t i = 0;
        if (i < in.size()) {
            prefix_ = in[i++];
        }
        while (i < in.size()) {
            unsigned c = in[i++];
            int k = child_[prefix_];
            while (k != -1 && byte_[k] != c) k = sibling_[k];
            if (k != -1) {
                prefix_ = k;
                continue;
            }
            put(prefix_);
            add(prefix_, c);
            prefix_ = static_cast<int>(c);
            // Adding code 511 moves free_ to 512, past max_code_, so the pair (256, 1) goes out at
            // 9 bits and prefix_ follows at 10. A full table has free_ == -1 and does not widen.
            if (free_ > max_code_ && width_ < 13) {
                put(256);
                put(1);
                ++width_;
                max_code_ = (1 << width_) - 1;
            }
            // prefix_ is a single byte here, and bytes are never freed, so it stays valid across
            // the clear. The add() below does no lookup first, so it can duplicate a string that
            // survived. If the clear frees just one code, that add() uses it up and another clear
            // is due, hence the loop.
            while (free_ == -1 && i < in.size()) {
                put(prefix_);
                put(256);
                put(2);
                partial_clear();
                unsigned next = in[i++];
                add(prefix_, next);
                prefix_ = static_cast<int>(next);
            }
        }
        // prefix_ is still -1 only for empty input, which gives empty output.
        if (prefix_ != -1) put(prefix_);
        finish();
        return out_;
    }

private:
    void init() {
        for (int c = 0; c < 256; ++c) {
            child_[c] = -1;
            byte_[c] = static_cast<std::uint8_t>(c);
        }
        // Free codes are chained through child_, lowest first; 256 stays out of the chain because
        // it introduces control pairs.
        for (int c = 257; c < 8191; ++c) child_[c] = static_cast<std::int16_t>(c + 1);
        child_[8191] = -1;
        free_ = 257;
        width_ = 9;
        max_code_ = 511;
        prefix_ = -1;
        bits_ = 0;
        count_ = 0;
        out_.clear();
    }
    static std::uint16_t mask(int k) { return static_cast<std::uint16_t>((1u << k) - 1); }
    // Packs codes low bit first. With 'a' (0x61) waiting as 9 bits, 'b' (0x62) shifted by 9 makes
    // bits_ 0xC461, written as 61 C4. The top 2 bits of 'b' fell off the 16-bit buffer, so they
    // are taken from c again.
    void put(int c) {
        bits_ = static_cast<std::uint16_t>(bits_ | ((c & mask(width_)) << count_));
        count_ += width_;
        if (count_ >= 16) {
            out_.push_back(static_cast<std::uint8_t>(bits_));
            out_.push_back(static_cast<std::uint8_t>(bits_ >> 8));
            if (count_ == 16) {
                bits_ = 0;
                count_ = 0;
            } else {
                count_ -= 16;
                bits_ = static_cast<std::uint16_t>((c >> (width_ - count_)) & mask(count_));
            }
        }
    }
    // Pads with zero bits to a whole byte: 11 waiting bits take two bytes, 8 or fewer take one.
    void finish() {
        if (count_ == 0) return;
        if (count_ > 8) {
            out_.push_back(static_cast<std::uint8_t>(bits_));
            out_.push_back(static_cast<std::uint8_t>((bits_ >> 8) & mask(count_ - 8)));
        } else {
            out_.push_back(static_cast<std::uint8_t>(bits_ & mask(count_)));
        }
        bits_ = 0;
        count_ = 0;
    }
    void add(int prefix, unsigned c) {
        if (free_ == -1) return;
        int k = free_;
        // The next free code is stored in child_[k], so it must be read before -1 turns k into a
        // leaf.
        free_ = child_[k];
        child_[k] = -1;
        sibling_[k] = -1;
        byte_[k] = static_cast<std::uint8_t>(c);
        if (child_[prefix] == -1) {
            child_[prefix] = static_cast<std::int16_t>(k);
        } else {
            // Appending at the tail keeps older siblings first, so the walk in encode() finds the
            // older of two duplicate strings.
            int last = child_[prefix];
            while (sibling_[last] != -1) last = sibling_[last];
            sibling_[last] = static_cast<std::int16_t>(k);
        }
    }
    // Must run only when free_ is -1: then no entry of child_ is a free-list link, and -1 always
    // means a leaf.
    void partial_clear() {
        for (int c = 8191; c >= 257; --c)
            if (child_[c] == -1) child_[c] = -2;
        // All leaves are marked before any is unlinked, so a parent that loses its last child here
        // ends at -1, not -2, and survives this clear. The sibling_ links of freed codes stay
        // intact because these loops step through them.
        for (int c = 0; c < 256; ++c)
            while (child_[c] != -1 && child_[child_[c]] == -2) child_[c] = sibling_[child_[c]];
        for (int c = 257; c < 8192; ++c) {
            if (child_[c] == -2) continue;
            while (child_[c] != -1 && child_[child_[c]] == -2) child_[c] = sibling_[child_[c]];
            while (sibling_[c] != -1 && child_[sibling_[c]] == -2) sibling_[c] = sibling_[sibling_[c]];
        }
        free_ = -1;
        // Counting down puts the lowest freed code at the head of the list, the order the decoder
        // relies on.
        for (int c = 8191; c >= 257; --c) {
            if (child_[c] == -2) {
                child_[c] = static_cast<std::int16_t>(free_);
                free_ = c;
            }
        }
    }

    // First child of a code in use, or next free code of a free one; -1 ends either, and -2 exists
    // only inside partial_clear().
    std::int16_t child_[8192] = {};
    std::int16_t sibling_[8192] = {};
    std::uint8_t byte_[8192] = {};
    int free_ = 257, width_ = 9, max_code_ = 511, prefix_ = -1;
    std::uint16_t bits_ = 0;
    int count_ = 0;
    Bytes out_;
};

// The codes of a stream as written, control pairs included; the width grows
// after each (256, 1). Stops when fewer bits than one code remain.
inline std::vector<int> read_codes(const Bytes& in) {
    std::vector<int> codes;
    std::size_t bit = 0;
    std::size_t width = 9;
    bool after_control = false;
    // The encoder pads with at most 7 bits, too few to be read as another code.
    while (bit + width <= in.size() * 8) {
        int code = 0;
        for (std::size_t b = 0; b < width; ++b, ++bit)
            if (in[bit / 8] & (1u << (bit % 8))) code |= 1 << b;
        codes.push_back(code);
        if (after_control && code == 1) ++width;
        after_control = !after_control && code == 256;
    }
    return codes;
}

// Decodes method 1: strings are added one code behind the encoder at the
// lowest free code; (256, 2) frees every string that is no other's prefix.
inline Bytes unshrink(const Bytes& in, std::size_t expected_size) {
    std::vector<int> parent(8192, -1);
    std::vector<std::uint8_t> last(8192, 0);
    std::vector<bool> used(8192, false);
    // Codes are ints (-1 marks no parent); the tables take them as indexes.
    auto at = [](int code) { return static_cast<std::size_t>(code); };
    for (int c = 0; c < 256; ++c) {
        used[at(c)] = true;
        last[at(c)] = static_cast<std::uint8_t>(c);
    }
    auto first_byte = [&](int code) {
        while (parent[at(code)] != -1) code = parent[at(code)];
        return last[at(code)];
    };
    auto emit = [&](int code, Bytes& out) {
        const std::size_t start = out.size();
        for (; code != -1; code = parent[at(code)]) out.push_back(last[at(code)]);
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
    };
    Bytes out;
    int free_code = 257;
    int prev = -1;
    std::vector<int> codes = read_codes(in);
    for (std::size_t i = 0; i < codes.size() && out.size() < expected_size; ++i) {
        int code = codes[i];
        if (code == 256) {
            if (++i >= codes.size()) throw std::runtime_error("truncated control pair");
            if (codes[i] == 2) {
                // Parents are collected before any code is freed, so a parent whose children all
                // go now is kept until a later clear.
                std::vector<bool> is_parent(8192, false);
                for (int c = 257; c < 8192; ++c)
                    if (used[at(c)] && parent[at(c)] >= 0) is_parent[at(parent[at(c)])] = true;
                for (int c = 257; c < 8192; ++c)
                    if (used[at(c)] && !is_parent[at(c)]) used[at(c)] = false;
                free_code = 257;
                while (free_code < 8192 && used[at(free_code)]) ++free_code;
            } else if (codes[i] != 1) {
                throw std::runtime_error("bad control code");
            }
            // prev is kept, so the first string after a clear still adds prev plus its head,
            // matching the add() after the encoder's clear.
            continue;
        }
        std::uint8_t head;
        if (used[at(code)]) {
            head = first_byte(code);
        } else {
            // The one undefined code allowed is the one about to be made: after 'a', 257 means 'a'
            // plus its own first byte, "aa".
            if (code != free_code || prev == -1) throw std::runtime_error("undefined code");
            head = first_byte(prev);
        }
        // Comes before emit(), which may be asked for this very code.
        if (prev != -1 && free_code < 8192) {
            parent[at(free_code)] = prev;
            last[at(free_code)] = head;
            used[at(free_code)] = true;
            while (free_code < 8192 && used[at(free_code)]) ++free_code;
        }
        emit(code, out);
        prev = code;
    }
    return out;
}

}  // namespace tolva::test
