// The extra fields of an entry whose data is compressed anew.
//
// An extra field is a run of blocks, each a 16-bit id, a 16-bit length and
// that many bytes. Three kinds state the file's times (the extended
// timestamp, the NTFS times and the old Unix field); extractors prefer them
// to the header's DOS time, so kept on new data they would restore the old
// file's date. They go; every other block stays as it was.
#include <algorithm>

#include "archive/archive.h"
#include "byte_order.h"

namespace tolva {

namespace {

constexpr std::uint16_t kTimeBlockIds[] = {0x5455, 0x000A, 0x5855};

bool states_times(std::uint16_t id) {
    return std::find(std::begin(kTimeBlockIds), std::end(kTimeBlockIds), id) != std::end(kTimeBlockIds);
}

// Drops the time blocks of one field; a tail too short to be a whole block is kept as it is.
void drop_time_blocks(std::vector<unsigned char>& field, std::uint16_t& length) {
    std::vector<unsigned char> kept;
    std::size_t at = 0;
    while (at + 4 <= length) {
        const std::size_t block = 4 + std::size_t{byte_order::get16(&field[at + 2])};
        if (at + block > length) break;
        if (!states_times(byte_order::get16(&field[at])))
            kept.insert(kept.end(), field.begin() + static_cast<std::ptrdiff_t>(at),
                        field.begin() + static_cast<std::ptrdiff_t>(at + block));
        at += block;
    }
    kept.insert(kept.end(), field.begin() + static_cast<std::ptrdiff_t>(at), field.begin() + length);
    length = static_cast<std::uint16_t>(kept.size());
    field = std::move(kept);
}

}  // namespace

void drop_time_extras(ArchiveEntry& e) {
    if (!e.optional || (e.local_extra_length == 0 && e.central_extra_length == 0)) return;
    EntryParts& parts = e.parts_mut();
    drop_time_blocks(parts.local_extra, e.local_extra_length);
    drop_time_blocks(parts.central_extra, e.central_extra_length);
}

}  // namespace tolva
