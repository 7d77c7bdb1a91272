// Archive entries in memory, the header writers and the reader of an old archive.
//
// Every operation returns an ErrorCode, ZE_OK on success; warnings about the
// old archive are printed as the reader meets them. The header writers and
// copy_entry touch nothing but their arguments, so threads may use them on
// entries and streams of their own. The old archive (archive_state) is the
// run's one instance: read, sorted and released by the run's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_name.h"
#include "archive/node_pool.h"
#include "base/error_code.h"
#include "dos/dos.h"

namespace tolva {

// The variable parts of an entry that most entries lack.
struct EntryParts {
    std::vector<unsigned char> local_extra;
    std::vector<unsigned char> central_extra;
    bool extra_shared = false;  // the reader found both extra fields equal
    std::string comment;        // comment_length bytes
    FileIdentity source;        // with -m: the disk file as it was read, checked before it is deleted
};

// The heads of disk names, each held once; index 0 is the empty head. The
// owner of the entries owns it (the old archive's state, for the old entries
// and the files found), and it must outlive them. A deque grows without
// moving what it holds, so a head stays where it is; the lock keeps the
// deque whole while names are found on one thread and read on others.
class NameHeads {
public:
    NameHeads() = default;
    NameHeads(const NameHeads&) = delete;
    NameHeads& operator=(const NameHeads&) = delete;

    std::string_view head(std::uint32_t index) const;
    std::uint32_t intern(std::string_view head);

private:
    mutable std::mutex lock_;
    std::deque<std::string> heads_{std::string()};
};

// One entry of the archive. Fields 1-17 hold the numbers of the central header
// (local_flags and local_extra_length those of the local header).
struct ArchiveEntry {
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    DosDateTime mod_time = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint16_t name_length = 0;
    std::uint16_t local_extra_length = 0;
    std::uint16_t central_extra_length = 0;
    std::uint16_t comment_length = 0;
    std::uint16_t disk_start = 0;
    std::uint16_t internal_attributes = 0;
    std::uint16_t local_flags = 0;
    // The run's selection flags sit here, in the padding before the 32-bit fields.
    bool mark = false;
    bool up_to_date = false;
    bool found_on_disk = false;  // the disk name came from the user's names, not from the old archive
    // Bytes of the data descriptor behind the data (0, or 12 or 16 with its
    // signature), for an old entry whose sizes follow its data (flag bit 3).
    std::uint8_t descriptor_length = 0;
    std::uint32_t external_attributes = 0;
    std::uint32_t local_offset = 0;

    // The file's name on disk is a head followed by the tail of `name` from
    // external_tail on: the disk name "small/D00/F.DAT" of "SMALL/D00/F.DAT"
    // is the head "small" and the tail "/D00/F.DAT". Heads are interned, so
    // the files of one argument share theirs, and a disk name equal to the
    // archive name (head 0, the empty one, and tail 0) costs nothing. Use
    // external_name() and set_names().
    std::uint32_t external_head = 0;
    std::uint32_t external_tail = 0;
    const NameHeads* heads = nullptr;  // where external_head is kept
    // Extra fields and comment, kept out of line: most entries have none, so
    // an archive of many entries pays one pointer for them.
    std::unique_ptr<EntryParts> optional;
    EntryName name;             // the name stored in the archive

    // The file's name on disk.
    std::string external_name() const;
    // Sets the archive name and the disk name together, the disk name's
    // head kept in `heads`.
    void set_names(NameHeads& heads, std::string external, std::string internal);
    // The disk name is the archive name itself.
    void use_name_on_disk() { external_head = external_tail = 0; }

    // The extra fields and comment: an empty set when the entry has none.
    const EntryParts& parts() const;
    // The same, created on first use, for filling in.
    EntryParts& parts_mut();
};

// A warning that ends in the entry's name, shown as the terminal reads it:
// converted from code page 437, or as it is when another tool marked the
// name as UTF-8 (flag bit 11).
void warn_entry(const char* text, const ArchiveEntry& e);

// Orders two entries by their disk names, byte by byte (<0, 0, >0), without
// building the names.
int compare_external_names(const ArchiveEntry& a, const ArchiveEntry& b);

// A list of entries; its nodes come from a pool (see node_pool.h).
using EntryList = std::list<ArchiveEntry, NodePool<ArchiveEntry>>;

// The old archive as read, and the list the update run writes from.
struct ArchiveState {
    NameHeads heads;                      // of the disk names of its entries and of the files found
    EntryList entries;                    // in archive order
    // The entries by name, in byte order, for the lookups while names are
    // gathered; released (release_sorted) once they are.
    std::vector<ArchiveEntry*> sorted;
    std::uint32_t cd_offset = 0;
    std::string comment;                  // the archive comment
    std::uint32_t preamble_length = 0;
    // Why the reader refused the archive, when no warning says it: text for
    // the error line, after the archive name. Null otherwise.
    const char* refused_because = nullptr;

