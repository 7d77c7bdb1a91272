// A whole archive in memory from a list of items, through the archive
// library's header writers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/crc32.h"
#include "base/zip_format.h"
#include "dos/dos.h"
#include "lib_context.h"

namespace tolva::lib {
namespace {

// The program tries both coders on files of at most this many bytes.
constexpr std::size_t kBothLimit = 512;

tolva_status refuse(tolva_context& ctx, std::size_t index, const char* name, const char* why, tolva_status status) {
    ctx.message = "item " + std::to_string(index);
    if (name != nullptr && *name != '\0') ctx.message += std::string(" (") + name + ")";
    ctx.message += std::string(": ") + why;
    return status;
}

bool coded_by_library(const tolva_item& item) { return item.precompressed == 0; }

// Whether the implode coder runs over the item (and so moves a run's ring on).
bool implode_runs(const tolva_item& item) {
    if (!coded_by_library(item)) return false;
    return item.method == TOLVA_METHOD_IMPLODED || (item.method == TOLVA_METHOD_AUTO && item.size != 0);
}

bool date_ok(const tolva_date& d) {
    return d.year >= 1980 && d.year <= 2107 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 &&
           d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

// Why the item cannot be written, or null.
const char* item_fault(const tolva_item& item, tolva_status& status) {
    status = TOLVA_E_ARGUMENT;
    if (item.name == nullptr) return "no name";
    if (item.name[0] == '\0') return "empty name";
    if (std::strlen(item.name) > 0xFFFF) return "name longer than 65535 bytes";
    if (item.data == nullptr && item.size != 0) return "no data";
    if (item.comment != nullptr && std::strlen(item.comment) > 0xFFFF) return "comment longer than 65535 bytes";
    if (item.attributes > 0xFF) return "attributes beyond one byte";
    if (item.date.year != 0 && !date_ok(item.date)) return "no date of 1980 to 2107";
    if (item.history > TOLVA_HISTORY_RUN) return "unknown history";
    if (!coded_by_library(item)) {
        if (item.method > 0xFFFF) return "method beyond 65535";
        status = TOLVA_E_TOO_BIG;
        if (item.size > 0xFFFFFFFFu) return "4 GiB of data or more";
        return nullptr;
    }
    if (item.method != TOLVA_METHOD_STORED && item.method != TOLVA_METHOD_SHRUNK &&
        item.method != TOLVA_METHOD_IMPLODED && item.method != TOLVA_METHOD_AUTO)
        return "unknown method";
    ImplodeForm form;
    if ((item.method == TOLVA_METHOD_IMPLODED || item.method == TOLVA_METHOD_AUTO) &&
        !implode_form(item.window, item.literal_tree, item.level, form))
        return "unknown implode option";
    status = TOLVA_E_TOO_BIG;
    if (item.size > kLargestInput) return "2 GiB or more";
    return nullptr;
}

// The archive's bytes, gathered in a memory stream.
class ArchiveOut {
public:
    Stream* stream() { return memory_.stream(); }
    std::uint64_t position() const { return written_; }
    bool write(const void* data, std::size_t size) {
        written_ += size;
        return size == 0 || stream_write(data, 1, size, memory_.stream()) == size;
    }
    void note_written(std::uint64_t size) { written_ += size; }
    // Closes the stream and hands its bytes to the caller.
    tolva_status finish(const Output& out) {
        if (!memory_.close()) return TOLVA_E_MEMORY;
        if (memory_.size() > out.room()) return out.too_small(memory_.size());
        const std::size_t size = memory_.size();
        return out.deliver(reinterpret_cast<unsigned char*>(memory_.release()), size);
    }

private:
    MemoryStream memory_;
    std::uint64_t written_ = 0;
};

// One item's data as the entry holds it.
struct ItemData {
    Coded shrunk, imploded;
    const void* data = nullptr;  // what goes behind the local header
};

// Codes one checked item into `coded` (nothing for stored and precompressed
// ones), starting implode from `ring` when given, and sets the entry's
// method, flags, sizes and CRC. For the program's choice the smallest wins,
// ties going to shrunk, and a coder must beat the content; the flag bits
// are implode's whichever method wins, as the program writes them.
tolva_status code_item(tolva_context& ctx, const tolva_item& item, const ImplodeHistory* ring, ArchiveEntry& entry,
                       ItemData& coded) {
    const auto* data = static_cast<const unsigned char*>(item.data);
    if (!coded_by_library(item)) {
        entry.method = static_cast<std::uint16_t>(item.method);
        entry.flags = entry.local_flags = item.flags;
        entry.uncompressed_size = item.uncompressed_size;
        entry.compressed_size = static_cast<std::uint32_t>(item.size);
        entry.crc = item.crc;
        coded.data = item.data;
        return TOLVA_OK;
    }
    const bool automatic = item.method == TOLVA_METHOD_AUTO;
    const bool shrink = item.method == TOLVA_METHOD_SHRUNK || (automatic && item.size != 0 && item.size <= kBothLimit);
    const bool implode = implode_runs(item);
    if (shrink) {
        const ErrorCode rc = shrink_buffer(ctx, data, item.size, SIZE_MAX, coded.shrunk);
        if (rc != ZE_OK) return status_of(rc);
    }
    if (implode) {
        ImplodeForm form;
        (void)implode_form(item.window, item.literal_tree, item.level, form);  // checked before
        const ErrorCode rc = implode_buffer(ctx, data, item.size, form, static_cast<int>(item.level), ring, SIZE_MAX,
                                            coded.imploded);
        if (rc != ZE_OK) return status_of(rc);
    }
    const auto count = static_cast<std::uint32_t>(item.size);
    std::uint32_t method = item.method;
    if (automatic) {
        if (implode && coded.imploded.size < count && (!shrink || coded.imploded.size < coded.shrunk.size))
            method = TOLVA_METHOD_IMPLODED;
        else if (shrink && coded.shrunk.size < count)
            method = TOLVA_METHOD_SHRUNK;
        else
            method = TOLVA_METHOD_STORED;
    }
    const Coded* chosen = method == TOLVA_METHOD_IMPLODED ? &coded.imploded
                          : method == TOLVA_METHOD_SHRUNK ? &coded.shrunk
                                                          : nullptr;
    entry.method = static_cast<std::uint16_t>(method);
    entry.flags = entry.local_flags = implode ? coded.imploded.flag_byte : 0;
    entry.uncompressed_size = count;
    entry.compressed_size = chosen != nullptr ? chosen->size : count;
    entry.crc = item.size == 0 ? 0 : crc32_update(0, data, item.size);
    coded.data = chosen != nullptr ? static_cast<const void*>(chosen->packed.data) : item.data;
    return TOLVA_OK;
}

tolva_status write_archive(tolva_context& ctx, const tolva_item* items, std::size_t count, const char* comment,
                           const Output& out) {
    if (count > 0xFFFF) return TOLVA_E_TOO_BIG;
    const std::size_t comment_length = comment == nullptr ? 0 : std::strlen(comment);
    if (comment_length > 0xFFFF) return TOLVA_E_ARGUMENT;

    // The entries first, each checked before anything of it is coded.
    std::vector<ArchiveEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        const tolva_item& item = items[i];
        tolva_status status = TOLVA_OK;
        if (const char* fault = item_fault(item, status)) return refuse(ctx, i, item.name, fault, status);
        ArchiveEntry& e = entries[i];
        e.name = item.name;  // no disk name: the entry's own (head and tail 0)
        e.name_length = static_cast<std::uint16_t>(std::strlen(item.name));
        e.version_made_by = kVersionMadeBy;
        e.version_needed = kVersionNeeded;
        e.mod_time = item.date.year != 0 ? make_dos_time(item.date.year, item.date.month, item.date.day,
                                                         item.date.hour, item.date.minute, item.date.second)
                                         : item.dos_time;
        e.external_attributes = item.attributes;
        if (item.comment != nullptr && item.comment[0] != '\0') {
            e.parts_mut().comment = item.comment;
            e.comment_length = static_cast<std::uint16_t>(e.parts().comment.size());
        }
    }

    ArchiveOut archive;
    if (archive.stream() == nullptr) return TOLVA_E_MEMORY;
    // The ring a program run over the items so far would carry on.
    auto ring = std::make_unique<ImplodeHistory>();
    for (std::size_t i = 0; i < count; ++i) {
        const tolva_item& item = items[i];
        ArchiveEntry& e = entries[i];
        ItemData coded;
        const tolva_status status =
            code_item(ctx, item, item.history == TOLVA_HISTORY_RUN ? ring.get() : nullptr, e, coded);
        if (status != TOLVA_OK) return status;
        if (implode_runs(item)) {
            ring->start_file();
            ring->feed(static_cast<const unsigned char*>(item.data), item.size);
        }
        const std::uint64_t end = archive.position() + kLocalHeaderSize + e.name_length + e.compressed_size;
        if (end > kArchiveLimit) return refuse(ctx, i, item.name, "the archive would pass 4 GiB", TOLVA_E_TOO_BIG);
        e.local_offset = static_cast<std::uint32_t>(archive.position());
        if (put_local_header(e, archive.stream()) != ZE_OK) return TOLVA_E_MEMORY;
        archive.note_written(kLocalHeaderSize + e.name_length);
        if (!archive.write(coded.data, e.compressed_size)) return TOLVA_E_MEMORY;
    }
    const std::uint64_t cd_start = archive.position();
    for (const ArchiveEntry& e : entries) {
        if (put_central_header(e, archive.stream()) != ZE_OK) return TOLVA_E_MEMORY;
        archive.note_written(kCentralHeaderSize + e.name_length + e.comment_length);
    }
    const std::uint64_t cd_end = archive.position();
    if (cd_end + kEndRecordSize + comment_length > kArchiveLimit) return TOLVA_E_TOO_BIG;
    if (put_end_record(static_cast<std::uint16_t>(count), static_cast<std::uint32_t>(cd_end - cd_start),
                       static_cast<std::uint32_t>(cd_start), static_cast<std::uint16_t>(comment_length),
                       comment == nullptr ? "" : comment, archive.stream()) != ZE_OK)
        return TOLVA_E_MEMORY;
    return archive.finish(out);
}

tolva_status write_archive_to(tolva_context* ctx, const tolva_item* items, size_t count, const char* comment,
                              const Output& out) {
    return guarded(ctx, [&] {
        if (ctx == nullptr || out.bad() || (items == nullptr && count != 0)) return TOLVA_E_ARGUMENT;
        out.reset();
        return write_archive(*ctx, items, count, comment, out);
    });
}

// The most bytes an item's data can take in the archive.
std::uint64_t data_bound(const tolva_item& item) {
    if (!coded_by_library(item)) return item.size;
    switch (item.method) {
        case TOLVA_METHOD_SHRUNK: return tolva_shrink_bound(item.size);
        case TOLVA_METHOD_IMPLODED: return tolva_implode_bound(item.size);
        default: return item.size;  // stored, or the program's choice, which never exceeds the content
    }
}

}  // namespace
}  // namespace tolva::lib

