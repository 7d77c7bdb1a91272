// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320): by carry-less
// multiplication where the processor has it, else slicing by 8.
//
// Design note. The byte-at-a-time method updates the register r with one
// table lookup per byte: r = T[(r ^ b) & 0xFF] ^ (r >> 8). Slicing by 8 folds
// eight such steps into one: table k holds the effect of a byte followed by k
// zero bytes, so the eight bytes of a word are looked up independently and
// XORed together. The result is bit for bit that of the simple method, which
// still handles the unaligned tail. Runs of 64 bytes or more go to the folding
// code of crc32_fold.cpp when the processor can run it, several times faster.
#include <array>
#include <cstring>

#include "base/crc32.h"
#include "crc32_fold.h"

namespace tolva {

namespace {

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr SliceTables make_tables() {
    SliceTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int round = 0; round < 8; ++round) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
        t[0][i] = r;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

constexpr SliceTables kTables = make_tables();

// Advances a raw (not complemented) register over the bytes.
std::uint32_t advance(std::uint32_t r, const unsigned char* p, std::size_t n) {
    if (n >= 64 && crc_detail::crc_fold_available()) {
        const std::size_t folded = n & ~std::size_t{15};
        r = crc_detail::crc_fold(r, p, folded);
        p += folded;
        n -= folded;
    }
    while (n >= 8) {
        std::uint32_t lo = r ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                std::uint32_t(p[3]) << 24);
        std::uint32_t hi = std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 | std::uint32_t(p[6]) << 16 |
                           std::uint32_t(p[7]) << 24;
        r = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
            kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) r = kTables[0][(r ^ *p++) & 0xFF] ^ (r >> 8);
    return r;
}

// Combining. Appending n zero bytes to the message multiplies its register
// by x^(8n) modulo the polynomial; a finished CRC is the register of the
// message plus a term that depends only on its length, and that term
// cancels when the second part's CRC is added. So the CRC of a followed by
// b is crc(a) * x^(8 len(b)) + crc(b). Polynomials are held reflected: bit
// 31 is x^0.
constexpr std::uint32_t kPolynomial = 0xEDB88320u;

std::uint32_t multiply_mod(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(8n) modulo the polynomial, by squaring.
std::uint32_t x_to_8n(std::uint64_t n) {
    std::uint32_t result = 1u << 31;  // x^0
    std::uint32_t power = 1u << 23;   // x^8
    for (; n != 0; n >>= 1) {
        if (n & 1) result = multiply_mod(power, result);
        power = multiply_mod(power, power);
    }
    return result;
}

}  // namespace

std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
    return multiply_mod(x_to_8n(second_length), first) ^ second;
}

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    return ~advance(~crc, data, length);
}

}  // namespace tolva
