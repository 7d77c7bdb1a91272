// Private interfaces between the parts of the command driver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/error_code.h"
#include "base/report.h"
#include "compress/compress.h"
#include "dos/dos.h"
#include "dos/temp_file.h"
#include "dos/undo.h"
#include "select/select.h"

namespace tolva {

// The options of a run: written while the command line is parsed, read-only
// after it (but for the archive name and the temporary directory, which the
// finishing step and the error exit release). The naming options and the
// action act on the names that follow them on the command line. Whether
// progress and diagnostics are shown is the run's Reporter's.
struct RunSettings {
    Action action = action_add;
    int compress_level = 5;
    MethodChoice method_choice = method_choose;
    std::optional<std::string> store_suffixes;  // upper-cased list for -n
    bool record_paths = true;
    bool recurse_dirs = false;
    MsdosStyle msdos_style = msdos_off;
    bool move_files = false;
    bool date_from_entries = false;
    DosDateTime date_cutoff = 0;
    bool ask_entry_comments = false;
    bool ask_archive_comment = false;
    bool allow_grow = false;
    unsigned threads = 0;  // --threads=N; 0: TOLVA_THREADS, else every CPU the process may use
    bool test_archive = false;  // --test: decode what the run wrote before it counts, or test an archive
    std::optional<std::string> temp_dir;
    std::optional<std::string> archive_name;

    // The options that gathering follows now.
    SelectOptions select_options() const { return {action, recurse_dirs, record_paths, msdos_style}; }
};

class CompressPool;
struct Run;

// The run's compressor with its thread budget and the threads that compress
// ahead of it.
struct RunCompressing {
    // With the options the run gives and the temporary directory given; with
    // `own_reporter`, a copy of the run's reporter: threads that compress
    // while the names are gathered ask it what it shows, while an option
    // read meanwhile may change the run's.
    RunCompressing(Run& run, std::optional<std::string> temp_dir, bool own_reporter);
    ~RunCompressing();
    RunCompressing(const RunCompressing&) = delete;
    RunCompressing& operator=(const RunCompressing&) = delete;

    // Whether it compresses every file as the run, with the options it has
    // now, would.
    bool fits(const Run& run) const;

    Reporter reporter;
    ThreadBudget threads;
    CompressContext compressor;
    std::unique_ptr<CompressPool> pool;
};

// What the error exit and the interrupt handler rely on of the output. Each
// item is set as soon as what it names exists and cleared when it is
// disposed of.
struct RunState {
    std::string output_name;       // temporary file, or the archive when growing; "" = none
    TempFile output_temp;          // the temporary archive, while it is this run's
    ArchiveLock archive_lock;      // held from the archive name to the end of the run
    bool archive_was_missing = false;  // nothing was at the archive's name when it was read
    std::string new_archive_name;  // the DOS name a missing archive is created under (new_archive_name())
    Stream* output_file = nullptr;
    bool grow_in_place = false;    // output_name is the archive itself
    bool rollback_armed = false;   // the old central directory can be written back
    std::string undo_record;       // the undo record of growing in place, once named
    std::vector<StaleUndoRecord> stale_undo;  // records of the archive's name that match no file of it
    Stream* old_file = nullptr;
    DosDateTime old_archive_time = 0;  // the archive's date before the run (for -o on an empty result)
    CompressContext* compressor = nullptr;  // the run's compressor while files are compressed
    class CompressPool* pool = nullptr;  // compressing threads, while the entries are written
    // Compressing started while the names are gathered, until the run takes it.
    std::unique_ptr<RunCompressing> ahead;
};

// One run of the program, made by run_program and handed to every step: the
// options, what it shows, the old archive (the list the update run writes
// from), the selection, and the output record.
struct Run {
    RunSettings settings;
    Reporter reporter;
    ArchiveState archive;
    SelectState selection;
    RunState output;