extern "C" {

tolva_status tolva_write_archive(tolva_context* ctx, const tolva_item* items, size_t count, const char* comment,
                                 uint8_t** out, size_t* out_size) {
    return tolva::lib::write_archive_to(ctx, items, count, comment, tolva::lib::Output::allocating(out, out_size));
}

tolva_status tolva_write_archive_into(tolva_context* ctx, const tolva_item* items, size_t count, const char* comment,
                                      void* out, size_t capacity, size_t* out_size) {
    return tolva::lib::write_archive_to(ctx, items, count, comment,
                                        tolva::lib::Output::into(out, capacity, out_size));
}

size_t tolva_archive_bound(const tolva_item* items, size_t count, const char* comment) {
    using namespace tolva;
    if ((items == nullptr && count != 0) || count > 0xFFFF) return 0;
    std::uint64_t total = kEndRecordSize + (comment == nullptr ? 0 : std::strlen(comment));
    for (std::size_t i = 0; i < count; ++i) {
        const tolva_item& item = items[i];
        if (item.size > (lib::coded_by_library(item) ? lib::kLargestInput : std::size_t{0xFFFFFFFFu})) return 0;
        const std::uint64_t name = item.name == nullptr ? 0 : std::strlen(item.name);
        const std::uint64_t entry_comment = item.comment == nullptr ? 0 : std::strlen(item.comment);
        total += kLocalHeaderSize + kCentralHeaderSize + 2 * name + entry_comment + lib::data_bound(item);
        if (total > kArchiveLimit) return 0;
    }
    return total > kArchiveLimit ? 0 : static_cast<size_t>(total);
}

}  // extern "C"
