// Removing repeated disk names and refusing two files for one archive name.
#include <algorithm>
#include <new>
#include <vector>

#include "base/report.h"
#include "select/select.h"

namespace tolva {

namespace {

using FoundRef = EntryList::iterator;

// Drops every found name whose disk name was already gathered earlier.
void drop_repeated_disk_names(SelectState& state, std::vector<FoundRef>& table) {
    // A stable sort keeps equal disk names in gathering order, so the first
    // one gathered survives and keeps its place among the added entries.
    std::stable_sort(table.begin(), table.end(),
                     [](const FoundRef& a, const FoundRef& b) { return compare_external_names(*a, *b) < 0; });
    // The survivors are compacted in place: a second table would add to the
    // peak memory of a run over many files.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Compare with the group's survivor: the records after it are released.
        if (kept != 0 && compare_external_names(*table[i], *table[kept - 1]) == 0)
            drop_found_name(state, table[i]);
        else
            table[kept++] = table[i];
    }
    table.resize(kept);
}

// The three warnings of two disk files for one archive name.
void warn_repeated(const char* name, const std::string& first, const std::string& second) {
    print_warning("name in zip file repeated: ", name);
    print_warning("  first full name: ", first.c_str());
    print_warning(" second full name: ", second.c_str());
}

}  // namespace

ErrorCode check_names(SelectState& state) {
    try {
        if (!state.found.empty()) {
            std::vector<FoundRef> table;
            table.reserve(state.found.size());
            for (auto it = state.found.begin(); it != state.found.end(); ++it) table.push_back(it);

            drop_repeated_disk_names(state, table);

            std::stable_sort(table.begin(), table.end(),
                             [](const FoundRef& a, const FoundRef& b) { return a->name < b->name; });
            for (std::size_t i = 1; i < table.size(); ++i) {
                if (table[i]->name != table[i - 1]->name) continue;
                warn_repeated(table[i]->name.c_str(), table[i - 1]->external_name(), table[i]->external_name());
                return ZE_BAD_ARGUMENTS;
            }
        }
    } catch (const std::bad_alloc&) {
        return ZE_OUT_OF_MEMORY;
    }
    state.exclude_mode = true;
    return ZE_OK;
}

}  // namespace tolva
