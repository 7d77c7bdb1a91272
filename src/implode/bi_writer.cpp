// The bit writer: bits least significant first, gathered into bytes and block writes.
#include "bi_writer.h"

#include <cstdio>

#include "imp_codes.h"

namespace tolva {
namespace {

constexpr unsigned kOutBytes = 4096;

struct BitWriter {
    Stream* out = nullptr;
    std::uint64_t bits = 0;  // pending bits, the oldest in bit 0
    unsigned count = 0;      // number of pending bits, below 16 between calls
    unsigned char bytes[kOutBytes];
    unsigned used = 0;
};

BitWriter bw;

int write_bytes() {
    if (bw.used == 0) return imp_ok;
    const std::size_t wanted = bw.used;
    bw.used = 0;
    if (stream_write(bw.bytes, 1, wanted, bw.out) != wanted || stream_error(bw.out) != 0) return imp_file_failure;
    return imp_ok;
}

}  // namespace

int bi_init(Stream* out) {
    if (out == nullptr) {
        std::fputs("\nError in bi_init: null file pointer", stderr);
        return imp_inconsistent;
    }
    bw.out = out;
    bw.bits = 0;
    bw.count = 0;
    bw.used = 0;
    return imp_ok;
}

int bi_put(unsigned value, unsigned n) {
    bw.bits |= static_cast<std::uint64_t>(value) << bw.count;
    bw.count += n;
    if (bw.count < 16) return imp_ok;
    bw.bytes[bw.used++] = static_cast<unsigned char>(bw.bits);
    bw.bytes[bw.used++] = static_cast<unsigned char>(bw.bits >> 8);
    bw.bits >>= 16;
    bw.count -= 16;
    if (bw.used + 2 > kOutBytes) return write_bytes();
    return imp_ok;
}

int bi_flush() {
    if (bw.count > 0) bw.bytes[bw.used++] = static_cast<unsigned char>(bw.bits);
    if (bw.count > 8) bw.bytes[bw.used++] = static_cast<unsigned char>(bw.bits >> 8);
    bw.bits = 0;
    bw.count = 0;
    int rc = write_bytes();
    bw.out = nullptr;
    return rc;
}

}  // namespace tolva
