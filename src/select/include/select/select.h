// File selection: gathering names, name conversion, wildcards, repeats and exclusion.
//
// Gathering works on the SelectState and the old archive's ArchiveState that
// its caller hands it, from one thread at a time. The name conversion and the
// wildcard matchers are pure functions of their arguments and may be called
// from any thread. Failures that end the run come back as an ErrorCode; what is
// only warned about (a name without a code page 437 form, a directory that
// cannot be listed) is printed as a warning and counted in passed_over.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "base/error_code.h"
#include "base/report.h"
#include "dos/dos.h"

namespace tolva {

class ScanAhead;

// What the run does with the names it is given.
enum Action : int {
    action_delete = 0,   // -d
    action_add = 1,
    action_update = 2,   // -u
    action_freshen = 3,  // -f
};

// The MS-DOS form of names and entries: off, on for every entry written
// (after the command line), or also the short form of the archive names
// gathered from then on (-k).
enum MsdosStyle : int {
    msdos_off = 0,
    msdos_entries = 1,
    msdos_short_names = 2,
};

// The options that gathering and name conversion follow. The command line
// changes them as it is read, so each name is gathered with the options
// given before it.
struct SelectOptions {
    Action action = action_add;
    bool recurse_dirs = false;  // -r: descend into directories
    bool record_paths = true;   // not -j: keep the directory part of names
    MsdosStyle msdos_style = msdos_off;
};

// A file found on disk and new to the archive: external_name (upper case,
// '/' separators, as gathered) and name (its archive name). It is the very
// record that becomes the file's entry: the update run moves it into the
// entry list without copying or allocating, so an archive of many new files
// holds each record once.
using FoundName = ArchiveEntry;

// A found name's record with its two names.
FoundName make_found_name(NameHeads& heads, std::string external_name, std::string name);

struct SelectState {
    EntryList found;  // found_names, in the order found
    bool exclude_mode = false;
    // Names warned about and passed over while gathering (no code page 437
    // form, a directory -r cannot list): the run still writes the archive
    // and then ends with 18.
    std::uint32_t passed_over = 0;
    // Case twins already left out (by host path), so that a twin met both
    // by a name and in a scan counts once; and each with the twin taken in
    // its place, named in a warning once the names after -x are known.
    std::set<std::string> twins_left_out;
    std::vector<CaseTwin> twins_pending;
    // The old entries by dos_folded(entry_dos_name), in order, for
    // find_entry_any_case; built on its first miss, and left empty when every
    // name is its own folded form (as in this program's own archives).
    std::vector<std::pair<std::string, ArchiveEntry*>> folded;
    bool folded_ready = false;
    // Threads that list and examine the directories of a -r walk ahead of it
    // (0: none); the results are taken in the walk's order, so what is
    // gathered and said is the same.
    unsigned scan_threads = 0;
    ScanAhead* scan_ahead = nullptr;  // the helpers of the walk under way
    // Told of each new found name as it is appended (not in exclude mode),
    // so that the run may start on it while the names are still gathered.
    std::function<void(FoundName&)> on_found;
};

// What one gathering call works on: the run's selection, the old archive
// whose entries it marks, the options in force and where its diagnostics go.
struct Selector {
    SelectState& state;
    ArchiveState& archive;
    SelectOptions options;
    const Reporter& reporter;
};

// What gathering one name came to. An error other than ZE_OK ends the run
// (ZE_BAD_ARGUMENTS for a wildcard before the last component,
// ZE_OUT_OF_MEMORY); with ZE_OK, `matched` false says that nothing on disk or
// in the archive answered to the name, which the caller warns about and
// passes over.
struct Gathered {
    ErrorCode error = ZE_OK;
    bool matched = true;

