// Resolving DOS names to host paths through a per-run cache of directory listings.
//
// A DOS name's characters are code page 437; it is turned into UTF-8 first,
// and the rest works on host names.
//
// Design: DOS names are case-insensitive, host names are not. A name is first
// tried exactly as given (one stat); only when that fails is it walked
// component by component. Each directory met in the walk is listed once and
// kept as one vector of its names sorted by their upper-cased form, so every
// lookup is a binary search and resolving N names in one directory costs
// O(N log N) in all, with one string per name of memory. A name found in a
// cached listing is used without further checks; a miss re-reads the listing
// when the directory's identity, modification and change times or size
// differ from those seen when it was read. The layer's own creations and
// removals update the listing in place and take the new times.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/codepage.h"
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

// The names of one directory, sorted by their upper-cased form and, among
// names equal in that form, bytewise: a lookup is one binary search, and the
// first case variant found is the first in byte order. The names are packed
// one after another, each ended by a NUL, with a sorted table of where each
// begins, so a large tree costs little more than the bytes of its names.
struct DirListing {
    DirStamp stamp;
    std::string packed;                  // every name followed by a NUL
    std::vector<std::uint32_t> starts;   // where each name begins, in sorted order
    bool has_twins = false;              // two names equal when upper-cased

    std::string_view at(std::uint32_t start) const { return std::string_view(packed.data() + start); }
};

struct ResolveState {
    std::unordered_map<std::string, DirListing> listings;  // by host directory path
    // Directories already resolved: the DOS directory part of a name (drive
    // and separators translated) -> its host path. A name in a known
    // directory then costs one lookup in that directory's listing.
    std::unordered_map<std::string, std::string> directories;
};
ResolveState state;
// Compressing threads open their input files by name while the run's own
// thread resolves others: one lock, taken by every entry point below,
// guards the cache (recursive, as some entry points call others).
std::recursive_mutex state_lock;

unsigned char upper_byte(unsigned char c) { return static_cast<unsigned char>(ascii_upper(static_cast<char>(c))); }