    const char* archive_name() const { return settings.archive_name->c_str(); }
    Selector selector() { return {selection, archive, settings.select_options(), reporter}; }
};

// The run that the error exit cleans up after; set by run_program before
// anything can fail, and never cleared (the process ends with the run).
void set_exiting_run(Run& run);

// Locks the archive named, if it exists, rolls back a growth in place that
// was cut short (recover_grown_archive), and reads it into run.archive
// through the locked descriptor. A second run on it, a name that is a
// symbolic link or no regular file, an archive that cannot be opened and
// one the reader refuses end in the error exit.
void lock_and_read_archive(Run& run);
// Rolls back what a run that grew the locked archive in place and was killed
// left undone (its undo record), with a warning, and names the undo records
// beside it that are left alone; before the archive is read.
void recover_grown_archive(Run& run);
// Removes the undo records of the archive's name that matched no file of it
// (recover_grown_archive), once this run's archive is durable at the name;
// warns of each.
void remove_stale_undo_records(Run& run);
// Creates the missing archive, holding no entries, and locks it before the
// run writes it.
void create_locked_archive(Run& run);

// Removes the temporary files that could not be removed when they were done
// with, or warns of each that is still there; true when one is.
bool report_leftovers();

// Installs on_interrupt for the interrupt signals (add_interrupt_signals) and
// ignores SIGPIPE and SIGXFSZ, so that the writes they stand for fail instead.
void install_interrupt_handler();

// A thread count of 1 to 256; anything else ends the run with ZE_BAD_ARGUMENTS
// and `context`.
unsigned parse_thread_count(const char* text, const char* context);

// The compressing threads of this run: --threads, else TOLVA_THREADS, else
// the number of CPUs the process may run on.
unsigned run_threads(Run& run);
// Ends the run with ZE_BAD_ARGUMENTS when TOLVA_THREADS holds no valid count.
void check_thread_environment();

// The helpers that list the directories of a -r walk ahead of it: the same
// count, at most 8, and none for one thread (or an invalid count, which the
// run refuses later).
unsigned scan_threads(Run& run);

// The help and notice screens.
void show_help();
void show_notice();

// Archive name as given -> stored form: '\' to '/', ".zip" added when the last
// component has no dot, upper-cased (a-z only).
std::string normalize_archive_name(const std::string& name);
// The DOS name under which a missing archive is created: its last component
// spelled as `typed` (the name as given, in code page 437) spells it, with
// the suffix that normalize_archive_name adds (".ZIP" after a component of
// capitals only, else ".zip"), its directory as `archive_name` has it. The
// DOS layer finds an existing file whatever its case and creates a missing
// one under the name as given.
std::string new_archive_name(const std::string& archive_name, const std::string& typed);

// Releases every found name and every entry record (the work ahead on them
// is stopped first).
void release_lists(Run& run);

// The temporary directory of a run without -b: the archive's directory.
std::optional<std::string> default_temp_dir(const RunSettings& s);
// Starts compressing the files found from now on, while the names are
// gathered, when the run will compress them on several threads and the
// order of its files is that of the names found (a new or empty archive).
void start_compressing_ahead(Run& run);
// The compressing started ahead, when it compresses as the run's options
// ask now; else it is stopped, and none.
std::unique_ptr<RunCompressing> take_compressing_ahead(Run& run);

// The update run; ends the process through finish_run or error_exit.
[[noreturn]] void run_update(Run& run);

// Reads the per-entry comments (-c) and the archive comment (-z).
void read_entry_comments(Run& run);
void read_archive_comment(Run& run);

// --test alone on an archive: every entry decoded and checked, one line
// each and a summary; ends the process (status 3 when an entry failed).
[[noreturn]] void run_test_only(Run& run);
// --test in an update: decodes every entry written anew into the finished
// output before it replaces the archive; a failure ends the run through the
// error exit (status 5), so nothing is replaced or deleted.
void test_new_entries(Run& run);

// The last step of every run that did not fail.
[[noreturn]] void finish_run(Run& run, int status);
// Deletes the moved files and the directories they leave empty; `kept`
// counts the files kept with a warning.
[[nodiscard]] ErrorCode delete_moved_files(Run& run, std::size_t& kept);
void strip_last_component(std::string& path);

}  // namespace tolva
