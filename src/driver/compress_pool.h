// Private to the command driver: compressing the run's files on several
// threads while the run writes them in its own order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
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
// run does and asks compress() for each file in turn, which prints its
// progress and writes its header and data (write_prepared). Everything that
// prints, writes the archive or fails the run therefore happens on one
// thread in one order, and work done ahead is simply dropped when the run
// ends early. Ahead of the writer, workers take the run's files in order:
// each examines and opens its file, reads it (whole, up to kWorkerFileLimit;
// larger ones of any size as it compresses them, opened again for that) and
// runs the pipeline on its own coders over it. A failure to open or read is kept and shown at the file's
// turn as compress_file shows it; but a failure that may come from what the
// work ahead holds at once (open inputs, memory, overflow and packed files
// in the temporary directory) is not shown: at that file's turn the work
// ahead is dropped and the writer compresses the file alone, so that it
// fails, or not, as in a one-thread run.
//
// The implode coder's ring carries bytes from one file into the run-out of
// the next, so a worker must start each file with the ring history that a
// one-thread run would have at that file. The history depends only on the
// data of the files imploded before it, and whether a file is imploded
// follows from the settings and its examined size; so each file's history
// is derived (ImplodeHistory) from the one before it and the file's own last
// bytes, which its worker reads first. The histories pass from file to file
// in the run's order (HistorySlot); a worker waits only for that, never for
// an earlier file to be compressed.
//
// Files that no worker compresses are compressed by the writer at their
// turn with compress_file: those stored by name, and any that could not
// be examined or whose size changed since, which then fail (or not) exactly
// as in a one-thread run. Whenever a file was read apart from its history
// (by the writer, or by a worker reading as it compresses), the coder's ring
// behind it is compared with the history derived; when they differ (a file
// that changed between the two reads), the work ahead is discarded and
// redone from the true history.
//
// Memory: at most most_ahead_ files are taken ahead, and the bytes held for
// files not yet written (their data and output) stay below about
// kHeldLimit; a worker's coders keep the output of a file read whole in
// memory, a larger compressed file waits in a _P file of the temporary
// directory, and a file a worker reads as it goes spills its first pass to
// an overflow file as in a one-thread run.
//
// Descriptors and cleanup slots: what the overflow files, packed files and
// reopened inputs of the work ahead take is counted against a fixed budget
// (Room), what is left of the process's descriptor limit and of the cleanup
// table once the writer's own needs are set aside. A worker takes the room a
// file may need before compressing it and waits while there is none; the
// file the writer needs next never waits (it may overdraw by one file's
// needs, which are set aside too), and only the writer frees what the files
// after it hold, so nothing waits in a circle. What a file holds until its
// turn (its packed file, or its input when it is stored) stays taken until
// the writer takes the file.
//
// While names are still gathered: the pool may start before the run's list
// of files is complete. It then takes the files in the order they are found
// (add) and compresses those that need no temporary file (the walk may be
// listing the temporary directory: a file made there could be found and
// change what the run says); the others are examined and wait. When the
// names are gathered and checked, begin_run gives the run's own order: the
// work ahead is kept for the files at its front that were taken in the same
// order (each was compressed after the same files, from the same ring), and
// dropped from the first file that differs (one left out by the checks, or
// in another place), so that a file dropped costs work and never changes the
// archive.
// The memory that the coders of every compressor of a run keep before they
// spill to overflow files: the writer's takes it too, whatever the thread
// count, so that the same files need the temporary directory.
std::size_t compressing_spill_memory();

class CompressPool {
public:
    // Descriptors and slots of the cleanup table.
    struct Room {
        long fds = 0;
        long slots = 0;
        Room& operator+=(const Room& o) {
            fds += o.fds;
            slots += o.slots;
            return *this;
        }
        Room& operator-=(const Room& o) {
            fds -= o.fds;
            slots -= o.slots;
            return *this;
        }
    };

    // `jobs`: every entry the run will compress, in the order it does;
    // `writer`: the run's own compressor, for the files it compresses itself.
    // `gathering`: the list grows by add() until begin_run.
    CompressPool(std::vector<ArchiveEntry*> jobs, unsigned workers, CompressContext& writer, bool gathering = false);
    ~CompressPool();
    CompressPool(const CompressPool&) = delete;
    CompressPool& operator=(const CompressPool&) = delete;

    // While gathering: the next file found.
    void add(ArchiveEntry* entry);
    // While gathering: at most this many workers take files (before the first add).
    void limit_while_gathering(unsigned workers);
    // Once gathered and checked: every entry the run will compress, in the
    // order it does. Before the first compress().
    void begin_run(std::vector<ArchiveEntry*> jobs);

    // compress_file for the run's next file, which must be `entry`.
    [[nodiscard]] ErrorCode compress(ArchiveEntry& entry, Stream* out);

    // compress_take_message for the failure compress() just returned.
    std::string take_message();

