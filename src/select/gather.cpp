// Turning the names given into found files and marks on old archive entries.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/ascii.h"
#include "base/codepage.h"
#include "base/report.h"
#include "base/zip_format.h"
#include "dir_scan.h"
#include "scan_ahead.h"
#include "dos/dos.h"
#include "select/select.h"

namespace tolva {

namespace {

constexpr Gathered kGathered{};
constexpr Gathered kNothingMatched{ZE_OK, false};

// DOS names are upper case with '/' separators.
void to_dos_form(std::string& name) {
    for (char& c : name) c = c == '\\' ? '/' : ascii_upper(c);
}

bool is_dot_entry(const std::string& entry) { return entry == "." || entry == ".."; }

constexpr char kNoDosForm[] = "name has no code page 437 form, passed over: ";

// Warns about a host name that cannot become a DOS name and counts it, so the
// run ends with 18 like one with files that could not be read.
void pass_over(const Selector& sel, const std::string& shown_host_name) {
    print_host_warning(kNoDosForm, shown_host_name.c_str());
    ++sel.state.passed_over;
}

// The entries of a scanned directory that have no DOS name: `prefix` (a DOS
// name) is put in front of each for the warning. With a pattern, only those
// whose host name matches it are meant.
void pass_over_unconvertible(const Selector& sel, const DirScan& scan, const std::string& prefix,
                             const char* pattern = nullptr) {
    for (const std::string& host : scan.unconvertible) {
        if (pattern) {
            std::string upper = host;
            ascii_upper_in_place(upper);
            if (!dotted_match(pattern, upper.c_str())) continue;
        }
        pass_over(sel, cp437_to_utf8(prefix) + host);
    }
}

// True when a host name that no DOS name spells names (or as a pattern
// matches) an old entry that another tool stored under a UTF-8 name.
bool names_utf8_entry(const Selector& sel, const std::string& host) {
    const std::string pattern = internal_name(host_named(host), sel.options);
    const bool plain = first_wildcard(pattern.c_str()) == nullptr;
    const std::string folded = plain ? dos_folded(pattern) : std::string();
    for (const ArchiveEntry& e : sel.archive.entries) {
        if (!(e.local_flags & kFlagUtf8Name)) continue;
        if (plain ? plain_name_matches(folded, entry_dos_name(e)) : dotted_match(pattern.c_str(), e.name.c_str()))
            return true;
    }
    return false;
}

// Turns a name from the host (UTF-8) into its DOS form in place. One that has
// none stays a host name when it stands for an entry stored under it, else
// it is warned about and passed over: false.
bool to_dos_characters(const Selector& sel, std::string& name) {
    if (is_ascii(name)) return true;
    std::string dos;
    if (utf8_to_cp437(name, dos)) {
        name = std::move(dos);
        return true;
    }
    if (names_utf8_entry(sel, name)) {
        name = host_named(name);
        return true;
    }
    pass_over(sel, name);
    return false;
}

// A name that climbs above its start keeps only what lies below: said once
// for the name given, not for every file gathered under it.
void warn_leading_dotdot(const Selector& sel, const std::string& name) {
    bool dropped = false;
    internal_name(name, sel.options, &dropped);
    if (dropped) print_warning("removing leading '../' from ", name.c_str());
}

// How a name reached gathering: given by the user (on the command line or
// standard input), or met while a directory was scanned. A name met in a scan
// is the name of one file, taken as it is: its '*', '?' and '[' are no
// wildcards.
enum class Source { named, scanned };

// Marks (or in exclude mode unmarks) the old entries whose names match, and
// in exclude mode drops the matching found names as well. A scanned name
// matches only the entry of exactly its archive name; a pattern matches
// names with case; a plain name finds its entry as DOS finds a file,
// whatever the case of its letters.
Gathered gather_from_archive(const Selector& sel, const std::string& name, Source source) {
    const std::string pattern = internal_name(name, sel.options);
    const bool excluding = sel.state.exclude_mode;
    const bool plain = source == Source::named && first_wildcard(pattern.c_str()) == nullptr;
    const std::string folded = plain ? dos_folded(pattern) : std::string();
    auto matches = [&](const char* stored) {
        if (source == Source::scanned) return pattern == stored;
        return plain ? plain_name_matches(folded, stored) : dotted_match(pattern.c_str(), stored);
    };
    // A name another tool marked as UTF-8 is compared in its DOS form.
    auto entry_matches = [&](const ArchiveEntry& e) {
        if (plain && (e.local_flags & kFlagUtf8Name) && !is_ascii(e.name.view()))
            return plain_name_matches(folded, entry_dos_name(e));
        return matches(e.name.c_str());
    };
    bool matched = false;
    for (ArchiveEntry& entry : sel.archive.entries) {
        if (!entry_matches(entry)) continue;
        entry.mark = !excluding;
        sel.reporter.diagnostic("zip diagnostic: %scluding %s\n", excluding ? "ex" : "in",
                                printable(entry.external_name()).c_str());
        matched = true;
    }
    if (excluding) {
        auto& found = sel.state.found;
        for (auto it = found.begin(); it != found.end();) {
            if (matches(it->name.c_str())) {
                it = drop_found_name(sel.state, it);
                matched = true;
            } else {
                ++it;
            }
        }
    }
    return matched ? kGathered : kNothingMatched;
}

Gathered gather_one(const Selector& sel, std::string& name, Source source, const EntryStatus* known = nullptr);

// Counts a file that the run cannot take, after the warning that names it:
// the run still writes the archive and then ends with 18.
void leave_out(const Selector& sel, const char* why, const std::string& name) {
    print_warning(why, name.c_str());
    ++sel.state.passed_over;
}

// A directory entry that no DOS name can stand for, though its characters
// have a code page 437 form: a backslash separates names on DOS, and a
// name at the start of a path whose second character is ':' reads as a
// drive. Null when the entry can be named; `full` is the entry's path.
const char* unnameable(const std::string& entry, const std::string& full) {
    if (entry.find('\\') != std::string::npos) return "name holds a backslash, passed over: ";
    if (full.size() == entry.size() && entry.size() >= 2 && entry[1] == ':')
        return "name would be taken for a drive, passed over: ";
    return nullptr;
}

// Gathers one entry met in a scan, by its full name; the entry names it
// apart from its directory. An entry that is gone by now is not matched (the
// caller says so); one that cannot be named or examined is left out with the
// reason.
Gathered gather_scanned(const Selector& sel, const std::string& entry, std::string full,
                        const EntryStatus* known = nullptr) {
    if (const char* why = unnameable(entry, full)) {
        leave_out(sel, why, full);
        return kGathered;
    }
    return gather_one(sel, full, Source::scanned, known);
}

// Case twins (d/Makefile and d/makefile) are one name to DOS: the first in
// byte order is the one taken, and each other is named beside it and left
// out, so the run ends with 18.
void leave_out_twins(const Selector& sel, const std::vector<CaseTwin>& twins) {
    for (const CaseTwin& twin : twins) {
        if (!sel.state.twins_left_out.insert(twin.other).second) continue;
        sel.state.twins_pending.push_back(twin);
    }
}

// A name the user gave may lead through case twins anywhere along its path.
void leave_out_named_twins(const Selector& sel, const std::string& name) {
    if (sel.state.exclude_mode || sel.options.action == action_delete) return;
    leave_out_twins(sel, find_case_twins(name.c_str()));
}

// In a scan, twins are listed side by side under one DOS name: the first of
// them stands for all, the others are left out (named once, at the first).
// True for an entry that is not the first of its group.
bool scanned_twin(const Selector& sel, const DirScan& scan, std::size_t at, const std::string& full) {
    const std::vector<std::string>& entries = scan.entries;
    if (at > 0 && entries[at - 1] == entries[at]) return true;
    if (at + 1 < entries.size() && entries[at + 1] == entries[at] && !sel.state.exclude_mode &&
        sel.options.action != action_delete &&
        // Without -r a directory takes nothing, so neither twin is missed.
        (sel.options.recurse_dirs || file_kind(full.c_str()) != FileKind::directory))
        leave_out_twins(sel, find_case_twins(full.c_str(), true));
    return false;
}

// Clears the walk's helpers when the walk that started them ends.
struct ScanAheadOwner {
    SelectState& state;
    std::unique_ptr<ScanAhead> helpers;
    ~ScanAheadOwner() {
        if (helpers) state.scan_ahead = nullptr;
    }
};

// Gathers every entry below a directory named in DOS form.
Gathered gather_directory(const Selector& sel, const std::string& name) {
    if (!sel.options.recurse_dirs) return kGathered;
    SelectState& state = sel.state;
    // The outermost directory of a walk starts the helpers for its tree.
    ScanAheadOwner owner{state, nullptr};
    if (!state.scan_ahead && state.scan_threads > 0 && listing_ahead_allowed()) {
        owner.helpers = std::make_unique<ScanAhead>(name, state.scan_threads);
        state.scan_ahead = owner.helpers.get();
    }
    std::optional<ScannedDirectory> ahead;
    if (state.scan_ahead) ahead = state.scan_ahead->take(name);
    std::optional<DirScan> scan;
    if (ahead) {
        scan = std::move(ahead->scan);
        errno = ahead->error;  // for the report of a directory that could not be listed
    } else {
        scan = dir_open(name);
    }
    if (!scan) {
        // Its files are left out: say so, and let the run end with 18.
        print_system_report("zip warning");
        print_warning("could not open directory for reading: ", name.c_str());
        ++sel.state.passed_over;
        return kGathered;
    }
    std::string prefix;
    if (name != ".") {
        prefix = name;
        if (prefix.back() != '/') prefix += '/';
    }
    pass_over_unconvertible(sel, *scan, prefix);
    while (const std::string* entry = dir_next(*scan)) {
        if (is_dot_entry(*entry)) continue;
        const std::string full = prefix + *entry;
        const std::size_t at = scan->next - 1;
        if (scanned_twin(sel, *scan, at, full)) continue;
        const EntryStatus* known = ahead && at < ahead->status.size() ? &ahead->status[at] : nullptr;
        const Gathered result = gather_scanned(sel, *entry, full, known);
        if (result.error != ZE_OK) return result;
        // An entry that was listed and is gone now (a file deleted while the
        // tree is scanned) is reported and passed over: ending the scan here
        // would silently leave out the rest of the tree.
        if (!result.matched) print_warning("name not matched: ", full.c_str());
    }
    return kGathered;
}

// What a name is on disk; when missing, errno says why.
FileKind kind_of(const std::string& name) {
    errno = 0;
    return file_kind(name.c_str());
}

// True when the status call behind a missing kind failed for another reason
// than that nothing is at the name: a directory that may be listed but not
// searched, a path longer than the host takes, a failing disk.
bool status_failed() { return errno != 0 && errno != ENOENT && errno != ENOTDIR; }

// Leaves out a file whose status could not be read, with the system's reason.
void leave_out_unexamined(const Selector& sel, const std::string& name) {
    print_system_report("zip warning");
    leave_out(sel, "could not examine: ", name);
}

Gathered gather_kind(const Selector& sel, std::string& name, Source source, FileKind kind);

Gathered gather_one(const Selector& sel, std::string& name, Source source, const EntryStatus* known) {
    FileKind kind = FileKind::missing;
    if (known && known->examined) {
        // Examined ahead by the walk's helpers, as kind_of would have.
        kind = known->kind;
        errno = known->error;
    } else if (source == Source::scanned || !first_wildcard(name.c_str())) {
        kind = kind_of(name);
    }
    if (kind == FileKind::missing && source == Source::scanned && status_failed()) {
        // Listed by the scan, so there is a file that cannot be taken.
        leave_out_unexamined(sel, name);
        return kGathered;
    }
    return gather_kind(sel, name, source, kind);
}

// Gathers a name whose kind on disk is known.
Gathered gather_kind(const Selector& sel, std::string& name, Source source, FileKind kind) {
    if (kind == FileKind::missing) return gather_from_archive(sel, name, source);

    to_dos_form(name);
    switch (kind) {
    case FileKind::directory:
        if (source == Source::named) leave_out_named_twins(sel, name);
        // A directory the user named is taken only with -r: say so, since
        // the run may otherwise end with nothing to do and no reason given.
        if (source == Source::named && !sel.options.recurse_dirs && !sel.state.exclude_mode &&
            sel.options.action != action_delete)
            print_warning("directory left out, -r would take its files: ", name.c_str());
        return gather_directory(sel, name);
    case FileKind::regular:
        if (source == Source::named) leave_out_named_twins(sel, name);
        return {add_found_name(sel, name)};
    default:
        // A pipe or device holds no file to archive. One the user named is
        // passed over with the reason; one met in a scan, silently.
        if (source == Source::named && !sel.state.exclude_mode) {
            const char* what = special_file_kind(name.c_str());
            std::string text = std::string("not a regular file (") + (what ? what : "special file") + "), skipped: ";
            print_warning(text.c_str(), name.c_str());
        }
        return kGathered;
    }
}

// The directory to scan for a name and the pattern for its entries.
struct PatternSplit {
    enum class Place { current, drive_current, root, other } place;
    std::string directory;
    std::string pattern;
};

PatternSplit split_pattern(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        if (slash == 0) return {PatternSplit::Place::root, "/", name.substr(1)};
        return {PatternSplit::Place::other, name.substr(0, slash), name.substr(slash + 1)};
    }
    if (name.size() >= 2 && name[1] == ':')
        return {PatternSplit::Place::drive_current, name.substr(0, 1) + ":.", name.substr(2)};
    return {PatternSplit::Place::current, ".", name};
}

// The name of an entry found by scanning the split's directory.
std::string entry_path(const PatternSplit& split, const std::string& entry) {
    switch (split.place) {
    case PatternSplit::Place::current:
        return entry;
    case PatternSplit::Place::drive_current:
        return split.directory.substr(0, 2) + entry;  // C:FOO.C, not C:./FOO.C
    case PatternSplit::Place::root:
        return "/" + entry;
    default:
        return split.directory + "/" + entry;
    }
}

// The entry names that a pattern without wildcards can match. Matching splits
// both names at their last '.', so "FOO" also matches "FOO." and the other
// way round; nothing else can match a literal name.
std::vector<std::string> literal_candidates(const std::string& pattern) {
    const std::size_t dot = pattern.rfind('.');
    if (dot != std::string::npos && dot + 1 < pattern.size()) return {pattern};
    const std::string base = pattern.substr(0, dot);
    std::vector<std::string> out;
    if (base.find('.') == std::string::npos) out.push_back(base);
    out.push_back(base + ".");
    return out;
}

// A plain name is looked up directly instead of by scanning its directory:
// the result is the same, and many plain names in one large directory stay
// linear. (A symbolic link to a directory is followed here: the user named it.)
Gathered gather_literal(const Selector& sel, const PatternSplit& split) {
    bool matched = false;
    for (const std::string& entry : literal_candidates(split.pattern)) {
        if (entry.empty() || is_dot_entry(entry)) continue;
        std::string full = entry_path(split, entry);
        const FileKind kind = kind_of(full);
        if (kind == FileKind::missing) {
            if (status_failed()) {
                leave_out_unexamined(sel, full);
                matched = true;
            }
            continue;
        }
        matched = true;
        if (const Gathered result = gather_kind(sel, full, Source::named, kind); result != kGathered) return result;
    }
    return matched ? kGathered : kNothingMatched;
}

Gathered gather_pattern_impl(const Selector& sel, std::string& name) {
    if (sel.state.exclude_mode) {
        warn_leading_dotdot(sel, name);
        return gather_one(sel, name, Source::named);
    }

    to_dos_form(name);
    warn_leading_dotdot(sel, name);
    // Wildcards stand in the last component only.
    if (const char* wild = first_wildcard(name.c_str()); wild && std::strpbrk(wild, "/:"))
        return {ZE_BAD_ARGUMENTS};

    const PatternSplit split = split_pattern(name);
    if (!first_wildcard(split.pattern.c_str())) return gather_literal(sel, split);
    std::optional<DirScan> scan = dir_open(split.directory);
    if (!scan) return kNothingMatched;
    bool matched = false;
    if (!scan->unconvertible.empty()) {
        const std::size_t before = sel.state.passed_over;
        pass_over_unconvertible(sel, *scan, entry_path(split, ""), split.pattern.c_str());
        matched = sel.state.passed_over != before;
    }
    while (const std::string* entry = dir_next(*scan)) {
        if (is_dot_entry(*entry) || !dotted_match(split.pattern.c_str(), entry->c_str())) continue;
        matched = true;
        const std::string full = entry_path(split, *entry);
        if (scanned_twin(sel, *scan, scan->next - 1, full)) continue;
        const Gathered result = gather_scanned(sel, *entry, full);
        if (result.error != ZE_OK) return result;
        if (!result.matched) print_warning("name not matched: ", full.c_str());  // gone since the scan listed it
    }
    return matched ? kGathered : kNothingMatched;
}

}  // namespace

