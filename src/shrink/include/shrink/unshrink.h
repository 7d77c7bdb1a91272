// The shrink decoder (method 1): LZW with 9- to 13-bit codes, the width
// raised by the control pair 256 1 and the leaves dropped by 256 2.
//
// An UnshrinkContext holds all state of the decoder; the caller owns it and
// may reuse it for any number of entries, one at a time. Contexts share
// nothing, so each thread may decode with its own. Its tables (about 150 KiB)
// come with the first entry and stay for the next.
#pragma once

#include <cstdint>
#include <memory>

#include "base/decode_io.h"

namespace tolva {

struct UnshrinkTables;  // private to unshrink.cpp

struct UnshrinkContext {
    UnshrinkContext();
    ~UnshrinkContext();
    UnshrinkContext(const UnshrinkContext&) = delete;
    UnshrinkContext& operator=(const UnshrinkContext&) = delete;

    std::unique_ptr<UnshrinkTables> tables;
};

// Decodes exactly size bytes from the shrunk data of in and hands them to
// out. Never reads past what in gives, never throws, and ends after at most
// size bytes of output plus the input's length in codes: ok, truncated (in
// ended first), bad_data (an unknown or not yet defined code, a bad control
// pair, a string that runs past size), read_failed, write_failed or
// no_memory.
[[nodiscard]] DecodeStatus unshrink(UnshrinkContext& ctx, ByteSource in, std::uint64_t size, ByteSink out);

}  // namespace tolva
