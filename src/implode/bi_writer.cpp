// The bit writer: bits least significant first, gathered into bytes and block writes.
#include "bi_writer.h"

namespace tolva {
ImpResult bi_write_bytes(BitWriter& bw) {
    if (bw.used == 0) return ImpResult::ok;
    const std::size_t wanted = bw.used;
    // Cleared before the write, so a failed block is dropped, not offered again.
    bw.used = 0;
    if (stream_write(bw.bytes, 1, wanted, bw.out) != wanted || stream_error(bw.out) != 0)
        return ImpResult::file_failure;
    return ImpResult::ok;
}

void bi_init(BitWriter& bw, Stream* out) {
    bw.out = out;
    bw.bits = 0;
    bw.count = 0;
    bw.used = 0;
}

ImpResult bi_flush(BitWriter& bw) {
    // Fewer than 16 bits are pending and two bytes are always free here, so no room check is
    // needed; 11 bits take two bytes, the second topped with five 0 bits.
    if (bw.count > 0) bw.bytes[bw.used++] = static_cast<unsigned char>(bw.bits);
    if (bw.count > 8) bw.bytes[bw.used++] = static_cast<unsigned char>(bw.bits >> 8);
    bw.bits = 0;
    bw.count = 0;
    const ImpResult rc = bi_write_bytes(bw);
    // Unbound on failure too; bi_init must come before further use.
    bw.out = nullptr;
    return rc;
}

}  // namespace tolva
