// The update run: selection, the forward pass over entries and new files, the
// central directory, and the replacement of the old archive.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/codepage.h"
#include "base/report.h"
#include "base/zip_format.h"
#include "compress/compress.h"
#include "driver/driver.h"
#include "compress_pool.h"
#include "driver_internal.h"
#include "select/select.h"

namespace tolva {

namespace {

constexpr std::size_t kEntryLimit = 0xFFFF;             // 16-bit entry counts
constexpr char kTooBig[] = "archive would pass 4 GiB";
constexpr char kTooMany[] = "archive would hold more than 65535 entries";

struct Totals {
    std::uint32_t uncompressed = 0;
    std::uint32_t compressed = 0;
    std::uint16_t count = 0;
};

std::string with_name(const char* format, const std::string& name) {
    std::vector<char> buffer(std::string(format).size() + name.size() + 1);
    std::snprintf(buffer.data(), buffer.size(), format, name.c_str());
    return buffer.data();
}

// True for a path that leaves the current directory tree: from the root, on
// a drive, or through a ".." component.
bool leaves_the_tree(const std::string& path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':')) return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find_first_of("/\\", start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The archive and the run's own files as files on disk, so that they are
// left out of the files to read however the user's names spell them
// (another path, a link, a hard link).
struct OwnFiles {
    explicit OwnFiles(const Run& run) : identity(file_identity(run.archive_name())) {}

    FileIdentity identity;
    bool run_files = cleanup_has_files();  // none are made while the names are sorted out

    // `size` as file_info gave it, negative beyond 31 bits: only a file of
    // the archive's size, or one met while the run has files of its own,
    // costs a second look.
    bool is(const std::string& name, std::int32_t size) const {
        const bool archive_sized = identity.known() && (size < 0 || size == identity.size);
        if (!archive_sized && !run_files) return false;
        const FileIdentity other = file_identity(name.c_str());
        if (!other.known()) return false;
        return (archive_sized && other.device == identity.device && other.inode == identity.inode) ||
               (run_files && cleanup_holds_file(other.device, other.inode));
    }
};

// An old entry's name for a message: names are code page 437, except those
// that another tool marked as UTF-8 (flag bit 11).
Printable shown_name(const ArchiveEntry& e) { return printable(e.name.c_str(), (e.local_flags & kFlagUtf8Name) != 0); }

// Keeps the marks only on entries whose files really need work.
std::uint16_t select_old_entries(Run& run, const OwnFiles& own) {
    const RunSettings& s = run.settings;
    std::uint16_t marked = 0;
    for (ArchiveEntry& e : run.archive.entries) {
        if (!e.mark) continue;
        if (s.action == action_delete) {
            ++marked;
            continue;
        }
        // An old entry's disk name is its stored name, which whoever made the
        // archive chose. It is read (and, with -m, deleted) only when it stays
        // inside the tree; a name the user gave is taken as given.
        if (!e.found_on_disk && leaves_the_tree(host_form(e.external_name()))) {
            e.mark = false;
            e.up_to_date = false;
            warn_entry("name in zip file leaves the directory tree, entry kept as it is: ", e);
            ++run.selection.passed_over;
            continue;
        }
        std::int32_t size = 0;
        errno = 0;
        DosDateTime t = file_info(e.external_name().c_str(), nullptr, &size);
        if (t == 0 && errno != 0 && errno != ENOENT && errno != ENOTDIR) {
            // There is something at the name that cannot be examined (no
            // permission, a name too long for the host): its entry stays as
            // it was, and the run ends with 18.
            print_system_report("zip warning");
            print_warning("could not examine: ", e.external_name().c_str());
            warn_entry("will just copy entry over: ", e);
            ++run.selection.passed_over;
        }
        if (t != 0 && own.is(e.external_name(), size)) {
            e.mark = false;
            e.up_to_date = false;
            continue;
        }
        if (t == 0 || t < s.date_cutoff) {
            e.mark = false;
            e.up_to_date = false;
            run.reporter.diagnostic("zip diagnostic: %s %s\n", printable(e.external_name()).c_str(),
                                    "missing or early");
        } else if ((s.action == action_update || s.action == action_freshen) && e.mod_time >= t) {
            e.mark = false;
            e.up_to_date = true;
            run.reporter.diagnostic("zip diagnostic: %s %s\n", printable(e.external_name()).c_str(),
                                    "up to date");
        } else {
            ++marked;
        }
    }
    return marked;
}

// Drops the found names that will not be added. A file that was there when
// its name was gathered and is gone now is passed over; one that is there
// but cannot be examined is left out with a warning, and the run ends with 18.
void filter_found_names(Run& run, const OwnFiles& own) {
    const RunSettings& s = run.settings;
    auto& found = run.selection.found;
    for (auto it = found.begin(); it != found.end();) {
        bool drop = s.action == action_delete || s.action == action_freshen;
        if (!drop) {
            std::int32_t size = 0;
            errno = 0;
            DosDateTime t = file_info(it->external_name().c_str(), nullptr, &size);
            if (t == 0 && errno != 0 && errno != ENOENT && errno != ENOTDIR) {
                print_system_report("zip warning");
                print_warning("could not examine: ", it->external_name().c_str());
                ++run.selection.passed_over;
            }
            drop = t == 0 || t < s.date_cutoff || it->external_name() == *s.archive_name ||
                   own.is(it->external_name(), size);
        }
        it = drop ? drop_found_name(run.selection, it) : std::next(it);
    }
}

// Opens the archive by its name in `mode`, and makes sure it is the file this
// run locked: a file or a link that someone put at the name since is neither
// copied from nor written (grown, or cut back on a failure).
Stream* open_locked_archive(Run& run, const char* mode) {
    Stream* archive = stream_open(run.archive_name(), mode);
    if (!archive) error_exit(ZE_MISSING_ARCHIVE, run.archive_name());
    if (!run.output.archive_lock.holds_file(fileno(archive))) {
        stream_discard(archive);
        error_exit(ZE_CREATE_FAILURE, (*run.settings.archive_name + " was replaced by another file").c_str());
    }
    return archive;
}

// Reads the old central directory, end record and anything behind them from
// the archive open as `archive`, so a failed run that grows it in place can
// write them back (to that file only).
void arm_rollback(Run& run, Stream* archive) {
    RunState& rs = run.output;
    std::vector<unsigned char> tail;
    if (stream_seek(archive, run.archive.cd_offset, SEEK_SET) != 0) {
        ErrorCode code = stream_error(archive) ? ZE_READ_FAILURE : ZE_UNEXPECTED_EOF;
        stream_discard(archive);
        error_exit(code, run.archive_name());
    }
    unsigned char block[4096];
    std::size_t n;
    while ((n = stream_read(block, 1, sizeof block, archive)) > 0) tail.insert(tail.end(), block, block + n);
    if (stream_error(archive)) {
        stream_discard(archive);
        error_exit(ZE_READ_FAILURE, run.archive_name());
    }
    if (!cleanup_set_rollback(run.archive_name(), run.archive.cd_offset, tail, fileno(archive))) {
        stream_discard(archive);
        error_exit(ZE_OUT_OF_MEMORY, run.archive_name());
    }
    rs.rollback_armed = true;
    // On disk too, before the old central directory is overwritten: a run
    // killed outright leaves it for the next run on the archive.
    if (cleanup_write_undo_record(run.archive_name(), rs.undo_record) != ZE_OK) {
        stream_discard(archive);
        error_exit(ZE_TEMP_FILE, rs.undo_record.c_str());
    }
}

// Makes sure the archive can be written before anything is done.
unsigned probe_archive(Run& run) {
    const char* name = run.archive_name();
    // Also when a file has come to the name since it was read as missing:
    // that is another run's new archive, and the exclusive creation refuses
    // to write a new one over it.
    if (run.output.archive_was_missing || file_kind(name) == FileKind::missing) {
        // A new archive is created now (with no entries) and locked, and
        // replaced by the finished one; a failed run removes it again.
        create_locked_archive(run);
        return run.output.archive_lock.mode();
    }
    // An existing file is probed without truncating it: even an archive with
    // no entries keeps its bytes until the new one replaces it.
    Stream* probe = stream_open(name, "r+b");
    if (!probe) error_exit(ZE_CREATE_FAILURE, name);
    stream_discard(probe);
    return run.output.archive_lock.mode();
}

// The name the temporary archive would get first, for the error line when
// none can be created.
std::string first_temp_name(Run& run) {
    const auto& dir = run.settings.temp_dir;
    std::string name;
    if (dir) {
        name = *dir;
        if (name.empty() || name.back() != '/') name += '/';
    }
    return name + "_ZAA.AAA";
}

// The output stream, either the archive itself or a new temporary file.
void open_output(Run& run) {
    RunState& rs = run.output;
    ArchiveState& as = run.archive;
    if (rs.grow_in_place) {
        Stream* out = open_locked_archive(run, "r+b");
        static char buffer[4096];
        stream_setbuf(out, buffer, sizeof buffer);
        arm_rollback(run, out);
        rs.output_name = *run.settings.archive_name;
        rs.output_file = out;
        if (stream_seek(out, as.cd_offset, SEEK_SET) != 0)
            error_exit(stream_error(out) ? ZE_READ_FAILURE : ZE_UNEXPECTED_EOF, run.archive_name());
        return;
    }
    if (!as.entries.empty()) {
        rs.old_file = open_locked_archive(run, "rb");
    }
    // Unnamed until the commit where the file system allows: a run killed
    // outright leaves nothing of it.
    if (rs.output_temp.create(run.settings.temp_dir, 'Z', TempNaming::at_commit) != ZE_OK) {
        std::string tried = first_temp_name(run);
        error_exit(ZE_TEMP_FILE, tried.c_str());
    }
    rs.output_name = rs.output_temp.name();
    // Written through the descriptor that created it, never reopened by name.
    rs.output_file = stream_over(rs.output_temp);
    if (!rs.output_file) error_exit(ZE_TEMP_FILE, rs.output_name.c_str());
    if (rs.old_file && as.preamble_length != 0) {
        ErrorCode rc = copy_bytes(rs.old_file, rs.output_file, as.preamble_length);
        if (rc != ZE_OK) error_exit(rc, rc == ZE_TEMP_FILE ? rs.output_name.c_str() : run.archive_name());
    }
}

std::uint64_t output_position(Run& run) {
    RunState& rs = run.output;
    std::int64_t pos = stream_tell(rs.output_file);
    if (pos < 0) error_exit(rs.grow_in_place ? ZE_WRITE_FAILURE : ZE_TEMP_FILE, rs.output_name.c_str());
    return static_cast<std::uint64_t>(pos);
}

void copy_old_entry(Run& run, ArchiveEntry& e) {
    RunState& rs = run.output;
    if (output_position(run) + stored_length(e) > kArchiveLimit) error_exit(ZE_ENTRY_TOO_BIG, kTooBig);
    ErrorCode rc = copy_entry(e, rs.old_file, rs.output_file);
    if (rc != ZE_OK) error_exit(rc, with_name("was copying %s", e.name.str()).c_str());
}

// Carries the unmarked entry `first` and the unmarked ones that follow it in
// the old archive over as one copy; returns the entry after them. The entry
// that would take the archive past 4 GiB ends the run after those before it.
EntryList::iterator carry_run(Run& run, EntryList::iterator first, EntryList::iterator end) {
    RunState& rs = run.output;
    std::uint64_t at = output_position(run);
    auto last = first;
    bool too_big = false;
    do {
        at += stored_length(*last);
        if (at > kArchiveLimit) {
            too_big = true;
            break;
        }
        ++last;
    } while (last != end && !last->mark && follows_in_old_archive(*std::prev(last), *last));
    ArchiveEntry* failed = nullptr;
    ErrorCode rc = copy_entries(first, last, rs.old_file, rs.output_file, &failed);
    if (rc != ZE_OK) error_exit(rc, with_name("was copying %s", failed->name.str()).c_str());
    if (too_big) error_exit(ZE_ENTRY_TOO_BIG, kTooBig);
    return last;
}

// A file of 2 GiB or more cannot be an entry: its size is reported negative.
bool too_large_for_entry(const ArchiveEntry& e) {
    std::int32_t size = 0;
    return file_info(e.external_name().c_str(), nullptr, &size) != 0 && size < 0;
}

// Reports a file that was not compressed; the run goes on and ends with 18.
void warn_not_compressed(Run& run, const ArchiveEntry& e, bool too_large) {
    run.reporter.end_progress_line();
    if (too_large) {
        print_warning("file too large for an entry (2 GiB or more): ", e.external_name().c_str());
    } else {
        print_system_report("zip warning");
        print_warning("could not open for reading: ", e.external_name().c_str());
    }
}

// Compresses one file into the output; returns false when it was skipped.
bool compress_or_skip(Run& run, ArchiveEntry& e) {
    RunState& rs = run.output;
    ErrorCode rc = rs.pool ? rs.pool->compress(e, rs.output_file) : compress_file(*rs.compressor, e, rs.output_file);
    if (rc == ZE_OK) return true;
    // What a coder found wrong inside comes first, as it happened.
    const std::string explanation = rs.pool ? rs.pool->take_message() : compress_take_message(*rs.compressor);
    if (!explanation.empty()) {
        const int saved = errno;  // for the system report below
        std::fputs(explanation.c_str(), stderr);
        errno = saved;
    }
    if (rc == ZE_FILE_NOT_FOUND) {
        // Only now is it worth asking why: a size of 2 GiB or more reads as
        // negative. The failed call's errno is kept for the system report.
        int saved = errno;
        bool too_large = too_large_for_entry(e);
        errno = saved;
        warn_not_compressed(run, e, too_large);
        return false;
    }
    run.reporter.end_progress_line();
    if (rc == ZE_ENTRY_TOO_BIG) error_exit(rc, kTooBig);
    error_exit(rc, with_name("was zipping %s", e.external_name()).c_str());
}


// Threads that compress the files ahead of their turn; none for one thread,
// or for a run that compresses fewer than two files.
std::unique_ptr<CompressPool> start_pool(Run& run, CompressContext& compressor, std::unique_ptr<CompressPool> ahead) {
    const unsigned threads = run_threads(run);
    if (threads <= 1) return nullptr;
    std::vector<ArchiveEntry*> jobs;
    if (run.settings.action != action_delete)
        for (ArchiveEntry& e : run.archive.entries)
            if (e.mark) jobs.push_back(&e);
    for (ArchiveEntry& e : run.selection.found) jobs.push_back(&e);
    if (jobs.size() < 2) return nullptr;
    if (ahead) {
        // Started while the names were gathered: it keeps what it did for
        // the files at the front of the run's order.
        ahead->begin_run(std::move(jobs));
        return ahead;
    }
    const unsigned workers = jobs.size() < threads ? static_cast<unsigned>(jobs.size()) : threads;
    return std::make_unique<CompressPool>(std::move(jobs), workers, compressor);
}

// Every old entry is deleted, recompressed or carried over.
bool entry_loop(Run& run) {
    RunState& rs = run.output;
    const RunSettings& s = run.settings;
    auto& entries = run.archive.entries;
    bool open_failed = false;
    for (auto it = entries.begin(); it != entries.end();) {
        ArchiveEntry& e = *it;
        if (e.mark && s.action == action_delete) {
            run.reporter.progress("deleting %s\n", shown_name(e).c_str());
            it = entries.erase(it);
            continue;
        }
        if (e.mark) {
            run.reporter.progress("updating %s", shown_name(e).c_str());
            // A file that cannot be read leaves its entry untouched; it is
            // carried over exactly as the old archive held it.
            if (!compress_or_skip(run, e)) {
                open_failed = true;
                warn_entry("will just copy entry over: ", e);
                e.mark = false;
                copy_old_entry(run, e);
            }
        } else if (!rs.grow_in_place) {
            it = carry_run(run, it, entries.end());
            continue;
        }
        ++it;
    }
    if (rs.old_file) {
        Stream* old = rs.old_file;
        rs.old_file = nullptr;
        stream_discard(old);
    }
    return open_failed;
}

// The found names become new entries at the end of the list.
bool adding_loop(Run& run) {
    auto& found = run.selection.found;
    auto& entries = run.archive.entries;
    bool open_failed = false;
    while (!found.empty()) {
        if (entries.size() >= kEntryLimit) error_exit(ZE_ENTRY_TOO_BIG, kTooMany);
        // The found record becomes the new entry: it keeps its two names,
        // and compress_file fills in the rest.
        ArchiveEntry& e = found.front();
        e.mark = true;
        run.reporter.progress("adding %s", printable(e.name.c_str()).c_str());
        if (compress_or_skip(run, e)) {
            entries.splice(entries.end(), found, found.begin());
        } else {
            open_failed = true;
            drop_found_name(run.selection, found.begin());
        }
    }
    return open_failed;
}

// The central directory and the end record.
void write_central_directory(Run& run) {
    RunState& rs = run.output;
    ArchiveState& as = run.archive;
    Totals totals;
    std::uint64_t start = output_position(run);
    std::uint64_t end = start;
    for (const ArchiveEntry& e : as.entries) {
        end += kCentralHeaderSize + e.name_length + e.central_extra_length + e.comment_length;
        if (end > kArchiveLimit) error_exit(ZE_ENTRY_TOO_BIG, kTooBig);
        ErrorCode rc = put_central_header(e, rs.output_file);
        if (rc != ZE_OK) error_exit(rc, rs.output_name.c_str());
        totals.uncompressed += e.uncompressed_size;
        totals.compressed += e.compressed_size;
        ++totals.count;
    }
    if (as.entries.empty()) print_warning("zip file empty", "");
    run.reporter.diagnostic("total bytes=%lu, compressed=%lu -> %d%% savings\n",
                            static_cast<unsigned long>(totals.uncompressed),
                            static_cast<unsigned long>(totals.compressed),
                            static_cast<int>(percent_saved(totals.uncompressed, totals.compressed)));
    end = output_position(run);
    if (end + kEndRecordSize + as.comment.size() > kArchiveLimit) error_exit(ZE_ENTRY_TOO_BIG, kTooBig);
    ErrorCode rc = put_end_record(totals.count, static_cast<std::uint32_t>(end - start),
                                  static_cast<std::uint32_t>(start), static_cast<std::uint16_t>(as.comment.size()),
                                  as.comment.data(), rs.output_file);
    if (rc != ZE_OK) error_exit(rc, rs.output_name.c_str());
}

// How the finished archive is to look: the old archive's permissions, and
// with -o the date of its newest entry (with no entry left, the date it had).
ArchiveLook final_look(const Run& run, unsigned archive_mode) {
    ArchiveLook look;
    look.mode = archive_mode;
    if (run.settings.date_from_entries) {
        for (const ArchiveEntry& e : run.archive.entries) look.time = std::max(look.time, e.mod_time);
        if (look.time == 0) look.time = run.output.old_archive_time;
    }
    return look;
}

// Closes the output, gives it its look and puts it in the archive's place.
void close_and_replace(Run& run, const ArchiveLook& look) {
    RunState& rs = run.output;
    ErrorCode close_code = rs.grow_in_place ? ZE_WRITE_FAILURE : ZE_TEMP_FILE;
    std::uint64_t end = output_position(run);
    // replace_file syncs a temporary file that replaces an old archive, or
    // any when -m will delete the sources; an archive grown in place is
    // synced here, with its new length, before its undo record goes and
    // before -m may delete any source.
    if (stream_flush(rs.output_file) != 0) error_exit(close_code, rs.output_name.c_str());
    // A shorter new end (a shorter comment) must not leave old bytes behind.
    if (rs.grow_in_place && stream_truncate(rs.output_file, static_cast<std::int64_t>(end)) != 0)
        error_exit(ZE_WRITE_FAILURE, rs.output_name.c_str());
    // Through the descriptor, after the last write and before the sync.
    if (rs.grow_in_place) (void)set_look(fileno(rs.output_file), look);
    if (rs.grow_in_place && stream_sync(rs.output_file) != 0) error_exit(close_code, rs.output_name.c_str());
    Stream* out = rs.output_file;
    rs.output_file = nullptr;
    if (stream_close(out) != 0) error_exit(close_code, rs.output_name.c_str());

    if (rs.grow_in_place) {
        // The new end is on disk: removing the undo record commits it.
        if (cleanup_commit_rollback() != 0) error_exit(ZE_TEMP_FILE, rs.undo_record.c_str());
        rs.rollback_armed = false;
        rs.output_name.clear();
        rs.grow_in_place = false;
        remove_stale_undo_records(run);
        return;
    }
    // Stale undo records of the name go only once the new archive is durable.
    const bool durable = run.settings.move_files || !rs.stale_undo.empty();
    ErrorCode rc = replace_archive(run.archive_name(), rs.output_temp, durable, &rs.archive_lock, look);
    if (rc != ZE_OK) {
        // Named at the commit, perhaps with the next free name; one that
        // failed before it was named gets its name now, for the user.
        const int cause = errno;
        if (rs.output_temp.is_open() && !rs.output_temp.is_named() && rs.output_temp.name_now() != ZE_OK) {
            print_system_report("zip warning");
            print_warning("new zip file could not be named, old zip file kept: ", rs.output_name.c_str());
            rs.output_name.clear();
            errno = cause;
            error_exit(rc, "was replacing the original zip file");
        }
        errno = cause;
        if (rs.output_temp.is_open()) rs.output_name = rs.output_temp.name();
        if (rs.output_temp.still_named()) {
            print_warning("new zip file left as: ", rs.output_name.c_str());
            rs.output_temp.keep();
        } else {
            // Someone else's file is at the temporary name now: it is neither
            // put in the archive's place nor removed.
            print_warning("temporary file was replaced by another file, old zip file kept: ", rs.output_name.c_str());
        }
        rs.output_name.clear();
        error_exit(rc, "was replacing the original zip file");
    }
    rs.output_name.clear();
    remove_stale_undo_records(run);
}

}  // namespace

void run_update(Run& run) {
    RunState& rs = run.output;
    const RunSettings& s = run.settings;
    ArchiveState& as = run.archive;

    const OwnFiles own(run);
    std::uint16_t marked = select_old_entries(run, own);
    filter_found_names(run, own);

    if (marked == 0 && run.selection.found.empty() &&
        (as.entries.empty() || !(s.date_from_entries || s.ask_archive_comment))) {
        if (s.action == action_update || s.action == action_freshen)
            finish_run(run, run.selection.passed_over != 0 ? ZE_FILE_NOT_FOUND : 0);
        error_exit(ZE_NOTHING_TO_DO, run.archive_name());
    }

    rs.grow_in_place = s.allow_grow && marked == 0 && !as.entries.empty();
    rs.old_archive_time = file_info(run.archive_name(), nullptr, nullptr);
    unsigned archive_mode = probe_archive(run);
    open_output(run);

    // One compressor for every file of the run: its buffers and its implode
    // ring pass from file to file. It may have started while the names were
    // gathered.
    std::unique_ptr<RunCompressing> compressing = take_compressing_ahead(run);
    if (!compressing) compressing = std::make_unique<RunCompressing>(run, s.temp_dir, false);
    CompressContext& compressor = compressing->compressor;
    // Out of memory on the way unwinds to the error exit: it must not find
    // the compressor and the pool it would stop gone.
    struct Forget {
        RunState& rs;
        ~Forget() {
            rs.pool = nullptr;
            rs.compressor = nullptr;
        }
    } forget{rs};
    rs.compressor = &compressor;
    std::unique_ptr<CompressPool> pool = start_pool(run, compressor, std::move(compressing->pool));
    if (pool) pool->allow_taking_back(!rs.grow_in_place);
    rs.pool = pool.get();
    bool open_failed = entry_loop(run);
    open_failed = adding_loop(run) || open_failed;
    rs.pool = nullptr;
    pool.reset();

    if (s.ask_entry_comments) read_entry_comments(run);
    if (s.ask_archive_comment) read_archive_comment(run);

    write_central_directory(run);
    if (s.test_archive) test_new_entries(run);
    close_and_replace(run, final_look(run, archive_mode));
    finish_run(run, open_failed || run.selection.passed_over != 0 ? ZE_FILE_NOT_FOUND : 0);
}

}  // namespace tolva
