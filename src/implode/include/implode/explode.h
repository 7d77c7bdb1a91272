// The implode decoder (method 6): a 4 KiB or 8 KiB window, a length and a
// distance tree, and with a literal tree or without, as the general-purpose
// flags of the entry say.
//
// An ExplodeContext holds all state of the decoder; the caller owns it and
// may reuse it for any number of entries, one at a time. Contexts share
// nothing, so each thread may decode with its own. Its buffers (about
// 100 KiB) come with the first entry and stay for the next.
#pragma once

#include <cstdint>
#include <memory>

#include "base/decode_io.h"

namespace tolva {

struct ExplodeBuffers;  // private to the decoder

struct ExplodeContext {
    ExplodeContext();
    ~ExplodeContext();
    ExplodeContext(const ExplodeContext&) = delete;
    ExplodeContext& operator=(const ExplodeContext&) = delete;

    std::unique_ptr<ExplodeBuffers> buffers;
};

// The general-purpose flag bits that select the variant.
inline constexpr std::uint16_t kExplodeWindow8K = 2;     // else a 4 KiB window
inline constexpr std::uint16_t kExplodeLiteralTree = 4;  // else literals are raw bytes

// Decodes exactly size bytes from the imploded data of in, with the variant
// of flags (other bits are ignored), and hands them to out. Positions before
// the first byte read as zeros. Never reads past what in gives, never
// throws, and ends after at most size bytes of output: ok, truncated (in
// ended first), bad_data (a tree that is not a prefix code of all its
// values, a code no tree holds, a match that runs past size), read_failed,
// write_failed or no_memory.
[[nodiscard]] DecodeStatus explode(ExplodeContext& ctx, ByteSource in, std::uint64_t size, std::uint16_t flags,
                                   ByteSink out);

}  // namespace tolva
