// Directory scans: every entry in code page 437, upper-cased, in byte order, without links to directories.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/codepage.h"
#include "dos/dos.h"
#include "dos_fault_seam.h"
#include "dos_resolve.h"

namespace tolva {
namespace {

std::string upper_ascii(std::string s) {
    ascii_upper_in_place(s);
    return s;
}

// True when the entry is a symbolic link whose target is a directory.
bool is_link_to_directory(const std::string& dir, const dirent* e) {
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += e->d_name;
    struct stat lst{};
    if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return false;
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool list_directory(const char* name, std::vector<std::string>& entries, std::vector<std::string>* unconvertible) {
    if (name == nullptr) return false;
    // An empty name is the current directory.
    std::string host = name[0] == '\0' ? std::string(".") : dos_detail::resolve_name(name);
    DIR* d = ::opendir(host.c_str());
    if (d == nullptr) return false;
    if (unconvertible) unconvertible->clear();

    bool has_dot = false, has_dotdot = false;
    // (upper-cased, host spelling): spellings that differ only in case keep byte order.
    std::vector<std::pair<std::string, std::string>> found;
    // A listing cut short by a failing read (a disk error, a vanished
    // directory on a network mount) must not pass for the whole directory.
    for (;;) {
        dirent* e = nullptr;
        if (!dos_detail::fault_hit(dos_detail::FaultOp::readdir)) {
            errno = 0;
            e = ::readdir(d);
        }
        if (e == nullptr) {
            if (errno == 0) break;
            const int failure = errno;
            ::closedir(d);
            errno = failure;
            return false;
        }
        std::string entry = e->d_name;
        if (entry == ".") {
            has_dot = true;
            continue;
        }
        if (entry == "..") {
            has_dotdot = true;
            continue;
        }
        if (is_link_to_directory(host, e)) continue;
        std::string dos;
        if (!utf8_to_cp437(entry, dos)) {
            if (unconvertible) unconvertible->push_back(std::move(entry));
            continue;
        }
        found.emplace_back(upper_ascii(dos), std::move(dos));
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    if (unconvertible) std::sort(unconvertible->begin(), unconvertible->end());

    entries.clear();
    if (has_dot) entries.emplace_back(".");
    if (has_dotdot) entries.emplace_back("..");
    for (auto& f : found) entries.push_back(std::move(f.first));
    return true;
}

}  // namespace tolva
