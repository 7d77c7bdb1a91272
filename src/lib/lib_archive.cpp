// A whole archive in memory from a list of items: each entry through the
// program's pipeline, the central directory and end record through the
// archive library's writers.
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

// Puts the whole refusal into one message, such as "item 3 (A/B.TXT): unknown method", and hands
// the status back so that callers can return the call itself. The index counts from 0. A null or
// empty name is left out, because those two faults are themselves reported through here.
tolva_status refuse(tolva_context& ctx, std::size_t index, const char* name, const char* why, tolva_status status) {
    ctx.message = "item " + std::to_string(index);
    if (name != nullptr && *name != '\0') ctx.message += std::string(" (") + name + ")";
    ctx.message += std::string(": ") + why;
    return status;
}

bool coded_by_library(const tolva_item& item) { return item.precompressed == 0; }

// The year range is what the 7-bit year field of a DOS date holds: 2107 - 1980 = 127. Each field
// is checked on its own against a fixed range.
bool date_ok(const tolva_date& d) {
    return d.year >= 1980 && d.year <= 2107 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 &&
           d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

// Why the item cannot be written, or null.
const char* item_fault(const tolva_item& item, tolva_status& status) {
    // The status is set ahead of the checks, so each return below reports the one set last. After
    // a null return it still holds an error value, so the caller must go by the returned text and
    // not by the status.
    status = TOLVA_E_ARGUMENT;
    if (item.name == nullptr) return "no name";
    if (item.name[0] == '\0') return "empty name";
    if (std::strlen(item.name) > 0xFFFF) return "name longer than 65535 bytes";
    if (item.data == nullptr && item.size != 0) return "no data";
    if (item.comment != nullptr && std::strlen(item.comment) > 0xFFFF) return "comment longer than 65535 bytes";
    if (item.attributes > 0xFF) return "attributes beyond one byte";
    // A year of 0 means that dos_time is used, so the other date fields are then not looked at.
    if (item.date.year != 0 && !date_ok(item.date)) return "no date of 1980 to 2107";
    if (item.history > TOLVA_HISTORY_RUN) return "unknown history";
    // Precompressed data meets no coder, so its window, tree and level are not examined, and its
    // size may go up to what a 32-bit field holds instead of the coders' lower limit.
    if (!coded_by_library(item)) {
        if (item.method > 0xFFFF) return "method beyond 65535";
        status = TOLVA_E_TOO_BIG;
        if (item.size > 0xFFFFFFFFu) return "4 GiB of data or more";
        return nullptr;
    }
    if (item.method != TOLVA_METHOD_STORED && item.method != TOLVA_METHOD_SHRUNK &&
        item.method != TOLVA_METHOD_IMPLODED && item.method != TOLVA_METHOD_AUTO)
        return "unknown method";
    // Only the verdict of implode_form matters here. The form is thrown away, and write_item works
    // it out again for the coder.
    ImplodeForm form;
    if ((item.method == TOLVA_METHOD_IMPLODED || item.method == TOLVA_METHOD_AUTO) &&
        !implode_form(item.window, item.literal_tree, item.level, form))
        return "unknown implode option";
    status = TOLVA_E_TOO_BIG;
    if (item.size > kLargestInput) return "2 GiB or more";
    return nullptr;
}

// The coders the program would run over the item, and whether a lone
// coder's data is kept whatever its size (the methods asked for).
CoderChoice choice_of(const tolva_item& item, bool& keep) {
    // AUTO alone lets the pipeline fall back to storing. A method asked for by name is kept even
    // when its data comes out larger than the content.
    keep = item.method != TOLVA_METHOD_AUTO;
    switch (item.method) {
        case TOLVA_METHOD_SHRUNK: return CoderChoice::shrink_only;
        case TOLVA_METHOD_IMPLODED: return CoderChoice::implode_only;
        case TOLVA_METHOD_AUTO: return coder_choice(CompressOptions{}, item.name, static_cast<std::int32_t>(item.size));
        default: return CoderChoice::stored;
    }
}

// Writes one checked item's entry at the archive's position through the
// program's pipeline, implode starting from `ring`.
tolva_status write_item(tolva_context& ctx, std::size_t index, const tolva_item& item, const ImplodeHistory& ring,
                        ArchiveEntry& e, Stream* archive) {
    bool keep = false;
    const CoderChoice choice = choice_of(item, keep);
    CompressOptions options;
    options.keep_coded = keep;
    if (choice != CoderChoice::stored) {
        (void)implode_form(item.window, item.literal_tree, item.level, options.implode_form);  // checked before
        options.level = static_cast<int>(item.level);
    }
    // A precompressed item gives the compressor a size of 0, since none of its bytes go through a
    // coder, while the entry itself still gets the real size.
    BufferEntry entry(compressor(ctx, coded_by_library(item) ? item.size : 0, std::move(options)),
                      static_cast<const unsigned char*>(item.data), item.size);
    ErrorCode rc = ZE_OK;
    if (coded_by_library(item))
        rc = analyse_buffer(ctx, entry, choice, ring);
    else
        entry.take_as_given(static_cast<std::uint16_t>(item.method), item.flags, item.crc, item.uncompressed_size);
    if (rc != ZE_OK) return status_of(rc);
    const FileFacts facts{e.mod_time, item.attributes, static_cast<std::int32_t>(item.size)};
    rc = entry.write_entry(e, facts, archive);
    // This failure is handled apart from the others so that the message can name the item at which
    // the archive outgrew the format.
    if (rc == ZE_ENTRY_TOO_BIG) return refuse(ctx, index, item.name, "the archive would pass 4 GiB", TOLVA_E_TOO_BIG);
    if (rc != ZE_OK) ctx.message += compress_take_message(*ctx.compress);
    // The archive stream lies in memory, so a failure to write to it is reported as a lack of
    // memory.
    return rc == ZE_OK ? TOLVA_OK : rc == ZE_TEMP_FILE ? TOLVA_E_MEMORY : status_of(rc);
}

tolva_status write_archive(tolva_context& ctx, const tolva_item* items, std::size_t count, const char* comment,
                           const Output& out) {
    // The end record counts entries in 16 bits, and count is cast to that width below.
    if (count > 0xFFFF) return TOLVA_E_TOO_BIG;
    const std::size_t comment_length = comment == nullptr ? 0 : std::strlen(comment);
    if (comment_length > 0xFFFF) return TOLVA_E_ARGUMENT;

    // The entries first, each checked before anything of it is coded.
    std::vector<ArchiveEntry> entries(count);
    // This pass covers the whole list before the coding loop starts, so a fault in the last item
    // is found before any work is spent on the first.
    for (std::size_t i = 0; i < count; ++i) {
        const tolva_item& item = items[i];
        tolva_status status = TOLVA_OK;
        if (const char* fault = item_fault(item, status)) return refuse(ctx, i, item.name, fault, status);
        ArchiveEntry& e = entries[i];
        e.name = item.name;  // no disk name: the entry's own (head and tail 0)
        e.mod_time = item.date.year != 0 ? make_dos_time(item.date.year, item.date.month, item.date.day,
                                                         item.date.hour, item.date.minute, item.date.second)
                                         : item.dos_time;
        if (item.comment != nullptr && item.comment[0] != '\0') {
            e.parts_mut().comment = item.comment;
            e.comment_length = static_cast<std::uint16_t>(e.parts().comment.size());
        }
    }

    // Written in memory: a stream in memory never fails to take bytes but
    // for want of memory.
    MemoryStream archive;
    if (archive.stream() == nullptr) return TOLVA_E_MEMORY;
    // The ring a program run over the items so far would carry on.
    auto ring = std::make_unique<ImplodeHistory>();
    for (std::size_t i = 0; i < count; ++i) {
        const tolva_item& item = items[i];
        const tolva_status status = write_item(ctx, i, item, item.history == TOLVA_HISTORY_RUN ? *ring : fresh_history(),
                                               entries[i], archive.stream());
        if (status != TOLVA_OK) return status;
        bool keep = false;
        // The ring is fed only after the item is written, so an item never starts from its own
        // bytes. The test asks whether implode runs, not whether its result was used, and ignores
        // the item's own history setting. With A imploded FRESH, B stored and C imploded RUN, C
        // starts from a ring that has seen A alone.
        if (coded_by_library(item) && implode_runs(choice_of(item, keep))) {
            ring->start_file();
            ring->feed(static_cast<const unsigned char*>(item.data), item.size);
        }
    }
    const std::int64_t cd_start = stream_tell(archive.stream());
    if (cd_start < 0) return TOLVA_E_MEMORY;
    std::uint64_t cd_end = static_cast<std::uint64_t>(cd_start);
    for (const ArchiveEntry& e : entries) {
        // The end is summed up before each header is written, so none is written past the limit.
        // The sum must match what put_central_header writes, because the directory size in the end
        // record comes from it.
        cd_end += kCentralHeaderSize + e.name_length + e.comment_length;
        if (cd_end > kArchiveLimit) return TOLVA_E_TOO_BIG;
        if (put_central_header(e, archive.stream()) != ZE_OK) return TOLVA_E_MEMORY;
    }
    // Passing this check also means that the directory's start and size fit the 32-bit casts
    // below.
    if (cd_end + kEndRecordSize + comment_length > kArchiveLimit) return TOLVA_E_TOO_BIG;
    if (put_end_record(static_cast<std::uint16_t>(count), static_cast<std::uint32_t>(cd_end - std::uint64_t(cd_start)),
                       static_cast<std::uint32_t>(cd_start), static_cast<std::uint16_t>(comment_length),
                       comment == nullptr ? "" : comment, archive.stream()) != ZE_OK)
        return TOLVA_E_MEMORY;
    if (!archive.close()) return TOLVA_E_MEMORY;
    // A short buffer shows up only here, after everything has been coded. Callers can avoid the
    // wasted run by asking tolva_archive_bound first.
    if (archive.size() > out.room()) return out.too_small(archive.size());
    // The size is read before release gives the buffer away, as the order in which call arguments
    // are evaluated is not fixed.
    const std::size_t size = archive.size();
    return out.deliver(reinterpret_cast<unsigned char*>(archive.release()), size);
}

tolva_status write_archive_to(tolva_context* ctx, const tolva_item* items, size_t count, const char* comment,
                              const Output& out) {
    // Null items are accepted with a count of 0, which gives an archive of just the end record and
    // its comment.
    return guarded(ctx, [&] {
        if (ctx == nullptr || out.bad() || (items == nullptr && count != 0)) return TOLVA_E_ARGUMENT;
        out.reset();
        return write_archive(*ctx, items, count, comment, out);
    });
}

// The most bytes an item's data can take in the archive.
std::uint64_t data_bound(const tolva_item& item) {
    // The two coder bounds return 0 for sizes over the input limit, so the caller must rule those
    // out first. For 100 bytes, implode gives 257 + 65 + 65 + 250 = 637.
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
        // Without this check an oversized item would add a data bound of 0 and make the total too
        // small.
        if (item.size > (lib::coded_by_library(item) ? lib::kLargestInput : std::size_t{0xFFFFFFFFu})) return 0;
        const std::uint64_t name = item.name == nullptr ? 0 : std::strlen(item.name);
        const std::uint64_t entry_comment = item.comment == nullptr ? 0 : std::strlen(item.comment);
        // The name counts twice, for the local and the central header, and the comment once, for
        // the central header. One stored item of 100 bytes named A.TXT, without comments, gives 22
        // + 30 + 46 + 10 + 100 = 208.
        total += kLocalHeaderSize + kCentralHeaderSize + 2 * name + entry_comment + lib::data_bound(item);
        if (total > kArchiveLimit) return 0;
    }
    // The loop has already tested the total after each item, so this test matters when there are
    // no items and the comment alone sets the size.
    return total > kArchiveLimit ? 0 : static_cast<size_t>(total);
}

}  // extern "C"
