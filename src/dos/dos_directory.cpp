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

// The listing; with `hosts`, the host spelling of each entry beside it and
// the host path of the directory in `host_dir`.
bool list_entries(const char* name, std::vector<std::string>& entries, std::vector<std::string>* unconvertible,
                  std::vector<std::string>* hosts, std::string* host_dir, const std::string* known_host = nullptr) {
    if (name == nullptr) return false;
    // An empty name is the current directory.
    std::string host = known_host                ? *known_host
                       : name[0] == '\0'         ? std::string(".")
                                                 : dos_detail::resolve_name(name);
    // The directory's status before it is read, for the name cache.
    struct stat before{};
    const bool stamped = ::stat(host.c_str(), &before) == 0;
    dos_detail::DirHandle d(::opendir(host.c_str()));
    if (!d) return false;
    if (unconvertible) unconvertible->clear();
    std::vector<std::string> raw;  // every name but . and .., as the host spells it

    bool has_dot = false, has_dotdot = false;
    // (upper-cased, host spelling): spellings that differ only in case keep byte order.
    std::vector<std::pair<std::string, std::string>> found;
    // A listing cut short by a failing read (a disk error, a vanished
    // directory on a network mount) must not pass for the whole directory.
    for (;;) {
        dirent* e = nullptr;
        if (!dos_detail::fault_hit(dos_detail::FaultOp::readdir)) {
            errno = 0;
            e = ::readdir(d.get());
        }
        if (e == nullptr) {
            if (errno == 0) break;
            const int failure = errno;
            d.reset();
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
        raw.push_back(entry);
        if (is_link_to_directory(host, e)) continue;
        std::string dos;
        if (!utf8_to_cp437(entry, dos)) {
            if (unconvertible) unconvertible->push_back(std::move(entry));
            continue;
        }
        found.emplace_back(upper_ascii(dos), std::move(dos));
    }
    d.reset();
    if (stamped) dos_detail::cache_offer_listing(host, before, std::move(raw));
    std::sort(found.begin(), found.end());
    if (unconvertible) std::sort(unconvertible->begin(), unconvertible->end());

    entries.clear();
    if (hosts) hosts->clear();
    if (host_dir) *host_dir = host;
    auto add = [&](std::string entry, std::string host_name) {
        entries.push_back(std::move(entry));
        if (hosts) hosts->push_back(std::move(host_name));
    };
    if (has_dot) add(".", ".");
    if (has_dotdot) add("..", "..");
    for (auto& f : found) add(std::move(f.first), hosts ? cp437_to_utf8(f.second) : std::string());
    return true;
}

}  // namespace

bool list_directory(const char* name, std::vector<std::string>& entries, std::vector<std::string>* unconvertible) {
    return list_entries(name, entries, unconvertible, nullptr, nullptr);
}

bool list_directory_examined(const char* name, const std::string* host, std::vector<std::string>& entries,
                             std::vector<std::string>* unconvertible, std::vector<EntryStatus>& status,
                             std::vector<std::string>& hosts) {
    std::string host_dir;
    if (!list_entries(name, entries, unconvertible, &hosts, &host_dir, host)) return false;
    status.assign(entries.size(), EntryStatus{});
    if (!host_dir.empty() && host_dir.back() != '/') host_dir += '/';
    for (std::string& h : hosts) h = host_dir + h;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool twin = (i > 0 && entries[i - 1] == entries[i]) ||
                          (i + 1 < entries.size() && entries[i + 1] == entries[i]);
        if (twin || entries[i] == "." || entries[i] == "..") continue;
        // The full path, as a status call by name would take it (and fail
        // on it, when it is too long).
        const std::string& path = hosts[i];
        struct stat st{};
        errno = 0;
        EntryStatus& s = status[i];
        s.examined = true;
        if (::stat(path.c_str(), &st) != 0) {
            s.error = errno;
            continue;
        }
        s.kind = S_ISREG(st.st_mode) ? FileKind::regular : S_ISDIR(st.st_mode) ? FileKind::directory : FileKind::other;
    }
    return true;
}

bool listing_ahead_allowed() { return !dos_detail::faults_enabled() || dos_detail::fault_plan_only_threads(); }

}  // namespace tolva
