// Deterministic test data: the same seed gives the same bytes on every host.
// Tests pin sizes, CRCs and archive bytes made from these, so a generator's
// output never changes; add a new generator instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/files.h"

namespace tolva::support {

// Bytes with no structure: the low bytes of a 32-bit Mersenne twister.
Bytes random_bytes(std::size_t size, std::uint32_t seed);

// Bytes with no structure from a 64-bit xorshift; cheaper for large inputs.
Bytes noise(std::size_t size, std::uint64_t seed);

// Words from a small vocabulary, mostly its first five, with a stray byte now
// and then: strings repeat, so an LZW code table fills many times over.
Bytes text_like(std::size_t size, std::uint32_t seed);

// Words picked with a geometric skew, some digits between them: the literal
// bytes are skewed enough that coding them pays.
Bytes skewed_text(std::size_t size, std::uint32_t seed);

// Words of sixteen picked evenly, lines ending now and then: plain prose-like
// file contents.
Bytes plain_text(std::size_t size, std::uint32_t seed);

// Machine-code-like bytes: runs of zeros, small values, copies of recent bytes.
Bytes binary_like(std::size_t size, std::uint32_t seed);

// The pattern repeated and cut to size bytes.
Bytes repeated(std::string_view pattern, std::size_t size);

// CRC-32 as archive entries record it.
std::uint32_t crc32_of(std::string_view bytes);
std::uint32_t crc32_of(const Bytes& bytes);

}  // namespace tolva::support
