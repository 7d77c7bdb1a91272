// Resolving DOS names to host paths through a per-run cache of directory listings.
//
// Design: DOS names are case-insensitive, host names are not. A name is first
// tried exactly as given (one stat); only when that fails is it walked
// component by component. Each directory met in the walk is listed once and
// kept: a set of its exact names and, per upper-cased name, its spellings in
// byte order, so every lookup is a hash probe and resolving N names in one
// directory costs O(N) in all. A cached listing stays valid while the
// directory's identity, modification and change times and size are those
// seen when it was read; the layer's own creations and removals update the
// listing in place and take the new times, so they cost no re-read.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dos/dos.h"
#include "dos_resolve.h"

namespace tolva::dos_detail {
namespace {

struct DirStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    off_t size = 0;

    bool operator==(const DirStamp& o) const {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec && size == o.size;
    }
};

struct DirListing {
    DirStamp stamp;
    std::unordered_set<std::string> exact;
    std::unordered_map<std::string, std::vector<std::string>> by_upper;  // spellings sorted bytewise
};

struct ResolveState {
    std::unordered_map<std::string, DirListing> listings;  // by host directory path
};
ResolveState state;

std::string upper_ascii(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

bool read_stamp(const std::string& dir, DirStamp& stamp) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.mtime = st.st_mtim;
    stamp.ctime = st.st_ctim;
    stamp.size = st.st_size;
    return true;
}

void add_name(DirListing& listing, const std::string& name) {
    if (!listing.exact.insert(name).second) return;
    auto& spellings = listing.by_upper[upper_ascii(name)];
    spellings.insert(std::lower_bound(spellings.begin(), spellings.end(), name), name);
}

void remove_name(DirListing& listing, const std::string& name) {
    if (listing.exact.erase(name) == 0) return;
    auto it = listing.by_upper.find(upper_ascii(name));
    if (it == listing.by_upper.end()) return;
    auto& spellings = it->second;
    spellings.erase(std::remove(spellings.begin(), spellings.end(), name), spellings.end());
    if (spellings.empty()) listing.by_upper.erase(it);
}

// The listing of a host directory, read or re-read as needed; null when the
// directory cannot be read.
DirListing* listing_of(const std::string& dir) {
    DirStamp stamp;
    if (!read_stamp(dir, stamp)) {
        state.listings.erase(dir);
        return nullptr;
    }
    auto it = state.listings.find(dir);
    if (it != state.listings.end() && it->second.stamp == stamp) return &it->second;

    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return nullptr;
    DirListing fresh;
    fresh.stamp = stamp;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") add_name(fresh, name);
    }
    ::closedir(d);
    return &(state.listings[dir] = std::move(fresh));
}

// The spelling of `component` in `dir`, or "" when it is there in no case.
std::string match_in(const std::string& dir, const std::string& component) {
    DirListing* listing = listing_of(dir);
    if (listing == nullptr) return "";
    if (listing->exact.count(component) != 0) return component;
    auto it = listing->by_upper.find(upper_ascii(component));
    if (it == listing->by_upper.end() || it->second.empty()) return "";
    return it->second.front();
}

// Splits a host path into its directory ("." for none) and last component.
void split_parent(const std::string& path, std::string& dir, std::string& last) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        last = p;
    } else {
        dir = slash == 0 ? "/" : p.substr(0, slash);
        last = p.substr(slash + 1);
    }
}

// The DOS name with drive and separators translated, not yet resolved.
std::string translate(const char* name) {
    std::string s = name;
    std::replace(s.begin(), s.end(), '\\', '/');
    bool letter = !s.empty() && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
    if (letter && s.size() >= 2 && s[1] == ':') {
        // "X:/..." is the root of the one host file system; "X:..." is relative.
        s.erase(0, 2);
        if (s.empty()) s = ".";
    }
    return s;
}

}  // namespace

std::string resolve_name(const char* name) {
    if (name == nullptr) return "";
    std::string path = translate(name);
    if (path.empty()) return path;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) return path;

    bool absolute = path[0] == '/';
    bool trailing_slash = path.size() > 1 && path.back() == '/';
    std::vector<std::string> parts;
    for (std::size_t pos = 0; pos <= path.size();) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        if (next > pos) parts.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }

    std::string result = absolute ? "/" : "";
    bool found = true;  // every component so far exists on disk
    for (const std::string& part : parts) {
        std::string spelled = part;
        if (found && part != "." && part != "..") {
            std::string dir = result.empty() ? "." : result;
            std::string match = match_in(dir, part);
            if (match.empty())
                found = false;
            else
                spelled = match;
        }
        if (!result.empty() && result.back() != '/') result += '/';
        result += spelled;
    }
    if (trailing_slash && result.back() != '/') result += '/';
    return result;
}

void cache_note_created(const std::string& host_path) {
    std::string dir, last;
    split_parent(host_path, dir, last);
    auto it = state.listings.find(dir);
    if (it == state.listings.end()) return;
    add_name(it->second, last);
    if (!read_stamp(dir, it->second.stamp)) state.listings.erase(it);
}

void cache_note_removed(const std::string& host_path) {
    std::string dir, last;
    split_parent(host_path, dir, last);
    auto it = state.listings.find(dir);
    if (it == state.listings.end()) return;
    remove_name(it->second, last);
    if (!read_stamp(dir, it->second.stamp)) state.listings.erase(it);
}

void cache_forget_directory(const std::string& host_path) {
    std::string p = host_path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    state.listings.erase(p);
    cache_note_removed(p);
}

}  // namespace tolva::dos_detail

namespace tolva {

std::string host_path(const char* name) { return dos_detail::resolve_name(name); }

}  // namespace tolva