    std::uint16_t count() const { return static_cast<std::uint16_t>(entries.size()); }
};

// Header writers: write at the stream's position, never seek. 0 or ZE_TEMP_FILE;
// ZE_INTERNAL_LOGIC, before anything is written, when a length field promises
// more bytes than the record's name, extra field or comment (or a null comment) holds.
[[nodiscard]] ErrorCode put_local_header(const ArchiveEntry& e, Stream* out);   // 30 + n + m bytes
[[nodiscard]] ErrorCode put_central_header(const ArchiveEntry& e, Stream* out); // 46 + n + m + k bytes
[[nodiscard]] ErrorCode put_end_record(std::uint16_t count, std::uint32_t cd_size, std::uint32_t cd_offset,
                                       std::uint16_t comment_length, const char* comment, Stream* out);

// The bytes of the entry in an archive: local header, name, extra field,
// data and data descriptor.
std::uint64_t stored_length(const ArchiveEntry& e);

// True when e begins where `before` ends in the old archive (by their
// local_offset as read), so that both can be copied as one range.
bool follows_in_old_archive(const ArchiveEntry& before, const ArchiveEntry& e);

// Readies the extra fields of an old entry whose data is compressed anew:
// the blocks that state the old file's times (ids 0x5455, 0x000A, 0x5855)
// are dropped from both, every other block is kept.
void drop_time_extras(ArchiveEntry& e);

// Copies the entry's local header, name, extra field, data and data
// descriptor unchanged from the old archive to the current position of out,
// and sets local_offset to it. 0, ZE_OUT_OF_MEMORY, ZE_READ_FAILURE,
// ZE_TEMP_FILE, or ZE_UNEXPECTED_EOF when the old archive ends before them.
[[nodiscard]] ErrorCode copy_entry(ArchiveEntry& e, Stream* old_file, Stream* out);

// The same for the entries from first up to last, which follow one another
// in the old archive: copied as one range, each local_offset moved to its
// new place. On a failure *failed is the entry whose bytes did not all arrive.
[[nodiscard]] ErrorCode copy_entries(EntryList::iterator first, EntryList::iterator last, Stream* old_file,
                                     Stream* out, ArchiveEntry** failed);

// Where the data of the entry begins in the archive open as `handle`: behind
// the local header at e.local_offset and the name and extra field that this
// header announces. ZE_OK with *data_start set; ZE_READ_FAILURE when the
// header cannot be read whole; ZE_BAD_STRUCTURE when no local header
// signature stands at the offset.
[[nodiscard]] ErrorCode entry_data_start(int handle, const ArchiveEntry& e, std::int64_t* data_start);

// Reads and checks the archive `name` into `zip` (emptied first), with the
// warnings of the entries' oddities when `diagnostics` asks. A missing file
// gives an empty archive and 0; one that cannot be opened ZE_READ_FAILURE
// (errno set); otherwise ZE_UNEXPECTED_EOF, ZE_BAD_STRUCTURE,
// ZE_OUT_OF_MEMORY or ZE_READ_FAILURE, with warnings printed on the way.
// Entries whose sizes and CRC follow their data (flag bit 3) take them from
// the central directory, and the descriptor behind the data must agree.
// Zip64 and multi-disk archives and encrypted entries are refused with
// ZE_BAD_STRUCTURE and a warning that names which; an archive whose central
// directory starts past 4 GiB (its offsets wrapped) with ZE_BAD_STRUCTURE and
// refused_because set.
[[nodiscard]] ErrorCode read_zipfile(const char* name, ArchiveState& zip, bool diagnostics = false);

// The same from the archive open as `archive` at its first byte (null: there
// is no archive yet), which it closes.
[[nodiscard]] ErrorCode read_zipfile_from(Stream* archive, const char* name, ArchiveState& zip,
                                          bool diagnostics = false);

// The same read from an open stream positioned at the archive's first byte,
// into `zip` (emptied first); `name` names the archive in the messages. The
// stream is read forwards with relative seeks and left open. A null stream
// reads as no archive: an empty list and 0.
[[nodiscard]] ErrorCode read_archive_stream(Stream* in, const char* name, ArchiveState& zip,
                                            bool diagnostics = false);

// Releases zip.sorted (the lookup by name is over once the names are gathered).
void release_sorted(ArchiveState& zip);

}  // namespace tolva
