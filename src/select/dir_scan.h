// A scan over one directory's entries, handed out one at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolva {

struct DirScan {
    std::vector<std::string> entries;  // upper case, in the order of the listing
    std::size_t next = 0;
    // Host names of entries that have no DOS name, left out of `entries`.
    std::vector<std::string> unconvertible;
};

// Lists the directory; none when it cannot be read or has no entry at all
// (counting those without a DOS name).
// A bare drive "X:" names that drive's root, as a search of "X:/*.*" would.
std::optional<DirScan> dir_open(const std::string& directory);

// The next entry name, or null at the end.
const std::string* dir_next(DirScan& scan);

}  // namespace tolva
