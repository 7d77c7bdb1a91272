// A private temporary directory per test, and a scoped change of the working directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace tolva::support {

// A fresh directory of its own below `base`, removed with everything in it
// when the object goes. Names given to the members are relative to it.
class TempTree {
public:
    explicit TempTree(const char* base = "/tmp");
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // False when the directory could not be made.
    bool ok() const { return !root_.empty(); }
    const std::string& path() const { return root_; }
    std::string path(std::string_view relative) const;
    std::string operator/(std::string_view relative) const { return path(relative); }

    // Writes a file, making its parent directories.
    void write(std::string_view relative, std::string_view bytes) const;
    void write(std::string_view relative, const Bytes& bytes) const;
    std::string read(std::string_view relative) const;
    void make_dir(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    // The names directly inside a directory of the tree, sorted.
    std::vector<std::string> entries(std::string_view relative = ".") const;
    // Those of them whose names begin with `prefix`, sorted.
    std::vector<std::string> entries_starting(std::string_view prefix, std::string_view relative = ".") const;
    // Every regular file below a directory of the tree: paths relative to it, sorted.
    std::vector<std::string> files_below(std::string_view relative = ".") const;

private:
    std::string root_;
};

// Makes a directory the working directory until the object goes.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::string& dir);
    ~ScopedWorkingDir();
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::string previous_;
};

}  // namespace tolva::support
