// What the reader needs for archives written by other tools: entries whose
// sizes follow their data (flag bit 3), and the features it refuses.
// Internal to the archive library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "base/zip_format.h"

namespace tolva::foreign {

inline constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

// The numbers a data descriptor repeats, as the central header has them,
// and the central bytes that are compared with the local header (version
// needed through name length), for a local header that is compared early.
struct Sizes {
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t uncompressed = 0;
    std::uint16_t flags = 0;
    std::array<unsigned char, 24> compared{};
};

// The central directory's sizes by local header offset, read on first need
// (only an entry with a data descriptor needs it), found from the end record
// at the end of the file. The stream is left where it was.
class CentralSizes {
public:
    // The sizes of the entry whose local header lies at `offset`, or null.
    [[nodiscard]] const Sizes* find(Stream* s, std::uint32_t offset);

private:
    void load(Stream* s);
    bool loaded_ = false;
    std::unordered_map<std::uint32_t, Sizes> by_offset_;
};

// Reads the descriptor behind an entry's data (the stream stands right after
// the data) and checks it against the central numbers; sets
// e.descriptor_length. ZE_OK, a read failure, or ZE_BAD_STRUCTURE after a
// warning naming the entry.
[[nodiscard]] ErrorCode read_descriptor(Stream* s, ArchiveEntry& e, const Sizes& central);

// True when a local extra field holds a Zip64 block (header id 1).
bool has_zip64_extra(const std::vector<unsigned char>& extra);

}  // namespace tolva::foreign
