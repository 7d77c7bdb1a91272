// The archive-level state: the entry list, the sorted table and the old
// archive's layout; and the entries' disk names.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/archive.h"
#include "base/report.h"
#include "base/zip_format.h"

namespace tolva {

std::string_view NameHeads::head(std::uint32_t index) const {
    if (index == 0) return {};
    std::lock_guard<std::mutex> hold(lock_);
    return heads_[index];
}

std::uint32_t NameHeads::intern(std::string_view head) {
    if (head.empty()) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    // Files of one argument come together: look back a few heads only.
    const std::size_t n = heads_.size();
    for (std::size_t back = 1; back <= 4 && back < n; ++back)
        if (heads_[n - back] == head) return static_cast<std::uint32_t>(n - back);
    heads_.emplace_back(head);
    return static_cast<std::uint32_t>(n);
}

namespace {

std::string_view head_of(const ArchiveEntry& e) { return e.heads ? e.heads->head(e.external_head) : std::string_view(); }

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

void ArchiveEntry::set_names(NameHeads& pool, std::string external, std::string internal) {
    // The longest tail both names share.
    std::size_t shared = 0;
    while (shared < internal.size() && shared < external.size() &&
           internal[internal.size() - 1 - shared] == external[external.size() - 1 - shared])
        ++shared;
    // What may fail to allocate comes first, so that the entry is then as it was.
    EntryName stored(internal);
    const std::uint32_t head = pool.intern(std::string_view(external).substr(0, external.size() - shared));
    external_tail = static_cast<std::uint32_t>(internal.size() - shared);
    name = std::move(stored);
    external_head = head;
    heads = &pool;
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
