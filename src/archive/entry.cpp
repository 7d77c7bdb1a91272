// The archive-level state: the entry list, the sorted table and the old archive's layout.
#include "archive/archive.h"

namespace tolva {

namespace {
ArchiveState g_archive;
}

ArchiveState& archive_state() { return g_archive; }

void release_sorted() {
    g_archive.sorted.clear();
    g_archive.sorted.shrink_to_fit();
}

}  // namespace tolva
