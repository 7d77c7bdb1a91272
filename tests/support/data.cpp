// Deterministic test data.
#include "support/data.h"

#include <algorithm>
#include <iterator>
#include <random>

namespace tolva::support {

// Spends one generator draw per byte, so a shorter result is a prefix of a longer one with the
// same seed.
Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes v(size);
    for (auto& c : v) c = static_cast<unsigned char>(gen());
    return v;
}

// A zero state would stay zero through every shift and xor, so the lowest seed bit is forced on.
// Seeds 4 and 5 therefore give the same bytes.
Bytes noise(std::size_t size, std::uint64_t seed) {
    Bytes out(size);
    std::uint64_t x = seed | 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<unsigned char>(x >> 32);
    }
    return out;
}

Bytes text_like(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"the ", "archive ", "entry ", "of ", "code ", "table ", "and ",
                                        "shrink ", "a ", "file ", "\n", "byte ", "string ", "to ", "0x1F "};
    Bytes out;
    std::uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        unsigned pick = (x >> 16) % 15;
        // Half of the picks are folded onto the first five words: 12 ("string ") becomes 2 ("entry
        // "). Those five then get about two thirds of all picks.
        if ((x >> 8) & 1) pick = pick % 5;
        for (const char* w = words[pick]; *w && out.size() < size; ++w) out.push_back(static_cast<unsigned char>(*w));
        // About one round in 32 adds a stray byte, the top byte of x. The size check here and in
        // the word loop makes the result exactly size bytes, cutting a word if needed.
        if (((x >> 4) & 31) == 0 && out.size() < size) out.push_back(static_cast<unsigned char>(x >> 24));
    }
    return out;
}

Bytes skewed_text(std::size_t size, std::uint32_t seed) {
    static const char* words[] = {"the ", "of ", "and ", "implode ", "window ", "a ", "to ", "in ",
                                  "match ", "tree ", "code ", "length ", "is ", "that ", "for ", "it ",
                                  "archive ", "\n", "data ", "with ", "Shannon ", "distance "};
    std::mt19937 gen(seed);
    std::geometric_distribution<int> pick(0.18);
    Bytes v;
    while (v.size() < size) {
        // The draw has no upper limit, so it wraps around the 22 words: 25 gives 3, "implode ".
        int w = pick(gen) % static_cast<int>(std::size(words));
        for (const char* p = words[w]; *p && v.size() < size; ++p) v.push_back(static_cast<unsigned char>(*p));
        // The order of these tests is part of the output: the first draw happens every round, the
        // digit's draw only when a digit is added.
        if (gen() % 7 == 0 && v.size() < size) v.push_back(static_cast<unsigned char>('0' + gen() % 10));
    }
    return v;
}

Bytes plain_text(std::size_t size, std::uint32_t seed) {
    static const char* words[] = {"the ", "archive ", "entry ", "header ", "of ", "a ", "file ", "and ",
                                  "names ", "directory ", "compressed ", "with ", "data\n", "to ", "in ", "DOS "};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) out += words[rng() % 16];
    // Whole words are appended, so the text can run past size and is cut here.
    out.resize(size);
    return bytes_of(out);
}

// Each round draws one of five kinds of piece. A round may add nothing, as with a zero run of
// length 0, and the last piece may overshoot until the final resize.
Bytes binary_like(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes v;
    while (v.size() < size) {
        switch (gen() % 5) {
            case 0:
                v.insert(v.end(), gen() % 12, 0);
                break;
            case 1:
                v.push_back(static_cast<unsigned char>(0xE8));
                v.push_back(static_cast<unsigned char>(gen() % 4));
                break;
            case 2:
                for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(gen()));
                break;
            case 3:
                // The copy starts up to 60 bytes back, so enough bytes must exist first; until
                // then the round adds nothing.
                if (v.size() > 64) {
                    std::size_t from = v.size() - 1 - gen() % 60;
                    std::size_t n = 3 + gen() % 20;
                    // v grows with each push, so the source may overlap the bytes being added:
                    // starting at the last byte repeats it n times.
                    for (std::size_t i = 0; i < n; ++i) v.push_back(v[from + i % (v.size() - from)]);
                }
                break;
            default:
                v.push_back(static_cast<unsigned char>(0x80 + gen() % 16));
                break;
        }
    }
    v.resize(size);
    return v;
}

Bytes repeated(std::string_view pattern, std::size_t size) {
    Bytes out;
    out.reserve(size);
    // An empty pattern would never reach size, so it gives an empty result. The last copy is cut:
    // "abc" to 7 bytes is "abcabca".
    while (!pattern.empty() && out.size() < size)
        out.insert(out.end(), pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(pattern.size(), size - out.size())));
    return out;
}

std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        // Without the cast, a char of 0x80 or more could sign-extend and disturb the upper 24
        // bits.
        crc ^= static_cast<unsigned char>(ch);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::uint32_t crc32_of(const Bytes& bytes) {
    return crc32_of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tolva::support