    bool operator==(const Gathered&) const = default;
};

// Gathers one name into found (new files) and the marks of the old entries.
// gather_pattern serves add and update, gather_name delete and freshen. The
// name comes from the host (UTF-8); both turn it into code page 437 and
// upper-case it in place (where the disk is consulted), so the caller's
// warning shows the converted name. A name without a code page 437 form is
// warned about, counted in passed_over and left as it is; it counts as
// matched. Files met in a scan that are gone by the time they are examined
// are warned about and passed over.
[[nodiscard]] Gathered gather_pattern(const Selector& sel, std::string& name);
[[nodiscard]] Gathered gather_name(const Selector& sel, std::string& name);
// Records one file found on disk under its DOS name: marks the old entry of
// the same archive name, or appends a new found name (in exclude mode: unmarks
// or drops instead). ZE_OK or ZE_OUT_OF_MEMORY.
[[nodiscard]] ErrorCode add_found_name(const Selector& sel, const std::string& name);

// The next whitespace-delimited name of standard input, or false at the end
// (or when a name is longer than 256 characters).
bool read_stdin_name(std::string& out);

// The next name of a list whose records end with `end` ('\n', or '\0' as
// find -print0 writes them) or with the end of the input; false at the end.
// Names keep their blanks; empty records are skipped, and with '\n' a '\r'
// before it is dropped. The caller checks stream_error(in) afterwards.
bool read_listed_name(Stream* in, char end, std::string& out);

// Unlinks and releases a found name of `state`, returning the one after it;
// `it` is then invalid.
EntryList::iterator drop_found_name(SelectState& state, EntryList::iterator it);

// Name conversion. The archive name of a disk name or pattern: drive and
// leading separators off, backslashes to '/', no ".." component (see resolve_dotdot),
// -j and -k of `options` applied. *dropped_leading, when given, tells whether
// leading ".." components had to be dropped.
std::string internal_name(const std::string& external, const SelectOptions& options,
                          bool* dropped_leading = nullptr);
// Resolves ".." components of a '/'-separated name lexically: "X/.." pairs
// cancel, and a ".." with nothing before it to cancel is dropped; "." stays.
// True when such a leading ".." was dropped.
bool resolve_dotdot(std::string& name);
// Cuts each component of a '/'-separated name to the DOS 8.3 form in place,
// upper-cased: at most eight characters before its first '.' and three after
// it; the rest of the component is dropped.
void short_dos_name(std::string& name);
// The part of the name after its last '/', or the whole name; points into `name`.
const char* last_component(const char* name);

// Wildcards: '*' any run of characters, '?' any one, [set] and [!set] one
// of (or none of) the set, ranges such as A-Z included, and '\' takes the
// next character as it is. Matching is byte for byte, so callers upper-case
// both sides first.
// The first wildcard character of a name, or null when it has none.
const char* first_wildcard(const char* name);
// The matcher's own result: 1 when the whole string matches, 0 when it does
// not, and another value when no later start of a '*' can match either (the
// search may stop); a malformed pattern matches nothing.
int match_step(const char* pattern, const char* string);
// Whether the whole string matches the pattern.
bool pattern_match(const char* pattern, const char* string);
// Whether a file name matches, its part before the last '.' and its extension
// each matched on its own, so "*.*" matches "FOO" and "FOO*" matches "FOO.C".
bool dotted_match(const char* pattern, const char* name);

// Removes repeated disk names, refuses two files for one archive name
// (ZE_BAD_ARGUMENTS after three warnings) and turns exclude mode on. (Files
// whose names differ only in case were left out while gathering.)
[[nodiscard]] ErrorCode check_names(SelectState& state);

// After the last name: warns of each case twin left out while its twin is
// still taken (a file found, or an old entry marked, at its name or below
// it), and counts it in passed_over. A twin whose taken twin the names after
// -x left out as well was not missed, and is not named.
void report_left_out_twins(const Selector& sel);

// The old archive's entry with exactly this name, or null.
ArchiveEntry* find_entry(const ArchiveState& archive, const std::string& name);
// The old archive's entry of this name as DOS compares names (see dos_folded):
// the one of exactly this name, else the first in byte order whose name
// differs only in the case of its letters; null when there is none. The
// folded names are kept in `state` from the first miss on.
ArchiveEntry* find_entry_any_case(SelectState& state, const ArchiveState& archive, const std::string& name);

// The name with every letter that code page 437 holds in both cases (a to z
// and eight accented ones) in its capital form: two names that DOS takes for
// one file fold to the same bytes.
std::string dos_folded(std::string_view name);
// Whether a name without wildcards, folded, matches a name as dotted_match
// would (its part before the last '.' and its extension each equal), the
// name's letters compared whatever their case.
bool plain_name_matches(std::string_view folded_plain, std::string_view name);
// An entry's name in code page 437: a name another tool marked as UTF-8
// (flag bit 11) converted, when the code page has its characters; else the
// stored bytes.
std::string entry_dos_name(const ArchiveEntry& e);

// Binary search in a sorted table; the index of an equal element, or -1.
template <typename T, typename Key, typename Compare>
long search_sorted(const Key& key, const T* table, long n, Compare compare) {
    long low = 0, high = n - 1;
    while (low <= high) {
        long middle = low + (high - low) / 2;
        int c = compare(key, table[middle]);
        if (c < 0)
            high = middle - 1;
        else if (c > 0)
            low = middle + 1;
        else
            return middle;
    }
    return -1;
}

}  // namespace tolva
