// Undo records left by runs that grew an archive in place and were killed
// before its new end reached the disk, found and rolled back by a later run.
#pragma once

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

// Looks at the undo records ("_U" names) in the directory of the DOS name
// `archive_name`, which this run holds locked by `lock`; call it before the
// archive is read. A record of this very archive (its device and inode, and
// the bytes before its tail as they were) was left by a run that cannot be
// running any more, since this one holds the lock: the old tail is written
// back, the archive cut to its old length and flushed, and the record
// removed with its directory flushed. Records held by another living run are
// passed over; every other one is left alone. Each record restored or left
// alone is added to `findings`, in name order. ZE_OK; else ZE_WRITE_FAILURE
// (the archive could not be written back) or ZE_TEMP_FILE (the record could
// not be removed), errno set and *failed_record naming the record, which stays.
[[nodiscard]] ErrorCode undo_recover(const char* archive_name, const ArchiveLock& lock,
                                     std::vector<UndoFinding>& findings, std::string& failed_record);

}  // namespace tolva