    // Drops the work ahead and ends the workers.
    void stop();

    // Whether what was written of an entry may be taken back from the
    // output after a full disk (a temporary file; never the archive itself
    // while it is grown in place, whose undo record knows what was written).
    void allow_taking_back(bool allowed) { may_take_back_ = allowed; }

private:
    using History = ImplodeHistory;

    // The history behind one file, handed to the next (null: not known ahead).
    struct HistorySlot {
        std::atomic<bool> ready{false};      // value is set (release), under mutex_
        std::shared_ptr<const History> value;
        std::condition_variable filled;      // the one worker that waits for it
    };

    enum class Kind { writer, in_memory, streamed, failed };

    struct Job {
        std::size_t index = 0;
        ArchiveEntry* entry = nullptr;
        std::string disk_name;       // the entry's external name, read by the worker
        std::shared_ptr<HistorySlot> in, out;
        Kind kind = Kind::writer;    // set by the worker
        bool done = false;           // the worker is through with it (under mutex_)
        bool published = false;      // examined and its history handed on (by its worker)
        bool cancelled = false;      // dropped before a worker took it (under mutex_)
        std::size_t deferred_held = 0;  // held_bytes_ it holds while deferred
        FileFacts facts;
        CoderChoice choice = CoderChoice::stored;
        FileIdentity source{};       // with -m, the file as opened
        bool identified = false;
        bool alone = false;          // compressed by the writer with nothing held ahead
        std::vector<unsigned char> data;
        std::shared_ptr<const History> before;  // the ring at this file (null: not known)
        std::shared_ptr<const History> actual;  // a worker's ring behind the file, when not the derived one
        PreparedEntry prepared;
        std::size_t held = 0;
        int handle = -1;  // a file its worker reads as it compresses; open until written when stored
        FileIdentity opened{};  // the file examined, which must be the one compressed
        Room room;              // taken from the budget until the file is written

        Job() = default;
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        ~Job() {
            if (handle >= 0) input_close(handle);
        }
    };

    void top_up(std::size_t chunk = 1);
    void take_run_order(std::vector<ArchiveEntry*> jobs);
    void cut_ahead(std::size_t from);
    bool needs_temp_file(const Job& job) const;
    void note_queued();
    void dispatch(std::size_t index);
    void worker_main();
    void examine(Job& job, std::vector<unsigned char>& tail);
    void read_opened(Job& job, int handle, std::vector<unsigned char>& tail);
    void publish_history(Job& job, const std::vector<unsigned char>& tail, bool implodes);
    void give_to_writer(Job& job);
    Room room_for(const Job& job) const;
    bool take_room(const Job& job, Room need);
    void give_room(Room room);
    void compress_ahead(CompressContext& coders, Job& job);
    void compress_streamed(CompressContext& coders, Job& job);
    void drop_ahead();
    void restart_after(const Job& job, const History& actual);
    ErrorCode history_not_loaded(ErrorCode rc);
    ErrorCode compress_on_writer(ArchiveEntry& entry, Stream* out, const History& before);
    ErrorCode compress_again_on_writer(ArchiveEntry& entry, Stream* out, std::shared_ptr<const History> before);

    CompressContext& writer_;
    std::string message_;
    std::vector<ArchiveEntry*> order_;
    bool growing_ = false;     // order_ grows by add() (the writer's own)
    bool add_failed_ = false;  // add() ran short of memory: no more are taken
    std::size_t next_dispatch_ = 0;
    std::deque<std::unique_ptr<Job>> ahead_;  // dispatched, not written; front: the next turn
    std::shared_ptr<HistorySlot> last_out_;   // behind the last file dispatched
    std::shared_ptr<HistorySlot> start_;      // before the run's first file
    std::shared_ptr<const History> true_;     // behind the last file written
    std::size_t most_ahead_ = 0;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::deque<Job*> queue_;  // for the workers, in the run's order
    bool gathering_ = false;      // the names are still gathered (under mutex_)
    std::size_t gathering_workers_ = 0;  // workers that take files meanwhile
    std::size_t active_ = 0;             // workers holding files they took (under mutex_)
    std::vector<Job*> deferred_;  // examined while gathering, compressed once it ends
    std::size_t cut_from_ = static_cast<std::size_t>(-1);  // files from here on are being dropped
    std::size_t busy_ = 0;    // jobs taken by workers and not done
    std::size_t held_bytes_ = 0;
    Room full_;                 // the budget of the work ahead
    Room free_;                 // what of it is not taken (may go below 0 for the next file)
    std::size_t next_turn_ = 0;  // the index of the next file to be written
    std::condition_variable room_;
    std::set<std::size_t> room_waiters_;  // the files waiting for room
    bool dropping_ = false;               // the writer drops the work ahead: nothing more waits for room
    const Job* waiting_for_ = nullptr;  // the job the writer waits for; null: any
    bool stopping_ = false;
    bool may_take_back_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tolva
