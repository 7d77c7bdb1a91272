// A whole archive in memory from a list of items, through the archive
// library's header writers.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/crc32.h"
#include "base/zip_format.h"
#include "dos/dos.h"
#include "lib_context.h"

namespace tolva::lib {
namespace {

// Builds a ZIP archive in a memory stream in two passes over the items. The first checks each item
// and prepares its ArchiveEntry; the second codes the items one by one, writes header and data,
// and records in the entry the sizes, CRC and offset that the central directory repeats
// afterwards. Offsets come from a byte count kept beside the stream, so whatever is written must
// also be counted. A refused item leaves a message with its index, counted from 0, in the context.
tolva_status refuse(tolva_context& ctx, std::size_t index, const char* why, tolva_status status) {
    ctx.message = "item " + std::to_string(index) + ": " + why;
    return status;
}

// The archive's bytes, gathered in a memory stream.
class ArchiveOut {
public:
    Stream* stream() { return memory_.stream(); }
    std::uint64_t position() const { return written_; }
    // Counts the bytes before writing them, so after a failed write the position is no longer true
    // and the archive has to be given up. Size 0 succeeds without touching the stream, which lets
    // an empty item pass a null pointer.
    bool write(const void* data, std::size_t size) {
        written_ += size;
        return size == 0 || stream_write(data, 1, size, memory_.stream()) == size;
    }
    // For headers, which the archive library writes straight to stream() and write() therefore
    // never counts. Leaving out a call would shift every later offset.
    void note_written(std::uint64_t size) { written_ += size; }
    // Closes the stream; false when its bytes did not all arrive.
    bool finish(uint8_t** out, size_t* out_size) {
        if (!memory_.close()) return false;
        *out_size = memory_.size();
        *out = reinterpret_cast<uint8_t*>(memory_.release());
        return true;
    }

private:
    MemoryStream memory_;
    std::uint64_t written_ = 0;
};

// Codes one item, checked already, into `packed` (nothing for stored ones);
// sets the entry's method, flags, sizes and CRC.
tolva_status code_item(tolva_context& ctx, const tolva_item& item, ArchiveEntry& entry, Packed& packed) {
    const auto* data = static_cast<const unsigned char*>(item.data);
    std::uint8_t flag_byte = 0;
    ErrorCode rc = ZE_OK;
    switch (item.method) {
        case TOLVA_METHOD_STORED:
            break;
        case TOLVA_METHOD_SHRUNK:
            rc = shrink_buffer(ctx, data, item.size, packed);
            break;
        case TOLVA_METHOD_IMPLODED: {
            ImplodeForm form;
            (void)implode_form(item.window, item.literal_tree, item.level, form);  // checked before
            rc = implode_buffer(ctx, data, item.size, form, static_cast<int>(item.level), packed, &flag_byte);
            break;
        }
        default:
            return TOLVA_E_INTERNAL;  // checked before
    }
    if (rc != ZE_OK) return status_of(rc);
    entry.method = static_cast<std::uint16_t>(item.method);
    // The local and the central header get the same flags. They stay 0 unless implode_buffer sets
    // them.
    entry.flags = entry.local_flags = flag_byte;
    // The cast relies on write_archive having held the size to kLargestInput.
    entry.uncompressed_size = static_cast<std::uint32_t>(item.size);
    entry.compressed_size =
        static_cast<std::uint32_t>(item.method == TOLVA_METHOD_STORED ? item.size : packed.size);
    // An empty item may have null data, so its CRC is set to 0 directly instead of being computed.
    entry.crc = item.size == 0 ? 0 : crc32_update(0, data, item.size);
    return TOLVA_OK;
}

}  // namespace

tolva_status write_archive(tolva_context& ctx, const tolva_item* items, std::size_t count, const char* comment,
                           uint8_t** out, size_t* out_size) {
    if (count > 0xFFFF) return TOLVA_E_TOO_BIG;
    const std::size_t comment_length = comment == nullptr ? 0 : std::strlen(comment);
    if (comment_length > 0xFFFF) return TOLVA_E_ARGUMENT;

    // The entries first, each checked before anything of it is coded.
    std::vector<ArchiveEntry> entries(count);
    // Checking the whole list first means that a bad last item is refused before time is spent
    // coding the ones ahead of it.
    for (std::size_t i = 0; i < count; ++i) {
        const tolva_item& item = items[i];
        if (item.name == nullptr) return refuse(ctx, i, "no name", TOLVA_E_ARGUMENT);
        if (item.data == nullptr && item.size != 0) return refuse(ctx, i, "no data", TOLVA_E_ARGUMENT);
        const std::size_t name_length = std::strlen(item.name);
        if (name_length > 0xFFFF) return refuse(ctx, i, "name longer than 65535 bytes", TOLVA_E_ARGUMENT);
        if (item.size > kLargestInput) return refuse(ctx, i, "2 GiB or more", TOLVA_E_TOO_BIG);
        ImplodeForm form;
        if (item.method != TOLVA_METHOD_STORED && item.method != TOLVA_METHOD_SHRUNK &&
            item.method != TOLVA_METHOD_IMPLODED)
            return refuse(ctx, i, "unknown method", TOLVA_E_ARGUMENT);
        // Only the verdict counts here; the form is dropped and code_item derives it again from
        // the same options.
        if (item.method == TOLVA_METHOD_IMPLODED && !implode_form(item.window, item.literal_tree, item.level, form))
            return refuse(ctx, i, "unknown implode option", TOLVA_E_ARGUMENT);
        ArchiveEntry& e = entries[i];
        e.name = item.name;  // no disk name: the entry's own (head and tail 0)
        e.name_length = static_cast<std::uint16_t>(name_length);
        e.version_made_by = kVersionMadeBy;
        e.version_needed = kVersionNeeded;
        e.mod_time = item.dos_time;
    }

    ArchiveOut archive;
    if (archive.stream() == nullptr) return TOLVA_E_MEMORY;
    for (std::size_t i = 0; i < count; ++i) {
        ArchiveEntry& e = entries[i];
        Packed packed;
        const tolva_status status = code_item(ctx, items[i], e, packed);
        if (status != TOLVA_OK) return status;
        // Computed in 64 bits, so the sum cannot wrap before it is compared. With the format's
        // 30-byte local header, a first item with a 5-byte name and 100 stored bytes ends at 0 +
        // 30 + 5 + 100 = 135, which becomes the offset of the second. The check has to follow
        // code_item, which sets compressed_size.
        const std::uint64_t end = archive.position() + kLocalHeaderSize + e.name_length + e.compressed_size;
        if (end > kArchiveLimit) return refuse(ctx, i, "the archive would pass 4 GiB", TOLVA_E_TOO_BIG);
        // Taken before the header is written, so it points at the header's first byte; the central
        // header written later refers back to it.
        e.local_offset = static_cast<std::uint32_t>(archive.position());
        if (put_local_header(e, archive.stream()) != ZE_OK) return TOLVA_E_MEMORY;
        archive.note_written(kLocalHeaderSize + e.name_length);
        // A stored item leaves packed empty, so its bytes come directly from the caller's buffer.
        const void* data = items[i].method == TOLVA_METHOD_STORED ? items[i].data : packed.data;
        if (!archive.write(data, e.compressed_size)) return TOLVA_E_MEMORY;
    }
    const std::uint64_t cd_start = archive.position();
    // Runs only after all items are coded, since each central header repeats values that the loop
    // above filled in.
    for (const ArchiveEntry& e : entries) {
        if (put_central_header(e, archive.stream()) != ZE_OK) return TOLVA_E_MEMORY;
        archive.note_written(kCentralHeaderSize + e.name_length);
    }
    const std::uint64_t cd_end = archive.position();
    // The check per item covers only local headers and data, so the directory, end record and
    // comment are measured here. With no items, cd_start and cd_end are both 0 and just the end
    // record and comment are written.
    if (cd_end + kEndRecordSize + comment_length > kArchiveLimit) return TOLVA_E_TOO_BIG;
    if (put_end_record(static_cast<std::uint16_t>(count), static_cast<std::uint32_t>(cd_end - cd_start),
                       static_cast<std::uint32_t>(cd_start), static_cast<std::uint16_t>(comment_length),
                       comment == nullptr ? "" : comment, archive.stream()) != ZE_OK)
        return TOLVA_E_MEMORY;
    // The outputs are set only here, after the stream has closed successfully, so every earlier
    // return leaves them as tolva_write_archive cleared them.
    if (!archive.finish(out, out_size)) return TOLVA_E_MEMORY;
    return TOLVA_OK;
}

}  // namespace tolva::lib

extern "C" tolva_status tolva_write_archive(tolva_context* ctx, const tolva_item* items, size_t count,
                                            const char* comment, uint8_t** out, size_t* out_size) {
    return tolva::lib::guarded(ctx, [&] {
        // A null items pointer is accepted with count 0, because then no element is ever read.
        if (ctx == nullptr || out == nullptr || out_size == nullptr || (items == nullptr && count != 0))
            return TOLVA_E_ARGUMENT;
        *out = nullptr;
        *out_size = 0;
        return tolva::lib::write_archive(*ctx, items, count, comment, out, out_size);
    });
}
