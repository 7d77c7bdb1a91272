// Finishing a run: dating the archive, deleting moved files and the directories they leave empty.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/crc32.h"
#include "base/report.h"
#include "driver/driver.h"
#include "driver_internal.h"

namespace tolva {

void strip_last_component(std::string& path) {
    std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
}

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

enum class Check { same, differs, unreadable, gone };

// Reads a file that this run did not compress (its entry was up to date)
// and compares it with its entry: a change within the two seconds of a DOS
// time leaves the time as it was. `read` gets the identity of the file
// read, for the deletion to check again.
Check matches_its_entry(const ArchiveEntry& e, std::vector<unsigned char>& buffer, FileIdentity& read) {
    const int handle = input_open(e.external_name().c_str());
    if (handle < 0) return errno == ENOENT || errno == ENOTDIR ? Check::gone : Check::unreadable;
    struct Closer {
        int handle;
        ~Closer() { input_close(handle); }
    } closer{handle};
    read = input_identity(handle);
    if (!read.known()) return Check::unreadable;
    if (read.size != static_cast<std::int64_t>(e.uncompressed_size)) return Check::differs;
    std::uint32_t crc = 0;
    std::int64_t total = 0;
    for (;;) {
        const long n = input_read(handle, buffer.data(), buffer.size());
        if (n < 0) return Check::unreadable;
        if (n == 0) break;
        crc = crc32_update(crc, buffer.data(), static_cast<std::size_t>(n));
        total += n;
    }
    // Written to while it was read: not the bytes the entry holds for sure.
    if (total != read.size || !(input_identity(handle) == read)) return Check::differs;
    return crc == e.crc ? Check::same : Check::differs;
}

// Deletes one moved file, or keeps it with a warning when it may not hold
// what its entry holds or cannot be deleted; false when it was kept. A file
// that is gone already is passed over.
bool delete_moved_file(const ArchiveEntry& e, std::vector<unsigned char>& buffer) {
    const std::string name = e.external_name();
    FileIdentity source = e.parts().source;
    if (!e.mark) {
        switch (matches_its_entry(e, buffer, source)) {
            case Check::same:
                break;
            case Check::gone:
                return true;
            case Check::differs:
                print_warning("file changed since it was zipped, not deleted: ", name.c_str());
                return false;
            case Check::unreadable:
                print_system_report("zip warning");
                print_warning("could not read, not deleted: ", name.c_str());
                return false;
        }
    }
    switch (delete_source(name.c_str(), source)) {
        case SourceDeletion::deleted:
        case SourceDeletion::gone:
            return true;
        case SourceDeletion::changed:
            print_warning("file changed since it was zipped, not deleted: ", name.c_str());
            return false;
        case SourceDeletion::through_link:
            print_warning("path leads through a symbolic link, not deleted: ", name.c_str());
            return false;
        case SourceDeletion::failed:
            print_system_report("zip warning");
            print_warning("could not delete: ", name.c_str());
            return false;
    }
    return false;
}

}  // namespace

ErrorCode delete_moved_files(Run& run, std::size_t& kept) {
    // Each moved file's disk name, cut down one level per directory pass.
    struct Moved {
        ArchiveEntry* entry;
        std::string path;
    };
    std::vector<Moved> moved;
    std::vector<unsigned char> buffer;
    for (ArchiveEntry& e : run.archive.entries) {
        if (!e.mark && !e.up_to_date) continue;
        run.reporter.diagnostic("zip diagnostic: trashing file %s\n", printable(e.external_name()).c_str());
        if (!e.mark && buffer.empty()) buffer.resize(kReadBlock);
        if (!delete_moved_file(e, buffer)) ++kept;
        e.mark = true;
        moved.push_back({&e, e.external_name()});
    }
    if (moved.empty()) return ZE_OK;

    // Each pass cuts every remaining disk name by one level and tries each
    // directory once, after all of its subdirectories were tried in the pass
    // before; so a directory emptied by the removal of its subdirectories goes too.
    std::vector<Moved*> table;
    table.reserve(moved.size());
    for (;;) {
        table.clear();
        for (Moved& m : moved)
            if (m.entry->mark) table.push_back(&m);
        std::sort(table.begin(), table.end(),
                  [](const Moved* a, const Moved* b) { return a->entry->name < b->entry->name; });
        int attempts = 0;
        const std::string empty;
        const std::string* previous = &empty;
        for (Moved* m : table) {
            strip_last_component(m->path);
            if (!m->path.empty() && m->path != *previous) {
                run.reporter.diagnostic("zip diagnostic: trashing directory %s\n", printable(m->path).c_str());
                (void)remove_source_directory(m->path.c_str());
                ++attempts;
            } else {
                m->entry->mark = false;
            }
            previous = &m->path;
        }
        if (attempts == 0) break;
    }
    return ZE_OK;
}

void finish_run(Run& run, int status) {
    RunSettings& s = run.settings;
    s.temp_dir.reset();
    s.archive_name.reset();
    if (s.move_files) {
        // A file kept with a warning was not moved: the run ends as one
        // that could not read some files.
        std::size_t kept = 0;
        ErrorCode rc = delete_moved_files(run, kept);
        if (rc != ZE_OK) error_exit(rc, "was deleting moved files and directories");
        if (kept != 0 && status == 0) status = ZE_FILE_NOT_FOUND;
    }
    release_lists(run);
    if (report_leftovers() && status == 0) status = ZE_TEMP_FILE;
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace tolva
