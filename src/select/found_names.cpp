// The list of files found on disk, and the lookup of old entries by name.
#include <new>

#include "base/report.h"
#include "select/select.h"

namespace tolva {

namespace {
SelectState g_select;
}

SelectState& select_state() { return g_select; }

FoundName make_found_name(std::string external_name, std::string name) {
    FoundName f;
    f.set_names(std::move(external_name), std::move(name));
    f.found_on_disk = true;
    return f;
}

EntryList::iterator drop_found_name(EntryList::iterator it) {
    return g_select.found.erase(it);
}

ArchiveEntry* find_entry(const std::string& name) {
    ArchiveState& archive = archive_state();
    if (archive.entries.empty() || archive.sorted.empty()) return nullptr;
    const long slot = search_sorted(name, archive.sorted.data(), static_cast<long>(archive.sorted.size()),
                                    [](const std::string& key, const ArchiveEntry* e) { return key.compare(e->name); });
    return slot < 0 ? nullptr : archive.sorted[static_cast<std::size_t>(slot)];
}

ErrorCode add_found_name(const std::string& name) {
    try {
        std::string stored = internal_name(name);
        if (ArchiveEntry* entry = find_entry(stored)) {
            if (g_select.exclude_mode) {
                entry->mark = false;
                print_diagnostic("zip diagnostic: excluding %s\n", printable(entry->external_name()).c_str());
                return ZE_OK;
            }
            entry->set_names(name, std::move(stored));
            entry->found_on_disk = true;
            entry->mark = true;
            print_diagnostic("zip diagnostic: including %s\n", printable(entry->external_name()).c_str());
            return ZE_OK;
        }
        if (g_select.exclude_mode) {
            for (auto it = g_select.found.begin(); it != g_select.found.end(); ++it) {
                if (it->external_name() == name) {
                    drop_found_name(it);
                    break;
                }
            }
            return ZE_OK;
        }
        g_select.found.push_back(make_found_name(name, std::move(stored)));
        return ZE_OK;
    } catch (const std::bad_alloc&) {
        return ZE_OUT_OF_MEMORY;
    }
}

}  // namespace tolva
