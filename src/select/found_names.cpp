// The list of files found on disk, and the lookup of old entries by name.
#include <algorithm>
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

ArchiveEntry* find_entry_any_case(const std::string& name) {
    if (ArchiveEntry* exact = find_entry(name)) return exact;
    ArchiveState& archive = archive_state();
    if (archive.sorted.empty()) return nullptr;
    if (!g_select.folded_ready) {
        g_select.folded_ready = true;
        bool all_folded = true;
        for (ArchiveEntry* e : archive.sorted) {
            g_select.folded.emplace_back(dos_folded(entry_dos_name(*e)), e);
            all_folded = all_folded && g_select.folded.back().first == e->name.view();
        }
        if (all_folded) {
            g_select.folded.clear();
            g_select.folded.shrink_to_fit();
        }
        // Stable: of names that fold alike, the first in byte order is found.
        std::stable_sort(g_select.folded.begin(), g_select.folded.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const std::string key = dos_folded(name);
    // Every name is its own folded form: only the folded spelling can match.
    if (g_select.folded.empty()) return key == name ? nullptr : find_entry(key);
    auto it = std::lower_bound(g_select.folded.begin(), g_select.folded.end(), key,
                               [](const auto& slot, const std::string& k) { return slot.first < k; });
    return it != g_select.folded.end() && it->first == key ? it->second : nullptr;
}

ErrorCode add_found_name(const std::string& name) {
    try {
        std::string stored = internal_name(name);
        // The file DOS would open under the entry's name is the entry's
        // file, whatever the case its letters were stored in.
        if (ArchiveEntry* entry = find_entry_any_case(stored)) {
            if (g_select.exclude_mode) {
                entry->mark = false;
                print_diagnostic("zip diagnostic: excluding %s\n", printable(entry->external_name()).c_str());
                return ZE_OK;
            }
            // The entry keeps its name as the archive has it.
            entry->set_names(name, entry->name.str());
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
