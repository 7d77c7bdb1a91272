// Throughput of the shrink coder and of CRC-32 on a few MB of text-like data
// (or on the files named on the command line). Not part of the test suite.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "compress/compress.h"
#include "shrink/shrink.h"
#include "support/data.h"
#include "support/files.h"

using namespace tolva;
using support::Bytes;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times whole shrink passes (setup, first pass, size, clear) and reports the fastest of five,
// while the CRC figure is the mean of five. shr_p2 is not called, so writing the output is not
// part of the result. A failed setup returns without printing a line.
void bench(const char* label, const Bytes& data, const std::string& temp_dir) {
    const int rounds = 5;
    // Larger than a real round's seconds, so the first round replaces it.
    double best = 1e9;
    std::uint32_t size = 0;
    ShrinkContext coder;
    coder.spill.temp_dir = temp_dir;  // where the overflow file goes
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        if (shr_setup(coder) != ZE_OK) return;
        // The last block may be shorter: 10000 bytes go in as 4096, 4096 and 1808.
        for (std::size_t at = 0; at < data.size(); at += 4096) {
            std::size_t n = std::min<std::size_t>(4096, data.size() - at);
            (void)shr_p1(coder, data.data() + at, n);
        }
        (void)shr_size(coder, &size);
        shr_clear(coder);
        best = std::min(best, seconds_since(start));
    }
    auto start = std::chrono::steady_clock::now();
    std::uint32_t crc = 0;
    // Each round restarts from 0, so crc ends as the value for one copy of the data.
    for (int r = 0; r < rounds; ++r) crc = crc32_update(0, data.data(), data.size());
    double crc_time = seconds_since(start) / rounds;
    // Decimal megabytes: 8 << 20 is 8388608 bytes and prints as 8.39.
    double mb = static_cast<double>(data.size()) / 1e6;
    std::printf("%-28s %8.2f MB -> %8zu bytes (%3d%% saved): shrink %7.1f MB/s, crc %7.0f MB/s (crc %08X)\n",
                label, mb, static_cast<std::size_t>(size), percent_saved(static_cast<std::uint32_t>(data.size()), size),
                mb / best, mb / crc_time, crc);
}

}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tolva_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string temp_dir = pattern;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) bench(argv[i], support::read_bytes(argv[i]), temp_dir);
    } else {
        bench("text-like (generated)", support::text_like(8 << 20, 1), temp_dir);
        bench("noise (generated)", support::noise(4 << 20, 1), temp_dir);
    }
    std::filesystem::remove_all(pattern);
    return 0;
}
