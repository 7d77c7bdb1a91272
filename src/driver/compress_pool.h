// Private to the command driver: compressing the run's files on several
// threads while the run writes them in its own order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "base/error_code.h"
#include "compress/compress.h"
#include "compress/prepared.h"
#include "dos/dos.h"
#include "implode/implode.h"

namespace tolva {

// Design note.
//
// The run's thread stays the writer: it walks the entries as a one-thread
// run does and asks compress() for each file in turn. Ahead of its turn a
// file is examined and opened on the writer's thread, in the run's order,
// and handed to a worker, which runs its own coders over it; at its turn the
// writer prints its progress and writes its header and data
// (write_prepared). Everything that prints, writes the archive or fails the
// run therefore happens on one thread in one order, and work done ahead is
// simply dropped when the run ends early.
//
// The implode coder's ring carries bytes from one file into the run-out of
// the next, so a worker must start each file with the ring history that a
// one-thread run would have at that file. The history depends only on the
// data of the files imploded before it, and whether a file is imploded
// follows from the settings and its examined size, so the writer derives it
// (ImplodeHistory) from what it reads ahead: a file up to kWorkerFileLimit
// is read whole for its worker (prepare_entry); of a larger one up to
// kStreamLimit, which its worker reads itself (prepare_file), only the last
// bytes that the ring keeps.
//
// A file that cannot be opened or read ahead fails at its turn as it fails
// in compress_file. Files that no worker takes are compressed by the writer
// itself at their turn, with compress_file: stored ones, larger ones, and
// any that could not be examined or whose size changed since, which then
// fail (or not) exactly as in a one-thread run. Whenever a file was read
// apart from its history (by its worker, or by the writer), the coder's
// ring behind it is compared with the history assumed; when they differ (a
// file that changed between the two reads), the work ahead is discarded and
// redone from the true history.
//
// Memory: the bytes held for files not yet written (their data and output)
// stay below about kHeldLimit; a worker's coders keep the output of a file
// read whole in memory, and a file a worker reads itself spills its first
// pass to an overflow file as in a one-thread run.
class CompressPool {
public:
    // `jobs`: every entry the run will compress, in the order it does;
    // `writer`: the run's own compressor, for the files it compresses itself.
    CompressPool(std::vector<ArchiveEntry*> jobs, unsigned workers, CompressContext& writer);
    ~CompressPool();
    CompressPool(const CompressPool&) = delete;
    CompressPool& operator=(const CompressPool&) = delete;

    // compress_file for the run's next file, which must be `entry`.
    [[nodiscard]] ErrorCode compress(ArchiveEntry& entry, Stream* out);

    // compress_take_message for the failure compress() just returned.
    std::string take_message();

    // Drops the work ahead and ends the workers.
    void stop();

    // Whether any worker thread runs.
    bool running() const { return !threads_.empty(); }

private:
    using History = ImplodeHistory;

    struct Job {
        std::size_t index = 0;
        ArchiveEntry* entry = nullptr;
        bool on_writer = true;    // compressed by the writer at its turn
        bool done = false;        // a worker has prepared it (under mutex_)
        FileFacts facts;
        CoderChoice choice = CoderChoice::stored;
        std::vector<unsigned char> data;
        std::shared_ptr<const History> before;  // the ring history at this file
        std::shared_ptr<const History> after;   // and behind it; null: not known ahead
        PreparedEntry prepared;
        std::size_t held = 0;
        int handle = -1;         // a file a worker reads itself, open until written
        bool streaming = false;  // read by the worker from `handle`, not held in `data`
        std::shared_ptr<const History> actual;  // the ring a worker found behind the file, when not `after`

        Job() = default;
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        ~Job() {
            if (handle >= 0) input_close(handle);
        }
    };

    void top_up();
    void dispatch(std::size_t index);
    void read_ahead(Job& job);
    void fail_ahead(Job& job, ErrorCode rc);
    void open_ahead(Job& job);
    std::shared_ptr<const History> history_behind(const History& before, int handle, std::size_t size);
    void restart_after(const Job& job, const History& actual);
    void worker_main();

    CompressContext& writer_;
    std::string message_;
    std::vector<ArchiveEntry*> order_;
    std::size_t next_dispatch_ = 0;
    std::deque<std::unique_ptr<Job>> ahead_;  // dispatched, not written; front: the next turn
    std::shared_ptr<const History> history_;  // behind the last file dispatched
    std::size_t held_bytes_ = 0;
    std::size_t most_ahead_ = 0;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::deque<Job*> queue_;  // for the workers, in the run's order
    std::size_t busy_ = 0;    // jobs taken by workers and not done
    const Job* waiting_for_ = nullptr;  // the job the writer waits for; null: any
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tolva
