// The savings percentage and the test against the never-compress suffixes.
#include <cstring>

#include "compress/compress.h"

namespace tolva {

std::int16_t percent_saved(std::uint32_t u, std::uint32_t c) {
    // Large sizes are scaled down by 256 first (rounded), as the 32-bit
    // product 200 * u would otherwise overflow; 64 bits keep the rounding
    // add from wrapping near 4 GiB.
    std::int64_t su = u;
    std::int64_t sc = c;
    if (u > 0x00FFFFFFu) {
        su = (su + 128) >> 8;
        sc = (sc + 128) >> 8;
    }
    if (su == 0) return 0;
    std::int64_t q = (200 * (su - sc)) / su;  // twice the percentage, truncated
    std::int64_t result = (q + 1) >> 1;       // halves up (floor shift for negatives)
    if (result < -32768) result = -32768;
    return static_cast<std::int16_t>(result);
}

int suffix_match(const char* name, const char* list) {
    std::size_t name_length = std::strlen(name);
    const char* start = list;
    for (;;) {
        const char* stop = start + std::strcspn(start, ":;");
        std::size_t length = static_cast<std::size_t>(stop - start);
        if (length <= name_length && std::memcmp(name + name_length - length, start, length) == 0) return 1;
        if (*stop == '\0') return 0;
        start = stop + 1;
    }
}

}  // namespace tolva
