// The list of files found on disk, and the lookup of old entries by name.
#include <algorithm>
#include <new>

#include "base/codepage.h"
#include "base/report.h"
#include "select/select.h"

namespace tolva {

FoundName make_found_name(NameHeads& heads, std::string external_name, std::string name) {
    FoundName f;
    f.set_names(heads, std::move(external_name), std::move(name));
    f.found_on_disk = true;
    return f;
}

EntryList::iterator drop_found_name(SelectState& state, EntryList::iterator it) { return state.found.erase(it); }

ArchiveEntry* find_entry(const ArchiveState& archive, const std::string& name) {
    if (archive.entries.empty() || archive.sorted.empty()) return nullptr;
    const long slot = search_sorted(name, archive.sorted.data(), static_cast<long>(archive.sorted.size()),
                                    [](const std::string& key, const ArchiveEntry* e) { return key.compare(e->name); });
    return slot < 0 ? nullptr : archive.sorted[static_cast<std::size_t>(slot)];
}

ArchiveEntry* find_entry_any_case(SelectState& state, const ArchiveState& archive, const std::string& name) {
    if (ArchiveEntry* exact = find_entry(archive, name)) return exact;
    if (archive.sorted.empty()) return nullptr;
    if (!state.folded_ready) {
        state.folded_ready = true;
        bool all_folded = true;
        for (ArchiveEntry* e : archive.sorted) {
            state.folded.emplace_back(dos_folded(entry_dos_name(*e)), e);
            all_folded = all_folded && state.folded.back().first == e->name.view();
        }
        if (all_folded) {
            state.folded.clear();
            state.folded.shrink_to_fit();
        }
        // Stable: of names that fold alike, the first in byte order is found.
        std::stable_sort(state.folded.begin(), state.folded.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const std::string key = dos_folded(name);
    // Every name is its own folded form: only the folded spelling can match.
    if (state.folded.empty()) return key == name ? nullptr : find_entry(archive, key);
    auto it = std::lower_bound(state.folded.begin(), state.folded.end(), key,
                               [](const auto& slot, const std::string& k) { return slot.first < k; });
    return it != state.folded.end() && it->first == key ? it->second : nullptr;
}

ErrorCode add_found_name(const Selector& sel, const std::string& name) {
    SelectState& state = sel.state;
    try {
        std::string stored = internal_name(name, sel.options);
        // The file DOS would open under the entry's name is the entry's
        // file, whatever the case its letters were stored in.
        if (ArchiveEntry* entry = find_entry_any_case(state, sel.archive, stored)) {
            if (state.exclude_mode) {
                entry->mark = false;
                sel.reporter.diagnostic("zip diagnostic: excluding %s\n",
                                        printable(entry->external_name()).c_str());
                return ZE_OK;
            }
            // The entry keeps its name as the archive has it.
            entry->set_names(sel.archive.heads, name, entry->name.str());
            entry->found_on_disk = true;
            entry->mark = true;
            sel.reporter.diagnostic("zip diagnostic: including %s\n",
                                    printable(entry->external_name()).c_str());
            return ZE_OK;
        }
        if (state.exclude_mode) {
            for (auto it = state.found.begin(); it != state.found.end(); ++it) {
                if (it->external_name() == name) {
                    drop_found_name(state, it);
                    break;
                }
            }
            return ZE_OK;
        }
        // A name the code page lacks can only stand for an old entry.
        if (is_host_named(name)) {
            print_host_warning("name has no code page 437 form, passed over: ", name.c_str() + 1);
            ++state.passed_over;
            return ZE_OK;
        }
        state.found.push_back(make_found_name(sel.archive.heads, name, std::move(stored)));
        if (state.on_found) state.on_found(state.found.back());
        return ZE_OK;
    } catch (const std::bad_alloc&) {
        return ZE_OUT_OF_MEMORY;
    }
}

}  // namespace tolva
