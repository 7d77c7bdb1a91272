// Directory scans over the DOS layer's listing.
#include "dir_scan.h"

#include "dos/dos.h"

namespace tolva {

std::optional<DirScan> dir_open(const std::string& directory) {
    DirScan scan;
    std::string listed = directory;
    if (listed.size() == 2 && listed[1] == ':') listed += '/';
    // Entries without a DOS name are enough to open the scan, so the caller can still warn about
    // them.
    if (!list_directory(listed.c_str(), scan.entries, &scan.unconvertible) ||
        (scan.entries.empty() && scan.unconvertible.empty()))
        return std::nullopt;
    return scan;
}

const std::string* dir_next(DirScan& scan) {
    if (scan.next == scan.entries.size()) return nullptr;
    // Leaves next one past the returned entry; gather_directory takes next - 1 as its index.
    return &scan.entries[scan.next++];
}

}  // namespace tolva
