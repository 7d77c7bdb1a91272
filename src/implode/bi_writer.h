// Private to the implode coder: the bit writer and the second pass.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "spill/spill.h"

namespace tolva {

// Binds the bit writer to `out` with no bits pending. imp_ok, or
// imp_inconsistent (after its message) when out is null.
[[nodiscard]] int bi_init(Stream* out);

// Appends the n (1..16) low bits of value, least significant first.
// imp_ok, or imp_file_failure when the output reports an error.
[[nodiscard]] int bi_put(unsigned value, unsigned n);

// Writes the pending bits, the last byte filled up with 0 bits, and unbinds.
// imp_ok or imp_file_failure.
[[nodiscard]] int bi_flush();

// Writes the stored forms of the chosen trees: literals (three trees only),
// lengths, distances. imp_ok, imp_file_failure or imp_inconsistent.
[[nodiscard]] int ct_put_trees(Stream* out);

// Reads the records back from `records` and writes their codes as one bit
// stream. imp_ok, imp_file_failure or imp_inconsistent.
[[nodiscard]] int ct_put_data(Stream* out, SpillBuffer& records);

}  // namespace tolva
