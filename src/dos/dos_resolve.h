// Private: turning DOS names into host paths, and the run's directory cache.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace tolva::dos_detail {

// An open directory stream, closed however its reader ends, a failed
// allocation's exception included.
struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The host path of a DOS name: drive prefix and backslashes translated, each
// component matched exactly or else case-insensitively (first in byte order);
// from the first component that exists in no case on, the name as given.
std::string resolve_name(const char* name);

// See tolva::find_case_twins.
std::vector<CaseTwin> find_case_twins(const char* name, bool last_only);

// The directory part of a DOS name, with its separator: "work/" of
// "work/a.zip", "c:" of "c:a.zip", "" of "a.zip".
std::string dos_directory_of(const char* name);

// Splits a host path at its last '/' into the directory ("." for none, "/"
// for the root) and the last component (empty when the path ends in '/').
void split_host(const std::string& path, std::string& dir, std::string& leaf);

// The non-empty components of a host path, in order.
std::vector<std::string> path_components(const std::string& path);

// Keep the cached listing of the directory holding `host_path` in step with a
// file this layer has just created or removed there.
void cache_note_created(const std::string& host_path);
void cache_note_removed(const std::string& host_path);

// A listing of the host directory `dir` read elsewhere (every name in it but
// "." and ".."), whose status `before` was read before the listing was: the
// cache takes it when it holds none of that directory, so that resolving the
// names of a tree just walked reads no directory twice. A directory that
// changed since `before` is read again at its next miss, as any other.
void cache_offer_listing(const std::string& dir, const struct stat& before, std::vector<std::string> names);

// Drops every cached listing: when a change cannot be noted (no memory),
// names are then read from the disk again.
void cache_clear() noexcept;

// Drops the cached listing of a directory that this layer removed.
void cache_forget_directory(const std::string& host_path);

}  // namespace tolva::dos_detail
