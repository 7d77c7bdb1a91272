// File selection: gathering names, name conversion, wildcards, repeats and exclusion.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "base/error_code.h"
#include "dos/dos.h"

namespace tolva {

// A file found on disk and new to the archive: external_name (upper case,
// '/' separators, as gathered) and name (its archive name). It is the very
// record that becomes the file's entry: the update run moves it into the
// entry list without copying or allocating, so an archive of many new files
// holds each record once.
using FoundName = ArchiveEntry;

// A found name's record with its two names.
FoundName make_found_name(std::string external_name, std::string name);

// One gathered name that stands for two files on disk, their names spelled
// apart only by case; the two host paths are for the user.
struct CaseClash {
    std::string name;  // the archive name both would get
    std::string first;
    std::string second;
};

struct SelectState {
    EntryList found;  // found_names, in the order found
    bool exclude_mode = false;
    // Names warned about and passed over while gathering (no code page 437
    // form, a directory -r cannot list): the run still writes the archive
    // and then ends with 18.
    std::uint32_t passed_over = 0;
    std::optional<CaseClash> case_clash;  // the first one met; check_names refuses it
};

SelectState& select_state();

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
// are warned about and passed over. Single-threaded: works on select_state()
// and archive_state().
[[nodiscard]] Gathered gather_pattern(std::string& name);
[[nodiscard]] Gathered gather_name(std::string& name);
// Records one file found on disk under its DOS name: marks the old entry of
// the same archive name, or appends a new found name (in exclude mode: unmarks
// or drops instead). ZE_OK or ZE_OUT_OF_MEMORY.
[[nodiscard]] ErrorCode add_found_name(const std::string& name);

// The next whitespace-delimited name of standard input, or false at the end
// (or when a name is longer than 256 characters).
bool read_stdin_name(std::string& out);

// The next name of a list whose records end with `end` ('\n', or '\0' as
// find -print0 writes them) or with the end of the input; false at the end.
// Names keep their blanks; empty records are skipped, and with '\n' a '\r'
// before it is dropped. The caller checks stream_error(in) afterwards.
bool read_listed_name(Stream* in, char end, std::string& out);

// Unlinks and releases a found name, returning the one after it.
EntryList::iterator drop_found_name(EntryList::iterator it);

// Name conversion. The archive name of a disk name or pattern: drive and
// leading separators off, backslashes to '/', no ".." component (see resolve_dotdot),
// -j and -k applied. *dropped_leading, when given, tells whether leading ".."
// components had to be dropped.
std::string internal_name(const std::string& external, bool* dropped_leading = nullptr);
// Resolves ".." components of a '/'-separated name lexically: "X/.." pairs
// cancel, and a ".." with nothing before it to cancel is dropped; "." stays.
// True when such a leading ".." was dropped.
bool resolve_dotdot(std::string& name);
void short_dos_name(std::string& name);
const char* last_component(const char* name);

// Wildcards.
const char* first_wildcard(const char* name);
int match_step(const char* pattern, const char* string);
bool pattern_match(const char* pattern, const char* string);
bool dotted_match(const char* pattern, const char* name);

// Removes repeated disk names, refuses two files for one archive name
// (ZE_BAD_ARGUMENTS after three warnings; so too a name that stands for two
// files whose names differ only in case) and turns exclude mode on.
[[nodiscard]] ErrorCode check_names();

// The old archive's entry with exactly this name, or null.
ArchiveEntry* find_entry(const std::string& name);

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
