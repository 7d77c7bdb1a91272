// The extra fields of an old entry compressed anew: the blocks that state the
// old file's times go, every other block and any unparsable tail stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"

namespace tolva {
namespace {

using Bytes = std::vector<unsigned char>;

// The id and the length go out low byte first: block(0x5455, "t") gives 55 54 01 00 74. The length
// counts the data alone, without the four bytes before it, and keeps only its low 16 bits.
Bytes block(unsigned id, const std::string& data) {
    std::string b;
    b += static_cast<char>(id & 0xFF);
    b += static_cast<char>(id >> 8);
    b += static_cast<char>(data.size() & 0xFF);
    b += static_cast<char>(data.size() >> 8);
    b += data;
    return Bytes(b.begin(), b.end());
}

Bytes joined(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The record holds each length apart from its bytes, so both are set here, and drop_time_extras
// has to change both together.
ArchiveEntry with_extras(const Bytes& local, const Bytes& central) {
    ArchiveEntry e;
    e.parts_mut().local_extra = local;
    e.parts_mut().central_extra = central;
    e.local_extra_length = static_cast<std::uint16_t>(local.size());
    e.central_extra_length = static_cast<std::uint16_t>(central.size());
    return e;
}

TEST(DropTimeExtras, TimeBlocksGoFromBothFieldsAndTheRestStays) {
    // The explicit 11 keeps the zero bytes, at which a plain literal would end.
    const Bytes unix_ids = block(0x7875, std::string("\1\4\0\0\0\0\4\0\0\0\0", 11));
    const Bytes other = block(0xCAFE, "xy");
    // Dropped blocks stand before and between kept ones, so the survivors must close up in their
    // old order: the local field shrinks from 70 bytes to 15 + 6 = 21, the central one from 36 to
    // 15.
    ArchiveEntry e = with_extras(
        joined({block(0x5455, std::string("\3\1\2\3\4\5\6\7\x08", 9)), unix_ids, block(0x000A, std::string(32, '\0')),
                other}),
        joined({block(0x5455, std::string("\1\1\2\3\4", 5)), block(0x5855, std::string(8, '\0')), unix_ids}));
    drop_time_extras(e);
    EXPECT_EQ(e.parts().local_extra, joined({unix_ids, other}));
    EXPECT_EQ(e.local_extra_length, unix_ids.size() + other.size());
    EXPECT_EQ(e.parts().central_extra, unix_ids);
    EXPECT_EQ(e.central_extra_length, unix_ids.size());
}

TEST(DropTimeExtras, ATailThatIsNoWholeBlockIsKeptAsItIs) {
    // Its id reads 0x5455, which is dropped when the block is whole; only the overrunning length
    // keeps these bytes.
    const Bytes tail = {0x55, 0x54, 0x09, 0x00, 0x03};  // says 9 bytes, holds 1
    ArchiveEntry e = with_extras(joined({block(0x5455, "t"), tail}), {});
    drop_time_extras(e);
    EXPECT_EQ(e.parts().local_extra, tail);
    EXPECT_EQ(e.local_extra_length, tail.size());
    EXPECT_EQ(e.central_extra_length, 0u);

    ArchiveEntry only_times = with_extras(block(0x5455, "t"), block(0x5455, "t"));
    drop_time_extras(only_times);
    EXPECT_EQ(only_times.local_extra_length, 0u);
    EXPECT_EQ(only_times.central_extra_length, 0u);
}

}  // namespace
}  // namespace tolva
