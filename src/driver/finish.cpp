// Finishing a run: dating the archive, deleting moved files and the directories they leave empty.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/report.h"
#include "base/settings.h"
#include "driver/driver.h"
#include "driver_internal.h"

namespace tolva {

void strip_last_component(std::string& path) {
    std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
}

namespace {

// Deletes one moved file, or keeps it with a warning when it may not be the
// file the archive now holds; a file that is gone or cannot be deleted is
// passed over without a word.
void delete_moved_file(const ArchiveEntry& e) {
    const std::string name = e.external_name();
    switch (delete_source(name.c_str(), e.parts().source)) {
        case SourceDeletion::changed:
            print_warning("file changed since it was zipped, not deleted: ", name.c_str());
            break;
        case SourceDeletion::through_link:
            print_warning("path leads through a symbolic link, not deleted: ", name.c_str());
            break;
        case SourceDeletion::deleted:
        case SourceDeletion::failed:
            break;
    }
}

}  // namespace

ErrorCode delete_moved_files() {
    // Each moved file's disk name, cut down one level per directory pass.
    struct Moved {
        ArchiveEntry* entry;
        std::string path;
    };
    std::vector<Moved> moved;
    for (ArchiveEntry& e : archive_state().entries) {
        if (!e.mark && !e.up_to_date) continue;
        e.mark = true;
        print_diagnostic("zip diagnostic: trashing file %s\n", printable(e.external_name()).c_str());
        delete_moved_file(e);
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
                print_diagnostic("zip diagnostic: trashing directory %s\n", printable(m->path).c_str());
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

void finish_run(int status) {
    RunSettings& s = mutable_settings();
    const auto& entries = archive_state().entries;
    if (s.date_from_entries && s.archive_name) {
        DosDateTime newest = 0;
        for (const ArchiveEntry& e : entries) newest = std::max(newest, e.mod_time);
        // With no entry left there is no newest one: the archive keeps the date it had.
        if (newest == 0) newest = run_state().old_archive_time;
        if (newest != 0) (void)set_file_time(s.archive_name->c_str(), newest);
    }
    s.temp_dir.reset();
    s.archive_name.reset();
    if (s.move_files) {
        ErrorCode rc = delete_moved_files();
        if (rc != ZE_OK) error_exit(rc, "was deleting moved files and directories");
    }
    release_lists();
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace tolva
