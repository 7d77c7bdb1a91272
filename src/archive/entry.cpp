// The archive-level state: the entry list, the sorted table and the old
// archive's layout; and the entries' disk names.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>

#include "archive/archive.h"
#include "base/report.h"
#include "base/zip_format.h"

namespace tolva {

namespace {
// The heads of disk names, each held once; index 0 is the empty head. A deque
// grows without moving (or doubling) what it holds, so a head stays where it
// is; the lock keeps the deque itself whole while entries are named on
// several threads at once (library contexts reading archives side by side).
struct HeadPool {
    std::mutex lock;
    std::deque<std::string> heads{std::string()};

    std::string_view head(std::uint32_t index) {
        if (index == 0) return {};
        std::lock_guard<std::mutex> hold(lock);
        return heads[index];
    }

    std::uint32_t intern(std::string_view head) {
        if (head.empty()) return 0;
        std::lock_guard<std::mutex> hold(lock);
        // Files of one argument come together: look back a few heads only.
        const std::size_t n = heads.size();
        for (std::size_t back = 1; back <= 4 && back < n; ++back)
            if (heads[n - back] == head) return static_cast<std::uint32_t>(n - back);
        heads.emplace_back(head);
        return static_cast<std::uint32_t>(n);
    }
};
HeadPool g_heads;

std::string_view head_of(const ArchiveEntry& e) { return g_heads.head(e.external_head); }

std::string_view tail_of(const ArchiveEntry& e) { return std::string_view(e.name).substr(e.external_tail); }

}  // namespace

std::string ArchiveEntry::external_name() const {
    std::string_view head = head_of(*this);
    std::string_view tail = tail_of(*this);
    std::string full;
    full.reserve(head.size() + tail.size());
    full.append(head).append(tail);
    return full;
}

void ArchiveEntry::set_names(std::string external, std::string internal) {
    name = std::move(internal);
    // The longest tail both names share.
    std::size_t shared = 0;
    while (shared < name.size() && shared < external.size() &&
           name[name.size() - 1 - shared] == external[external.size() - 1 - shared])
        ++shared;
    external_tail = static_cast<std::uint32_t>(name.size() - shared);
    external_head = g_heads.intern(std::string_view(external).substr(0, external.size() - shared));
}

void warn_entry(const char* text, const ArchiveEntry& e) {
    if (e.local_flags & kFlagUtf8Name)
        print_host_warning(text, e.name.c_str());
    else
        print_warning(text, e.name.c_str());
}

int compare_external_names(const ArchiveEntry& a, const ArchiveEntry& b) {
    // Each name is two pieces; compare the shorter overlap at each step.
    std::string_view pa[2] = {head_of(a), tail_of(a)};
    std::string_view pb[2] = {head_of(b), tail_of(b)};
    int ia = 0, ib = 0;
    for (;;) {
        while (ia < 2 && pa[ia].empty()) ++ia;
        while (ib < 2 && pb[ib].empty()) ++ib;
        if (ia == 2 || ib == 2) return (ia == 2 ? 0 : 1) - (ib == 2 ? 0 : 1);
        const std::size_t n = std::min(pa[ia].size(), pb[ib].size());
        if (int c = std::memcmp(pa[ia].data(), pb[ib].data(), n)) return c;
        pa[ia].remove_prefix(n);
        pb[ib].remove_prefix(n);
    }
}

const EntryParts& ArchiveEntry::parts() const {
    static const EntryParts none;
    return optional ? *optional : none;
}

EntryParts& ArchiveEntry::parts_mut() {
    if (!optional) optional = std::make_unique<EntryParts>();
    return *optional;
}

void release_sorted(ArchiveState& zip) {
    zip.sorted.clear();
    zip.sorted.shrink_to_fit();
}

}  // namespace tolva
