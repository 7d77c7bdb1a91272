// Fuzz target: arbitrary data through the shrink and the implode coder.
//
// The first input byte chooses the coders and the implode level, the rest is
// the file. For each coder the size it reports before output must equal the
// bytes its second pass writes, the output must decode back to the input with
// the test decoders and with the product's decoders, and no overflow file may
// be left once the coder is cleared.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "implode/explode.h"
#include "implode/implode.h"
#include "implode_decoder.h"
#include "shrink/decode_helpers.h"
#include "shrink/shrink.h"
#include "shrink/shrink_reference.h"
#include "shrink/unshrink.h"

namespace {

std::string g_dir;

void fail(const char* why) {
    std::fprintf(stderr, "fuzz_coders: %s\n", why);
    std::abort();
}

void expect_ok(tolva::ErrorCode rc, const char* what) {
    if (rc != tolva::ZE_OK) {
        std::fprintf(stderr, "fuzz_coders: %s returned %d\n", what, static_cast<int>(rc));
        std::abort();
    }
}

// Everything the stream holds, read from its start.
std::vector<unsigned char> stream_bytes(std::FILE* f) {
    std::vector<unsigned char> out;
    std::rewind(f);
    unsigned char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
    return out;
}

void expect_no_overflow_file() {
    if (!std::filesystem::is_empty(g_dir)) fail("an overflow file was left behind");
}

// One coder of each kind for the whole fuzzing process, so that state kept
// from one input to the next is exercised as a long run exercises it.
tolva::ShrinkContext& shrink_coder() {
    static tolva::ShrinkContext coder;
    coder.spill.temp_dir = g_dir;  // where the overflow files go
    return coder;
}
tolva::ImplodeContext& implode_coder() {
    static tolva::ImplodeContext coder;
    coder.spill.temp_dir = g_dir;
    return coder;
}

void run_shrink(const unsigned char* data, std::size_t size) {
    tolva::ShrinkContext& sc = shrink_coder();
    expect_ok(tolva::shr_setup(sc), "shr_setup");
    for (std::size_t at = 0; at < size; at += 4096) {
        std::size_t n = size - at < 4096 ? size - at : 4096;
        expect_ok(tolva::shr_p1(sc, data + at, n), "shr_p1");
    }
    std::uint32_t reported = 0;
    expect_ok(tolva::shr_size(sc, &reported), "shr_size");
    std::FILE* out = std::tmpfile();
    if (!out) fail("no tmpfile");
    expect_ok(tolva::shr_p2(sc, out), "shr_p2");
    tolva::shr_clear(sc);
    std::fflush(out);
    std::vector<unsigned char> written = stream_bytes(out);
    std::fclose(out);
    if (written.size() != reported) fail("shrink: reported size differs from the bytes written");
    std::vector<std::uint8_t> back;
    try {
        back = tolva::test::unshrink(written, size);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_coders: unshrink: %s\n", e.what());
        std::abort();
    }
    if (back.size() != size || (size != 0 && std::memcmp(back.data(), data, size) != 0))
        fail("shrink: output does not decode to the input");
    static tolva::UnshrinkContext decoder;
    tolva::test::PieceSource in{written, 4096};
    tolva::test::CollectSink product;
    if (tolva::unshrink(decoder, in.source(), size, product.sink()) != tolva::DecodeStatus::ok || product.bytes != back)
        fail("shrink: the product's decoder does not give back the input");
    expect_no_overflow_file();
}

void run_implode(const unsigned char* data, std::size_t size, int level) {
    tolva::ImplodeContext& ic = implode_coder();
    expect_ok(tolva::imp_setup(ic, static_cast<std::int32_t>(size), level), "imp_setup");
    for (std::size_t at = 0; at < size; at += 4096) {
        std::size_t n = size - at < 4096 ? size - at : 4096;
        expect_ok(tolva::imp_p1(ic, data + at, static_cast<int>(n)), "imp_p1");
    }
    std::uint32_t reported = 0;
    std::uint8_t flags = 0;
    expect_ok(tolva::imp_size(ic, &reported, &flags), "imp_size");
    std::FILE* out = std::tmpfile();
    if (!out) fail("no tmpfile");
    expect_ok(tolva::imp_p2(ic, out), "imp_p2");
    tolva::imp_clear(ic);
    std::fflush(out);
    std::vector<unsigned char> written = stream_bytes(out);
    std::fclose(out);
    if (written.size() != reported) fail("implode: reported size differs from the bytes written");
    std::string why;
    auto decoded = tolva::test::implode_decode(written.data(), written.size(), size, flags, &why);
    if (!decoded) {
        std::fprintf(stderr, "fuzz_coders: implode output does not decode: %s\n", why.c_str());
        std::abort();
    }
    if (decoded->data.size() != size || (size != 0 && std::memcmp(decoded->data.data(), data, size) != 0))
        fail("implode: output does not decode to the input");
    static tolva::ExplodeContext decoder;
    tolva::test::PieceSource in{written, 4096};
    tolva::test::CollectSink product;
    if (tolva::explode(decoder, in.source(), size, flags, product.sink()) != tolva::DecodeStatus::ok ||
        product.bytes != decoded->data)
        fail("implode: the product's decoder does not give back the input");
    expect_no_overflow_file();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = "/tmp/tolva-fuzz-coders-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("no temporary directory");
    g_dir = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choice = input[0];
    const unsigned char* data = input + 1;
    std::size_t length = size - 1;
    // Bit 7 repeats the data eight times: long inputs with long matches
    // without the fuzzer having to find them byte by byte.
    std::vector<unsigned char> repeated;
    if ((choice & 0x80) != 0 && length != 0) {
        for (int i = 0; i < 8; ++i) repeated.insert(repeated.end(), data, data + length);
        data = repeated.data();
        length = repeated.size();
    }
    const int level = 1 + static_cast<int>(choice & 0x0F) % 9;
    if ((choice & 0x10) == 0) run_shrink(data, length);
    if ((choice & 0x20) == 0) run_implode(data, length, level);
    return 0;
}
