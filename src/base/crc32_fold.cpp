// CRC-32 by folding with carry-less multiplication.
//
// Design note. The CRC is the remainder of the message polynomial modulo P.
// Four 128-bit accumulators each hold a slice of the message; one step
// multiplies an accumulator's two halves by x^(512+64) and x^512 mod P (in
// the bit-reflected order of this CRC) and adds the next 64 bytes, which
// moves the slice forward without changing its remainder. At the end the four
// are folded into one, then to 64 and 32 bits, and a Barrett reduction gives
// the register. The constants below are those powers of x modulo the
// reflected polynomial 0x1DB710641, and mu = x^64 / P for the reduction.
#include "crc32_fold.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tolva::crc_detail {

#if defined(__x86_64__)

namespace {

#define TOLVA_CLMUL __attribute__((target("pclmul,sse2")))

TOLVA_CLMUL inline __m128i fold(__m128i acc, __m128i next, __m128i k) {
    __m128i low = _mm_clmulepi64_si128(acc, k, 0x00);
    __m128i high = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

TOLVA_CLMUL inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool crc_fold_available() {
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return available;
}

TOLVA_CLMUL std::uint32_t crc_fold(std::uint32_t reg, const unsigned char* p, std::size_t n) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);  // fold by 64 bytes
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);  // fold by 16 bytes
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);             // 64 to 32 bits
    const __m128i poly_mu = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = fold(x0, load(p), k1k2);
        x1 = fold(x1, load(p + 16), k1k2);
        x2 = fold(x2, load(p + 32), k1k2);
        x3 = fold(x3, load(p + 48), k1k2);
        p += 64;
        n -= 64;
    }
    x0 = fold(x0, x1, k3k4);
    x0 = fold(x0, x2, k3k4);
    x0 = fold(x0, x3, k3k4);
    while (n >= 16) {
        x0 = fold(x0, load(p), k3k4);
        p += 16;
        n -= 16;
    }

    // 128 to 64 bits, which also appends the 32 zero bits the remainder needs.
    __m128i t = _mm_clmulepi64_si128(k3k4, x0, 0x01);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
    // 64 to 32 bits.
    t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), k5, 0x00);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), t);
    // Barrett reduction.
    t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly_mu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly_mu, 0x00);
    x0 = _mm_xor_si128(x0, t);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x0, 4)));
}

#else

bool crc_fold_available() { return false; }

std::uint32_t crc_fold(std::uint32_t reg, const unsigned char*, std::size_t) { return reg; }

#endif

}  // namespace tolva::crc_detail
