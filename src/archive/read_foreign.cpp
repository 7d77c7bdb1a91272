// Entries with data descriptors, and the features of other tools that the
// reader refuses.
//
// An entry with flag bit 3 was written by a streaming tool: its local header
// holds zeros (or anything) where the CRC and sizes belong, and those follow
// the data in a descriptor of 12 bytes, or 16 with its optional signature.
// The forward walk cannot skip such data without its size, so the central
// directory is read once, from the end record at the end of the file, and
// the sizes are taken from there; the descriptor must then agree with them.
#include "read_foreign.h"

#include <algorithm>
#include <cstdio>

#include "base/report.h"
#include "byte_order.h"
#include "signatures.h"

namespace tolva::foreign {

namespace {

using byte_order::get16;
using byte_order::get32;

constexpr std::size_t kLongestComment = 0xFFFF;

bool read_at(Stream* s, std::int64_t at, void* data, std::size_t length) {
    return stream_seek(s, at, SEEK_SET) == 0 && stream_read(data, 1, length, s) == length;
}

}  // namespace

void CentralSizes::load(Stream* s) {
    loaded_ = true;
    const std::int64_t back = stream_tell(s);
    if (back < 0) return;
    if (stream_seek(s, 0, SEEK_END) == 0) {
        const std::int64_t size = stream_tell(s);
        // The end record is the last one in the file; only its comment follows it.
        const std::int64_t tail_size = std::min<std::int64_t>(size, kEndRecordSize + kLongestComment);
        std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
        if (tail_size >= static_cast<std::int64_t>(kEndRecordSize) &&
            read_at(s, size - tail_size, tail.data(), tail.size())) {
            for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
                if (get32(&tail[at]) != kEndRecordSignature) continue;
                const std::uint32_t cd_size = get32(&tail[at + 12]);
                const std::uint32_t cd_offset = get32(&tail[at + 16]);
                if (std::int64_t{cd_offset} + cd_size > size) break;
                std::vector<unsigned char> cd(cd_size);
                if (!read_at(s, cd_offset, cd.data(), cd.size())) break;
                for (std::size_t h = 0; h + kCentralHeaderSize <= cd.size();) {
                    if (get32(&cd[h]) != kCentralHeaderSignature) break;
                    Sizes& sizes = by_offset_[get32(&cd[h + 42])];
                    sizes = {get32(&cd[h + 16]), get32(&cd[h + 20]), get32(&cd[h + 24]), get16(&cd[h + 8]), {}};
                    std::copy_n(&cd[h + 6], sizes.compared.size(), sizes.compared.begin());
                    h += kCentralHeaderSize + get16(&cd[h + 28]) + get16(&cd[h + 30]) + get16(&cd[h + 32]);
                }
                break;
            }
        }
    }
    // Back to where the walk stands; a failure here shows in its next read.
    (void)stream_seek(s, back, SEEK_SET);
}

const Sizes* CentralSizes::find(Stream* s, std::uint32_t offset) {
    if (!loaded_) load(s);
    auto it = by_offset_.find(offset);
    return it == by_offset_.end() ? nullptr : &it->second;
}

ErrorCode read_descriptor(Stream* s, ArchiveEntry& e, const Sizes& central) {
    unsigned char d[16];
    auto failure = [&] { return stream_error(s) ? ZE_READ_FAILURE : ZE_UNEXPECTED_EOF; };
    if (stream_read(d, 1, 12, s) != 12) return failure();
    auto agrees = [&](const unsigned char* p) {
        return get32(p) == central.crc && get32(p + 4) == central.compressed && get32(p + 8) == central.uncompressed;
    };
    e.descriptor_length = 12;
    if (get32(d) == kDescriptorSignature) {
        // Signed, unless the 12 bytes read already are the whole descriptor
        // and its CRC just happens to equal the signature.
        if (stream_read(d + 12, 1, 4, s) != 4) return failure();
        if (agrees(d + 4)) {
            e.descriptor_length = 16;
            return ZE_OK;
        }
        if (stream_seek(s, -4, SEEK_CUR) != 0) return failure();
    }
    if (agrees(d)) return ZE_OK;
    warn_entry("data descriptor and central header differ for ", e);
    return ZE_BAD_STRUCTURE;
}

bool has_zip64_extra(const std::vector<unsigned char>& extra) {
    for (std::size_t at = 0; at + 4 <= extra.size(); at += std::size_t{4} + get16(&extra[at + 2]))
        if (get16(&extra[at]) == 0x0001) return true;
    return false;
}

}  // namespace tolva::foreign
