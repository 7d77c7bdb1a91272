// Fuzz target: arbitrary bytes through the shrink decoder.
//
// The first three bytes give the entry's size (at most 1 MiB), the fourth how
// many bytes the source hands out per read (0: all it can), the rest is the
// shrunk data. The decoder must end with a status, write no more than the
// size, write exactly the size when it says ok, and agree with the test-only
// decoder whenever both read the data as valid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shrink/decode_helpers.h"
#include "shrink/shrink_reference.h"
#include "shrink/unshrink.h"

namespace {

void fail(const char* why) {
    std::fprintf(stderr, "fuzz_unshrink: %s\n", why);
    std::abort();
}

// One decoder for the whole process, so state kept between entries is exercised.
tolva::UnshrinkContext& decoder() {
    static tolva::UnshrinkContext context;
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t expanded = input[0] | std::size_t{input[1]} << 8 | std::size_t{input[2] & 0x0Fu} << 16;
    const std::size_t piece = input[3] == 0 ? SIZE_MAX : input[3];
    const std::vector<std::uint8_t> stream(input + 4, input + size);
    tolva::test::PieceSource in{stream, piece};
    tolva::test::CollectSink out;
    tolva::DecodeStatus status = tolva::unshrink(decoder(), in.source(), expanded, out.sink());
    if (out.bytes.size() > expanded) fail("more bytes than the size");
    if (status != tolva::DecodeStatus::ok) return 0;
    if (out.bytes.size() != expanded) fail("ok with fewer bytes than the size");
    std::vector<std::uint8_t> reference;
    try {
        reference = tolva::test::unshrink(stream, expanded);
    } catch (const std::exception&) {
        return 0;  // the test-only decoder is stricter about what follows the data
    }
    if (reference != out.bytes) fail("disagrees with the test-only decoder");
    return 0;
}
