// The archive-level state: the entry list, the sorted table and the old archive's layout.
#include "archive/archive.h"

namespace tolva {

namespace {
ArchiveState g_archive;
}

ArchiveState& archive_state() { return g_archive; }

const EntryParts& ArchiveEntry::parts() const {
    static const EntryParts none;
    return optional ? *optional : none;
}

EntryParts& ArchiveEntry::parts_mut() {
    if (!optional) optional = std::make_unique<EntryParts>();
    return *optional;
}

void release_sorted() {
    g_archive.sorted.clear();
    g_archive.sorted.shrink_to_fit();
}

}  // namespace tolva
