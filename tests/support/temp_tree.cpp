// A private temporary directory per test, and a scoped change of the working directory.
#include "support/temp_tree.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace tolva::support {

TempTree::TempTree(const char* base) {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which then
    // holds the real name. On failure root_ stays empty and ok() returns false.
    std::string pattern = std::string(base) + "/tolva-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
}

TempTree::~TempTree() {
    // The error_code overload reports failures without a filesystem_error, which must not escape a
    // destructor.
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
}

std::string TempTree::path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

void TempTree::write(std::string_view relative, std::string_view bytes) const {
    const fs::path p = path(relative);
    // write_file needs an existing parent directory; directories already there are no error for
    // this call.
    fs::create_directories(p.parent_path());
    write_file(p.string(), bytes);
}

void TempTree::write(std::string_view relative, const Bytes& bytes) const {
    const fs::path p = path(relative);
    fs::create_directories(p.parent_path());
    write_file(p.string(), bytes);
}

std::string TempTree::read(std::string_view relative) const { return read_file(path(relative)); }

void TempTree::make_dir(std::string_view relative) const { fs::create_directories(path(relative)); }

bool TempTree::exists(std::string_view relative) const { return support::exists(path(relative)); }

std::vector<std::string> TempTree::entries(std::string_view relative) const {
    std::vector<std::string> names;
    // Directory iteration has no defined order, hence the sort below, which lets tests compare
    // against a fixed list.
    for (const auto& e : fs::directory_iterator(path(relative))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempTree::entries_starting(std::string_view prefix, std::string_view relative) const {
    std::vector<std::string> names = entries(relative);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Erasing keeps the sorted order.
    std::erase_if(names, [prefix](const std::string& n) { return n.rfind(prefix, 0) != 0; });
    return names;
}

std::vector<std::string> TempTree::files_below(std::string_view relative) const {
    const fs::path top = path(relative);
    std::vector<std::string> names;
    // Directories are walked through but not listed, and names are made relative to top, as in
    // "DEEP/F.TXT" when listing below "SUB".
    for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), top).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The old directory is recorded before the change. If the change throws, the destructor does not
// run and there is nothing to undo.
ScopedWorkingDir::ScopedWorkingDir(const std::string& dir) : previous_(fs::current_path().string()) {
    fs::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir() {
    // As in ~TempTree, a failure is dropped here so that the destructor does not throw.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

}  // namespace tolva::support
