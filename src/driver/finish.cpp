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

ErrorCode delete_moved_files() {
    auto& entries = archive_state().entries;
    std::size_t count = 0;
    for (ArchiveEntry& e : entries) {
        if (!e.mark && !e.up_to_date) continue;
        e.mark = true;
        ++count;
        print_diagnostic("zip diagnostic: trashing file %s\n", e.external_name.c_str());
        (void)delete_file(e.external_name.c_str());
    }
    if (count == 0) return ZE_OK;

    // Each pass cuts every remaining disk name by one level and tries each
    // directory once, after all of its subdirectories were tried in the pass
    // before; so a directory emptied by the removal of its subdirectories goes too.
    std::vector<ArchiveEntry*> table;
    table.reserve(count);
    for (;;) {
        table.clear();
        for (ArchiveEntry& e : entries)
            if (e.mark) table.push_back(&e);
        std::sort(table.begin(), table.end(),
                  [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->name < b->name; });
        int attempts = 0;
        const std::string empty;
        const std::string* previous = &empty;
        for (ArchiveEntry* e : table) {
            strip_last_component(e->external_name);
            if (!e->external_name.empty() && e->external_name != *previous) {
                print_diagnostic("zip diagnostic: trashing directory %s\n", e->external_name.c_str());
                (void)remove_directory(e->external_name.c_str());
                ++attempts;
            } else {
                e->mark = false;
            }
            previous = &e->external_name;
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
