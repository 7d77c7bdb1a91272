// Fuzz target: arbitrary bytes through the implode decoder.
//
// The first three bytes give the entry's size (at most 1 MiB), the fourth
// the general-purpose flags (bits 1 and 2) and in its high bits how many
// bytes the source hands out per read, the rest is the imploded data. The
// decoder must end with a status, write no more than the size, write exactly
// the size when it says ok, and agree with the test-only decoder whenever
// both read the data as valid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "implode/explode.h"
#include "implode_decoder.h"
#include "shrink/decode_helpers.h"

namespace {

void fail(const char* why) {
    std::fprintf(stderr, "fuzz_explode: %s\n", why);
    std::abort();
}

tolva::ExplodeContext& decoder() {
    static tolva::ExplodeContext context;
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t expanded = input[0] | std::size_t{input[1]} << 8 | std::size_t{input[2] & 0x0Fu} << 16;
    const auto flags = static_cast<std::uint16_t>(input[3] & 6);
    const std::size_t piece = (input[3] >> 3) == 0 ? SIZE_MAX : (input[3] >> 3);
    const std::vector<std::uint8_t> stream(input + 4, input + size);
    tolva::test::PieceSource in{stream, piece};
    tolva::test::CollectSink out;
    tolva::DecodeStatus status = tolva::explode(decoder(), in.source(), expanded, flags, out.sink());
    if (out.bytes.size() > expanded) fail("more bytes than the size");
    if (status != tolva::DecodeStatus::ok) return 0;
    if (out.bytes.size() != expanded) fail("ok with fewer bytes than the size");
    std::string why;
    auto reference = tolva::test::implode_decode(stream.data(), stream.size(), expanded,
                                                 static_cast<std::uint8_t>(flags), &why);
    if (reference && reference->data != out.bytes) fail("disagrees with the test-only decoder");
    return 0;
}
