// Undo records left by runs that grew an archive in place and were killed
// before its new end reached the disk, found and rolled back by a later run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "dos/temp_file.h"

namespace tolva {

struct UndoFinding {
    enum class Kind {
        restored,       // the archive's own: its old end is back, the record removed
        other_archive,  // a record of another archive of the directory, left alone
        no_archive,     // a record whose archive is gone or is another file now, left alone
        damaged,        // a file named like a record that does not read as one, left alone
    };
    Kind kind;
    std::string record;   // its DOS name as the run shows it ("work/_UAA.AAA")
    std::string archive;  // other_archive: that archive's host name in the directory
};

// A record left behind for the archive's name that does not match the file
// there: it can never be applied, and goes once this run's own archive is
// durable at the name (undo_remove_stale).
struct StaleUndoRecord {
    std::string leaf;   // its name in the archive's directory
    std::string shown;  // its DOS name as the run shows it
    std::uint64_t device = 0;  // of the record file itself
    std::uint64_t inode = 0;
};

// Looks at the undo records ("_U" names) in the directory of the DOS name
// `archive_name`; call it before the archive is read. A file with such a
// name is judged by its fixed header first, and read whole only when it is
// a record of this very archive: its name, device, inode, birth time and
// inode generation (where the file system keeps them), and the bytes before
// its tail as they were. Such a record was left by a run that cannot be
// running any more, since this one holds the archive by `lock`: the old tail
// is written back, the archive cut to its old length and flushed, and the
// record removed with its directory flushed. Records held by another living
// run are passed over; every other one is left alone. Each record restored
// or left alone is added to `findings`, in name order; those of this
// archive's name that do not match it to `stale`. With no archive locked
// (the run makes a new one), only `stale` is filled. ZE_OK; else
// ZE_WRITE_FAILURE (the archive could not be written back) or ZE_TEMP_FILE
// (the record could not be removed), errno set and *failed_record naming the
// record, which stays.
[[nodiscard]] ErrorCode undo_recover(const char* archive_name, const ArchiveLock& lock,
                                     std::vector<UndoFinding>& findings, std::vector<StaleUndoRecord>& stale,
                                     std::string& failed_record);

// Removes the stale records that undo_recover found, once this run's archive
// is durable at the name: each that is still the file found, whole, of this
// archive's name and held by no run; the directory is flushed after. Their
// DOS names go to `removed`. ZE_OK, or ZE_TEMP_FILE with errno and
// *failed_record naming the record that stays.
[[nodiscard]] ErrorCode undo_remove_stale(const char* archive_name, const std::vector<StaleUndoRecord>& stale,
                                          std::vector<std::string>& removed, std::string& failed_record);

}  // namespace tolva