Gathered gather_pattern(const Selector& sel, std::string& name) {
    try {
        if (!to_dos_characters(sel, name)) return kGathered;
        return gather_pattern_impl(sel, name);
    } catch (const std::bad_alloc&) {
        return {ZE_OUT_OF_MEMORY};
    }
}

Gathered gather_name(const Selector& sel, std::string& name) {
    try {
        if (!to_dos_characters(sel, name)) return kGathered;
        warn_leading_dotdot(sel, name);
        return gather_one(sel, name, Source::named);
    } catch (const std::bad_alloc&) {
        return {ZE_OUT_OF_MEMORY};
    }
}

}  // namespace tolva

namespace tolva {

namespace {

// True when the host path is `path` or lies below it.
bool at_or_below(const std::string& name, const std::string& path) {
    return name.compare(0, path.size(), path) == 0 && (name.size() == path.size() || name[path.size()] == '/');
}

}  // namespace

void report_left_out_twins(const Selector& sel) {
    if (sel.state.twins_pending.empty()) return;
    // Where the names still taken are on disk, as the twins name them.
    std::vector<std::string> taken_paths;
    for (const FoundName& f : sel.state.found) taken_paths.push_back(host_path(f.external_name().c_str()));
    for (const ArchiveEntry& e : sel.archive.entries)
        if (e.mark && e.found_on_disk) taken_paths.push_back(host_path(e.external_name().c_str()));
    for (const CaseTwin& twin : sel.state.twins_pending) {
        const bool missed = std::any_of(taken_paths.begin(), taken_paths.end(),
                                        [&](const std::string& p) { return at_or_below(p, twin.taken); });
        if (!missed) continue;
        print_host_warning("name differs only in case from ", (twin.taken + ", left out: " + twin.other).c_str());
        ++sel.state.passed_over;
    }
    sel.state.twins_pending.clear();
}

}  // namespace tolva
