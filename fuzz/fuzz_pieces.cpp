// Fuzz target: a file imploded in pieces on several threads against the
// one-thread coder.
//
// The input is a recipe: byte 0 the level and the tree form, byte 1 the
// threads and the number of pieces, byte 2 the size, then two bytes per
// split point, then a pattern. The file is the pattern repeated with a
// changing byte now and then, so that it holds long matches and anchors
// alike, at a size of 140 to 650 KiB. Whenever the parallel coder takes the
// file, its size, flags, CRC, bytes and the ring it leaves must be those of
// the one-thread coder; whenever it declines, the context must be untouched.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "implode/implode.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string g_dir;

void fail(const char* why) {
    std::fprintf(stderr, "fuzz_pieces: %s\n", why);
    std::abort();
}

Bytes stream_bytes(std::FILE* f) {
    Bytes out;
    std::rewind(f);
    unsigned char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
    return out;
}

struct Result {
    std::uint32_t size = 0;
    std::uint8_t flags = 0;
    Bytes bytes;
    tolva::ImplodeHistory ring;
};

Bytes written(tolva::ImplodeContext& ctx) {
    std::FILE* out = std::tmpfile();
    if (!out) fail("no tmpfile");
    if (tolva::imp_p2(ctx, out) != tolva::ZE_OK) fail("imp_p2 failed");
    std::fflush(out);
    Bytes bytes = stream_bytes(out);
    std::fclose(out);
    return bytes;
}

Result one_thread(const Bytes& data, int level, tolva::ImplodeForm form) {
    Result r;
    tolva::ImplodeContext ctx;
    ctx.spill.temp_dir = g_dir;
    if (tolva::imp_setup(ctx, static_cast<std::int32_t>(data.size()), level, form) != tolva::ZE_OK)
        fail("imp_setup failed");
    for (std::size_t at = 0; at < data.size(); at += 4096) {
        const int n = static_cast<int>(std::min<std::size_t>(4096, data.size() - at));
        if (tolva::imp_p1(ctx, data.data() + at, n) != tolva::ZE_OK) fail("imp_p1 failed");
    }
    if (tolva::imp_size(ctx, &r.size, &r.flags) != tolva::ZE_OK) fail("imp_size failed");
    r.bytes = written(ctx);
    tolva::imp_clear(ctx);
    tolva::imp_save_history(ctx, r.ring);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = "/tmp/tolva-fuzz-pieces-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("no temporary directory");
    g_dir = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 4) return 0;
    const int level = input[0] % 10;
    tolva::ImplodeForm form;
    form.trees = static_cast<tolva::ImplodeForm::Trees>((input[0] / 10) % 3);
    const unsigned threads = 1 + input[1] % 6;
    const unsigned pieces = 2 + (input[1] / 6) % 6;
    const std::size_t file_size = 140 * 1024 + static_cast<std::size_t>(input[2]) * 2048;
    std::size_t at = 3;
    // Split points at least a smallest piece apart, shifted by the input.
    std::vector<std::int64_t> starts;
    std::int64_t previous = 0;
    for (unsigned k = 1; k < pieces && at + 1 < size; ++k, at += 2) {
        const std::int64_t shift = (input[at] << 8 | input[at + 1]) % 40000;
        previous += 69632 + shift;
        starts.push_back(previous);
    }
    if (at >= size) return 0;
    const Bytes pattern(input + at, input + size);

    Bytes data;
    data.reserve(file_size);
    std::uint32_t step = 0;
    while (data.size() < file_size) {
        const std::size_t n = std::min(pattern.size(), file_size - data.size());
        data.insert(data.end(), pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(n));
        // A changed byte now and then: anchors among the long matches.
        step = step * 1103515245u + 12345u;
        if ((step >> 16) % 4 != 0 && !data.empty()) data[data.size() - 1 - (step >> 8) % n] ^= static_cast<unsigned char>(step >> 24);
    }

    const tolva::ImplodeReader read = [&data](unsigned char* place, std::size_t length, std::int64_t offset) -> long {
        const std::size_t from = static_cast<std::size_t>(offset);
        if (from >= data.size()) return 0;
        const std::size_t n = std::min(length, data.size() - from);
        std::memcpy(place, data.data() + from, n);
        return static_cast<long>(n);
    };
    tolva::ImplodeContext ctx;
    ctx.spill.temp_dir = g_dir;  // where the records go that do not stay in memory
    Result many;
    std::uint32_t crc = 0;
    const bool split = tolva::imp_size_parallel(ctx, read, static_cast<std::int32_t>(data.size()), level,
                                                tolva::ImplodeSplit{threads, starts}, &many.size, &many.flags, &crc,
                                                form);
    if (!split) {
        // Declined: the context is idle and holds the ring it had.
        tolva::ImplodeHistory ring;
        tolva::imp_save_history(ctx, ring);
        if (!ring.same_ring(tolva::ImplodeHistory{})) fail("a declined file changed the ring");
        std::uint32_t s = 0;
        std::uint8_t f = 0;
        if (tolva::imp_size(ctx, &s, &f) != tolva::ZE_INTERNAL_LOGIC) fail("a declined file left the context sized");
        return 0;
    }
    many.bytes = written(ctx);
    tolva::imp_clear(ctx);
    tolva::imp_save_history(ctx, many.ring);
    const Result one = one_thread(data, level, form);
    if (crc != tolva::crc32_update(0, data.data(), data.size())) fail("the CRC differs");
    if (many.size != one.size || many.flags != one.flags) fail("size or flags differ from one thread");
    if (many.bytes != one.bytes) fail("bytes differ from one thread");
    if (!many.ring.same_ring(one.ring)) fail("the ring left differs from one thread");
    return 0;
}
