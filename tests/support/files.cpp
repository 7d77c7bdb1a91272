// Whole-file reads and writes for tests.
#include "support/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace tolva::support {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Truncation drops the old contents, so a shorter write leaves no old tail behind.
void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A stream that did not open gives an iterator already equal to the end one, hence the empty
// result.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A dangling link counts as existing.
bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// The directory is resolved first because /proc shows real paths; one reached through a symbolic
// link would match nothing.
int unnamed_files_in(const std::string& dir) {
    // Such a file shows in /proc as "<dir>/#<inode> (deleted)".
    const std::string prefix = std::filesystem::weakly_canonical(dir).string() + "/#";
    std::set<std::string> files;  // a file open twice counts once
    std::error_code ec;
    // With an error code, an unreadable /proc gives an empty loop and a count of 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        // The suffix has 10 characters: "/tmp/t/#123 (deleted)" has 21, so the comparison starts
        // at 11. The size check keeps the subtraction from wrapping.
        if (!ec && target.rfind(prefix, 0) == 0 && target.size() > 10 &&
            target.compare(target.size() - 10, 10, " (deleted)") == 0)
            files.insert(target);
    }
    return static_cast<int>(files.size());
}

}  // namespace tolva::support
