// Compressing one file into one archive entry, and the helpers around it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "base/crc32.h"  // crc32_update, which the compressor's users check entries with
#include "base/error_code.h"
#include "base/report.h"
#include "dos/dos.h"
#include "implode/implode.h"
#include "spill/spill.h"

namespace tolva {

struct CompressParts;  // the compressor's coders and buffer, private to it

// Which compression methods a compressor may use.
enum MethodChoice : int {
    method_choose = -1,      // the smallest of the methods that the file's size calls for
    method_shrink_only = 1,  // -s
    method_implode_only = 6, // -i
};

// The threads of a run, shared by its compressors: each holds one while it
// compresses a file, and a large file that is imploded in pieces also takes
// its share of the others that are free until it is written: all of them,
// or less when files are queued for other compressors, which will want
// theirs. Any thread may use it.
class ThreadBudget {
public:
    explicit ThreadBudget(unsigned threads) : free_(static_cast<int>(threads)) {}
    void hold() { free_.fetch_sub(1, std::memory_order_relaxed); }
    void release(unsigned count = 1) { free_.fetch_add(static_cast<int>(count), std::memory_order_relaxed); }
    // How many files wait for a compressor to take them.
    void set_queued(std::size_t files) { queued_.store(files, std::memory_order_relaxed); }
    // Takes up to `most` of the free threads, the file's share of them;
    // gives how many it took.
    unsigned take(unsigned most);

private:
    std::atomic<int> free_;
    std::atomic<std::size_t> queued_{0};
};

// What a compressor is asked to do, fixed for its life.
struct CompressOptions {
    int level = 5;  // the implode coder's strength, 0 to 9
    MethodChoice methods = method_choose;
    // Files whose disk names end with one of these ':' or ';' separated
    // suffixes are stored as they are (-n); compared as given.
    std::optional<std::string> store_suffixes;
    // Records in each entry the identity of the file it read (-m deletes a
    // source only if it is still that file).
    bool note_source = false;
    // Where the progress lines go, and whether the coders' sizes are shown
    // in them (with diagnostics); none: nothing is reported.
    Reporter* reporter = nullptr;
    // The directory of the coders' overflow files and of packed files (none:
    // the current directory), and how much of their output the coders keep
    // in memory before they spill.
    std::optional<std::string> temp_dir;
    std::size_t spill_memory = kSpillMemory;
    // The run's threads, shared by its compressors, so that a large file
    // imploded alone uses those no other file is using (none: each file on
    // the thread that compresses it). The bytes are the same either way.
    ThreadBudget* threads = nullptr;
    // The implode window and trees; the program always lets the coder choose.
    ImplodeForm implode_form{};
    // With one coder only (shrink_only or implode_only), its data is kept
    // even when it is no smaller than the file: the C library writes the
    // method it was asked for. The program stores such files.
    bool keep_coded = false;
};

// One compressor: a shrink coder, an implode coder and the read buffer.
//
// A CompressContext holds its options and every bit of mutable state that
// compressing a file needs; the process keeps none elsewhere. It
// compresses one file at a time and is meant to be reused from file to file,
// which keeps its buffers allocated and its implode ring carried over. Any
// number of contexts may exist; each may be used by one thread at a time,
// and contexts used by different threads share nothing.
//
// Output bytes depend on the file, the options and the context's implode
// ring (see ImplodeHistory): the ring a context holds after it compressed a
// sequence of files is the ring a fresh context holds after
// compress_load_history of the history derived from those files. A file
// changes the ring only when the implode coder runs over it, and then
// exactly as ImplodeHistory::start_file followed by feed over all its bytes
// (implode_runs of its coder_choice, prepared.h).
// Construction allocates a small fixed part; the coders' buffers come with
// the first file.
class CompressContext {
public:
    explicit CompressContext(CompressOptions options = {});
    ~CompressContext();  // releases everything, spill files included
    CompressContext(const CompressContext&) = delete;
    CompressContext& operator=(const CompressContext&) = delete;

    CompressParts& parts() { return *parts_; }  // for the compress library itself
    const CompressParts& parts() const { return *parts_; }
    const CompressOptions& options() const { return options_; }
    // Compresses the next files with other options; only between files. The
    // implode ring carries over as ever.
    void set_options(CompressOptions options);

private:
    CompressOptions options_;
    std::unique_ptr<CompressParts> parts_;
};

// Examines, reads and compresses the entry's external_name with ctx, fills
// the entry and writes its local header and data at out's position.
// ZE_FILE_NOT_FOUND (nothing written, entry unchanged, the ring untouched)
// when the file cannot be examined or opened; ZE_ENTRY_TOO_BIG, before
// anything is written, when the entry would end past the 4 GiB that 32-bit
// archive offsets can address; any other code is fatal to the run. Whatever
// the outcome, the coders hold nothing afterwards (no spill file is left).
// (Files of 2 GiB or more are refused by the caller, which sees their
// negative size from file_info first.)
[[nodiscard]] ErrorCode compress_file(CompressContext& ctx, ArchiveEntry& entry, Stream* out);

// The explanation a coder left for the failure compress_file just returned
// (empty for most failures), handed over and forgotten. The caller prints it
// to standard error as it is, before anything else about the failure.
std::string compress_take_message(CompressContext& ctx);

// The implode ring the context carries into its next file.
void compress_save_history(const CompressContext& ctx, ImplodeHistory& history);

// Makes the context's next file start from `history`. Only between files.
// ZE_OUT_OF_MEMORY when the coder's buffers cannot be had.
[[nodiscard]] ErrorCode compress_load_history(CompressContext& ctx, const ImplodeHistory& history);

// Releases whatever the context's coders hold (the error exit's step); safe
// at any time. The context stays usable.
void compress_clear(CompressContext& ctx);

// Savings in percent, rounded; negative when c exceeds u.
std::int16_t percent_saved(std::uint32_t u, std::uint32_t c);

// 1 when the name ends with one of the ':' or ';' separated suffixes.
int suffix_match(const char* name, const char* list);

}  // namespace tolva