// Orders by the upper-cased bytes first, then by the bytes as they are.
int compare_names(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = upper_byte(static_cast<unsigned char>(a[i]));
        unsigned char y = upper_byte(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int raw = a.compare(b);
    return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
}

bool same_upper(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_byte(static_cast<unsigned char>(a[i])) != upper_byte(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The first place whose name is not before `name`.
std::vector<std::uint32_t>::const_iterator lower_place(const DirListing& listing, std::string_view name) {
    return std::lower_bound(listing.starts.begin(), listing.starts.end(), name,
                            [&](std::uint32_t start, std::string_view key) { return compare_names(listing.at(start), key) < 0; });
}

DirStamp stamp_of(const struct stat& st) {
    DirStamp stamp;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.mtime = st.st_mtim;
    stamp.ctime = st.st_ctim;
    stamp.size = st.st_size;
    return stamp;
}

bool read_stamp(const std::string& dir, DirStamp& stamp) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    stamp = stamp_of(st);
    return true;
}

// A listing of these names, sorted for lookups.
DirListing make_listing(const DirStamp& stamp, const std::vector<std::string>& names) {
    DirListing fresh;
    fresh.stamp = stamp;
    for (const std::string& name : names) {
        fresh.starts.push_back(static_cast<std::uint32_t>(fresh.packed.size()));
        fresh.packed.append(name).push_back('\0');
    }
    std::sort(fresh.starts.begin(), fresh.starts.end(),
              [&](std::uint32_t a, std::uint32_t b) { return compare_names(fresh.at(a), fresh.at(b)) < 0; });
    for (std::size_t i = 1; i < fresh.starts.size() && !fresh.has_twins; ++i)
        fresh.has_twins = same_upper(fresh.at(fresh.starts[i - 1]), fresh.at(fresh.starts[i]));
    fresh.packed.shrink_to_fit();
    fresh.starts.shrink_to_fit();
    return fresh;
}

void add_name(DirListing& listing, const std::string& name) {
    auto it = lower_place(listing, name);
    if (it != listing.starts.end() && listing.at(*it) == name) return;
    const auto start = static_cast<std::uint32_t>(listing.packed.size());
    const auto place = it - listing.starts.begin();
    listing.packed.append(name).push_back('\0');
    listing.starts.insert(listing.starts.begin() + place, start);
    // Twins sort next to each other.
    const std::size_t at = static_cast<std::size_t>(place);
    if ((at > 0 && same_upper(listing.at(listing.starts[at - 1]), name)) ||
        (at + 1 < listing.starts.size() && same_upper(listing.at(listing.starts[at + 1]), name)))
        listing.has_twins = true;
}

void remove_name(DirListing& listing, const std::string& name) {
    auto it = lower_place(listing, name);
    if (it != listing.starts.end() && listing.at(*it) == name) listing.starts.erase(it);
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

    DirHandle d(::opendir(dir.c_str()));
    if (!d) return nullptr;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    d.reset();
    return &(state.listings[dir] = make_listing(stamp, names));
}

// The spelling of `component` in a listing, or "" when it is there in no case.
std::string match_in_listing(const DirListing& listing, const std::string& component) {
    auto exact = lower_place(listing, component);
    if (exact != listing.starts.end() && listing.at(*exact) == component) return component;
    // The first case variant: names equal when upper-cased sort together.
    auto first = std::lower_bound(listing.starts.begin(), listing.starts.end(), std::string_view(component),
                                  [&](std::uint32_t start, std::string_view key) {
                                      std::string_view a = listing.at(start);
                                      return compare_names(a, key) < 0 && !same_upper(a, key);
                                  });
    if (first == listing.starts.end() || !same_upper(listing.at(*first), component)) return "";
    return std::string(listing.at(*first));
}

// The spelling of `component` in `dir`, or "" when it is there in no case. A
// name found in the cached listing is taken as it is (a file that vanished
// since fails in the operation that uses it, as it would in any race); only a
// miss checks whether the directory changed and reads it again.
std::string match_in(const std::string& dir, const std::string& component) {
    if (auto it = state.listings.find(dir); it != state.listings.end()) {
        std::string hit = match_in_listing(it->second, component);
        if (!hit.empty()) return hit;
    }
    DirListing* listing = listing_of(dir);
    return listing ? match_in_listing(*listing, component) : std::string();
}

// The listing of `dir` that holds `component` in some case: the cached one,
// else one read afresh; null when the directory cannot be read.
DirListing* listing_holding(const std::string& dir, const std::string& component) {
    auto cached = state.listings.find(dir);
    if (cached != state.listings.end() && !match_in_listing(cached->second, component).empty())
        return &cached->second;
    return listing_of(dir);
}

// Splits a host path into its directory ("." for none) and last component.
void split_parent(const std::string& path, std::string& dir, std::string& last) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    split_host(p, dir, last);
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
    std::lock_guard<std::recursive_mutex> hold(state_lock);
    if (name == nullptr) return "";
    // DOS names are code page 437, host names UTF-8: from here on the name is
    // in the host's characters, and only ASCII letters fold case.
    std::string path = is_ascii(name) && !is_host_named(name) ? translate(name) : translate(host_form(name).c_str());
    if (path.empty()) return path;
    const std::size_t last_slash = path.rfind('/');
    const bool plain_last = last_slash != std::string::npos && last_slash > 0 && last_slash + 1 < path.size();
    if (plain_last) {
        if (auto d = state.directories.find(path.substr(0, last_slash)); d != state.directories.end()) {
            const std::string last = path.substr(last_slash + 1);
            if (last != "." && last != "..") {
                std::string match = match_in(d->second, last);
                return d->second + "/" + (match.empty() ? last : match);
            }
        }
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (plain_last) state.directories.emplace(path.substr(0, last_slash), path.substr(0, last_slash));
        return path;
    }

    bool absolute = path[0] == '/';
    bool trailing_slash = path.size() > 1 && path.back() == '/';
    const std::vector<std::string> parts = path_components(path);

    std::string result = absolute ? "/" : "";
    bool found = true;  // every component so far exists on disk
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (i + 1 == parts.size() && found && plain_last && !result.empty())
            state.directories.emplace(path.substr(0, last_slash), result);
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

std::vector<CaseTwin> find_case_twins(const char* name, bool last_only) {
    std::vector<CaseTwin> twins;
    if (name == nullptr) return twins;
    std::lock_guard<std::recursive_mutex> hold(state_lock);
    std::string dir;
    std::vector<std::string> parts;
    if (last_only) {
        // The directory as the name resolves it; only its entry is looked at.
        std::string leaf;
        split_parent(resolve_name(name), dir, leaf);
        if (leaf.empty()) return twins;
        parts.push_back(std::move(leaf));
        if (dir == ".") dir.clear();
    } else {
        const std::string path = is_ascii(name) && !is_host_named(name) ? translate(name) : translate(host_form(name).c_str());
        if (path.empty()) return twins;
        parts = path_components(path);
        if (path[0] == '/') dir = "/";
    }
    auto joined = [](const std::string& at, const std::string& spelled) {
        return at.empty() ? spelled : at.back() == '/' ? at + spelled : at + "/" + spelled;
    };
    for (const std::string& part : parts) {
        std::string spelled = part;
        if (part != "." && part != "..") {
            const std::string where = dir.empty() ? "." : dir;
            DirListing* listing = listing_holding(where, part);
            if (listing == nullptr) break;
            spelled = match_in_listing(*listing, part);
            if (spelled.empty()) break;  // not on disk: nothing to tell apart
            if (listing->has_twins) {
                // Every spelling of the group, the one the name resolves to first.
                auto it = std::lower_bound(listing->starts.begin(), listing->starts.end(), std::string_view(part),
                                           [&](std::uint32_t start, std::string_view key) {
                                               std::string_view n = listing->at(start);
                                               return compare_names(n, key) < 0 && !same_upper(n, key);
                                           });
                for (; it != listing->starts.end() && same_upper(listing->at(*it), part); ++it)
                    if (listing->at(*it) != spelled)
                        twins.push_back({joined(dir, spelled), joined(dir, std::string(listing->at(*it)))});
            }
        }
        dir = joined(dir, spelled);
    }
    return twins;
}

void cache_offer_listing(const std::string& dir, const struct stat& before, std::vector<std::string> names) {
    if (!S_ISDIR(before.st_mode)) return;
    DirListing offered = make_listing(stamp_of(before), names);  // sorted outside the lock
    std::lock_guard<std::recursive_mutex> hold(state_lock);
    state.listings.emplace(dir, std::move(offered));
}

void cache_note_created(const std::string& host_path) {
    std::lock_guard<std::recursive_mutex> hold(state_lock);
    std::string dir, last;
    split_parent(host_path, dir, last);
    auto it = state.listings.find(dir);
    if (it == state.listings.end()) return;
    add_name(it->second, last);
    if (!read_stamp(dir, it->second.stamp)) state.listings.erase(it);
}

void cache_note_removed(const std::string& host_path) {
    std::lock_guard<std::recursive_mutex> hold(state_lock);
    std::string dir, last;
    split_parent(host_path, dir, last);
    auto it = state.listings.find(dir);
    if (it == state.listings.end()) return;
    remove_name(it->second, last);
    if (!read_stamp(dir, it->second.stamp)) state.listings.erase(it);
}

void cache_clear() noexcept {
    std::lock_guard<std::recursive_mutex> hold(state_lock);
    state.listings.clear();
    state.directories.clear();
}

void cache_forget_directory(const std::string& host_path) {
    std::lock_guard<std::recursive_mutex> hold(state_lock);
    std::string p = host_path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    state.listings.erase(p);
    state.directories.clear();
    cache_note_removed(p);
}

void split_host(const std::string& path, std::string& dir, std::string& leaf) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        leaf = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        leaf = path.substr(slash + 1);
    }
}

std::vector<std::string> path_components(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t pos = 0; pos <= path.size();) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        if (next > pos) parts.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return parts;
}

std::string dos_directory_of(const char* name) {
    std::string s = name;
    std::size_t cut = s.find_last_of("/\\");
    if (cut != std::string::npos) return s.substr(0, cut + 1);
    if (s.size() >= 2 && s[1] == ':') return s.substr(0, 2);
    return "";
}

}  // namespace tolva::dos_detail

namespace tolva {

std::string host_path(const char* name) { return dos_detail::resolve_name(name); }

std::vector<CaseTwin> find_case_twins(const char* name, bool last_only) {
    return dos_detail::find_case_twins(name, last_only);
}

}  // namespace tolva
