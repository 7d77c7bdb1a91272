// Taking the run's lock on its archive and reading it, and refusing an archive name that is a symbolic link.
#include <string>

#include "driver/driver.h"
#include "driver_internal.h"

namespace tolva {

namespace {

[[noreturn]] void refuse(ArchiveLock::Status status, const char* name) {
    if (status == ArchiveLock::Status::symbolic_link)
        error_exit(ZE_BAD_ARGUMENTS, (std::string("zip file is a symbolic link: ") + name).c_str());
    if (status == ArchiveLock::Status::not_regular)
        error_exit(ZE_BAD_ARGUMENTS, (std::string("zip file is not a regular file: ") + name).c_str());
    if (status == ArchiveLock::Status::in_use)
        error_exit(ZE_CREATE_FAILURE, (std::string(name) + " is in use by another run").c_str());
    error_exit(ZE_CREATE_FAILURE, name);
}

}  // namespace

void lock_and_read_archive(Run& run) {
    const char* name = run.settings.archive_name->c_str();
    ArchiveLock& lock = run.output.archive_lock;
    ArchiveLock::Status status = lock.lock_existing(name);
    run.output.archive_was_missing = status == ArchiveLock::Status::missing;
    // A directory cannot be written as the archive: "Is a directory".
    if (status != ArchiveLock::Status::locked && status != ArchiveLock::Status::missing &&
        status != ArchiveLock::Status::failed)
        refuse(status, name);
    // An archive that is there but cannot be opened or read is never taken
    // for a new one: that would lose every entry it holds.
    if (status == ArchiveLock::Status::failed) error_exit(ZE_READ_FAILURE, name);
    recover_grown_archive(run);
    Stream* old = nullptr;
    // The empty placeholder of a run killed outright stood for a new
    // archive that was never made: this run makes it.
    if (status == ArchiveLock::Status::locked && !lock.holds_placeholder()) {
        old = lock.read_stream();
        if (old == nullptr) error_exit(ZE_READ_FAILURE, name);
    }
    ErrorCode rc = read_zipfile_from(old, name, run.archive, run.reporter.shows_diagnostics());
    if (rc != ZE_OK) {
        const char* why = run.archive.refused_because;
        const std::string context = why ? std::string(name) + " " + why : std::string(name);
        error_exit(rc, context.c_str());
    }
}

void create_locked_archive(Run& run) {
    // An empty placeholder until the new archive replaces it: no reader takes
    // it for an archive, and a later run, should this one be killed
    // outright, takes it as no archive yet.
    // The file is spelled as the user typed it; messages keep the stored form.
    const char* name = run.settings.archive_name->c_str();
    RunState& rs = run.output;
    const std::string& spelled = rs.new_archive_name.empty() ? *run.settings.archive_name : rs.new_archive_name;
    ArchiveLock::Status status = rs.archive_lock.create_missing(spelled.c_str());
    if (status != ArchiveLock::Status::locked) refuse(status, name);
}

}  // namespace tolva
