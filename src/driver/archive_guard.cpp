// Taking the run's lock on its archive, and refusing an archive name that is a symbolic link.
#include <string>
#include <string_view>

#include "base/settings.h"
#include "driver/driver.h"
#include "driver_internal.h"

namespace tolva {

namespace {

[[noreturn]] void refuse(ArchiveLock::Status status, const char* name) {
    if (status == ArchiveLock::Status::symbolic_link)
        error_exit(ZE_BAD_ARGUMENTS, (std::string("zip file is a symbolic link: ") + name).c_str());
    if (status == ArchiveLock::Status::in_use)
        error_exit(ZE_CREATE_FAILURE, (std::string(name) + " is in use by another run").c_str());
    error_exit(ZE_CREATE_FAILURE, name);
}

}  // namespace

void lock_archive() {
    const char* name = settings().archive_name->c_str();
    ArchiveLock::Status status = run_state().archive_lock.lock_existing(name);
    run_state().archive_was_missing = status == ArchiveLock::Status::missing;
    // An archive that cannot be opened is left to the reader, which says why.
    if (status == ArchiveLock::Status::in_use || status == ArchiveLock::Status::symbolic_link) refuse(status, name);
}

void create_locked_archive() {
    // An end record with no entries: until the new archive replaces it, the
    // name holds an empty archive that every reader (and a later run, should
    // this one be killed outright) takes as a new one.
    static constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};
    const char* name = settings().archive_name->c_str();
    ArchiveLock::Status status =
        run_state().archive_lock.create_missing(name, std::string_view(kEmptyArchive, sizeof kEmptyArchive));
    if (status != ArchiveLock::Status::locked) refuse(status, name);
}

}  // namespace tolva
