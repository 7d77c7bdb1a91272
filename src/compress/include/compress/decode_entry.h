// Decoding an entry's data by its method: the one dispatch over the
// decoders that --test and the C library share.
#pragma once

#include <cstdint>

#include "base/decode_io.h"
#include "implode/explode.h"
#include "shrink/unshrink.h"

namespace tolva {

// The decoders of one thread, kept from entry to entry (their buffers come
// with the first entry of their method).
struct EntryDecoders {
    UnshrinkContext unshrink;
    ExplodeContext explode;
};

// Whether decode_entry_data reads data of this method (stored, shrunk, imploded).
bool method_decodable(std::uint16_t method);

// Decodes the data of an entry of `method`, with its general purpose flags
// (implode's window and trees), from `in` into exactly `size` bytes to `out`.
// A method that is not decodable is bad_data.
[[nodiscard]] DecodeStatus decode_entry_data(EntryDecoders& d, std::uint16_t method, std::uint16_t flags, ByteSource in,
                                             std::uint64_t size, ByteSink out);

}  // namespace tolva
