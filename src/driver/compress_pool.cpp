// The pool of compressing threads and the writer's side of it.
#include "compress_pool.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "base/report.h"
#include "base/zip_format.h"
#include "compress/compress.h"
#include "dos/threads.h"

namespace tolva {

namespace {

constexpr std::size_t kWorkerFileLimit = 64 * 1024;    // files read whole ahead, up to this; larger ones as they go
constexpr std::size_t kHeldLimit = 4 * 1024 * 1024;    // data and output held for files not yet written
constexpr std::size_t kReadPiece = 128 * 1024;
// A coder spills its first pass once it passes the memory of a compressing
// thread: files above half the size read whole.
constexpr std::size_t kSpillFrom = kWorkerFileLimit / 2;
constexpr std::size_t kMostInBatch = 8;                 // files a worker takes at once
constexpr unsigned kHeapsForWorkers = 4;                // heaps the workers share
// Files taken ahead at most per worker while the names are gathered, and
// after that. Each file ahead keeps the ring history behind it (12 KiB) until
// it is written, so the count bounds the memory as the held bytes do.
constexpr std::size_t kAheadWhileGathering = 16;
constexpr std::size_t kAheadPerWorker = 8;

// What files ahead hold of the descriptors and the cleanup table. An
// overflow or packed file takes a descriptor and one of its directory, a
// stream over it a third, and a slot of the cleanup table.
using Room = CompressPool::Room;
constexpr Room kTempFileRoom{3, 1};
constexpr Room kPackedHeldRoom{2, 1};  // a packed file waiting for its turn
constexpr Room kInputRoom{1, 0};
// Kept for the writer: its streams, the archive and its lock, the file it
// compresses itself with its overflow file and temporary archive; and what
// the next file to be written may take beyond the budget with what the file
// being written still holds.
constexpr Room kWriterRoom{24, 5};
constexpr Room kFrontRoom{1 + 3 + 3 + 2, 2 + 1};
constexpr unsigned kMostDescriptors = 4096;

// An error number that says the process ran short of something (open files,
// memory, disk space) rather than that the file itself is at fault.
bool resource_errno(int e) { return e == EMFILE || e == ENFILE || e == ENOMEM || e == ENOSPC || e == EDQUOT; }

// Whether a failure met ahead may come from what the work ahead holds at
// once (open inputs, memory, overflow and packed files) rather than from the
// file: a one-thread run, which holds none of that, might not fail there.
bool short_of_resources(const PreparedEntry& p) {
    for (ErrorCode rc : {p.result, p.output_result})
        if (rc == ZE_TEMP_FILE || rc == ZE_OUT_OF_MEMORY) return true;
    return (p.result != ZE_OK || p.output_result != ZE_OK) && resource_errno(p.error_number);
}

// The last min(size, kRingSize) bytes of an open file, read without moving
// its position; false when they cannot be read.
bool read_tail(int handle, std::size_t size, std::vector<unsigned char>& tail) {
    const std::size_t kept = size < ImplodeHistory::kRingSize ? size : ImplodeHistory::kRingSize;
    tail.resize(kept);
    std::size_t got = 0;
    while (got < kept) {
        long n = input_read_at(handle, tail.data() + got, kept - got, static_cast<std::int64_t>(size - kept + got));
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The history behind a file of `size` bytes imploded after `before`, from
// its last bytes: what came before them only moves where they land.
std::shared_ptr<const ImplodeHistory> history_after(const ImplodeHistory& before, std::size_t size,
                                                    const std::vector<unsigned char>& tail) {
    auto after = std::make_shared<ImplodeHistory>(before);
    after->start_file();
    const std::vector<unsigned char> skipped((size - tail.size()) % ImplodeHistory::kRingSize);
    after->feed(skipped.data(), skipped.size());
    after->feed(tail.data(), tail.size());
    return after;
}


}  // namespace

CompressPool::CompressPool(std::vector<ArchiveEntry*> jobs, unsigned workers, CompressContext& writer, bool gathering)
    : writer_(writer), order_(std::move(jobs)), growing_(gathering), true_(std::make_shared<History>()),
      gathering_(gathering) {
    last_out_ = std::make_shared<HistorySlot>();
    last_out_->value = true_;
    last_out_->ready = true;
    start_ = last_out_;
    // Each worker holds the one file it examines beyond the budget; the
    // budget is what is left of the descriptors and the cleanup table.
    const long spare_fds = static_cast<long>(open_file_limit(kMostDescriptors)) - kWriterRoom.fds - kFrontRoom.fds;
    if (spare_fds < static_cast<long>(workers)) workers = spare_fds > 1 ? static_cast<unsigned>(spare_fds) : 1;
    full_.fds = spare_fds > static_cast<long>(workers) ? spare_fds - static_cast<long>(workers) : 0;
    const long spare_slots = static_cast<long>(cleanup_capacity()) - kWriterRoom.slots - kFrontRoom.slots;
    full_.slots = spare_slots > 0 ? spare_slots : 0;
    free_ = full_;
    most_ahead_ = (gathering ? kAheadWhileGathering : kAheadPerWorker) * static_cast<std::size_t>(workers) + 32;
    gathering_workers_ = workers;
    // Workers allocate file data, histories and output and the writer frees
    // them; a heap per thread would keep each one's freed memory apart.
    limit_allocator_pools(kHeapsForWorkers);
    // A thread that cannot start leaves fewer workers than asked; with none
    // the writer does every file.
    threads_ = start_threads(workers, [this] { worker_main(); });
}

CompressPool::~CompressPool() { stop(); }

void CompressPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
        note_queued();
        deferred_.clear();
    }
    work_ready_.notify_all();
    room_.notify_all();
    for (const auto& job : ahead_) job->in->filled.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    ahead_.clear();
    held_bytes_ = 0;
    free_ = full_;
}

// Examines and opens the job's file and reads what its kind needs: all of a
// small file, the last bytes of a larger one (into `tail`, for its history).
void CompressPool::examine(Job& job, std::vector<unsigned char>& tail) {
    FileFacts& f = job.facts;
    FileIdentity examined;
    f.mod_time = file_info(job.disk_name.c_str(), &f.attributes, &f.size, &examined);
    job.kind = Kind::writer;
    if (f.mod_time == 0 || f.size < 0) return;  // the writer meets it again
    job.choice = coder_choice(writer_.options(), job.disk_name.c_str(), f.size);
    if (job.choice == CoderChoice::stored) return;
    const int handle = input_open(job.disk_name.c_str(), examined);
    if (handle < 0) {
        // At its turn it fails as compress_file fails there, before any text.
        job.prepared.result = ZE_FILE_NOT_FOUND;
        job.prepared.error_number = errno;
        job.kind = Kind::failed;
        return;
    }
    try {
        read_opened(job, handle, tail);
    } catch (...) {
        if (job.handle != handle) input_close(handle);
        throw;
    }
}

// The rest of examine, for the file open at `handle`: closed here unless the
// job keeps it (a streamed file).
void CompressPool::read_opened(Job& job, int handle, std::vector<unsigned char>& tail) {
    const std::size_t size = static_cast<std::size_t>(job.facts.size);
    if (writer_.options().note_source) {
        job.source = input_identity(handle);
        job.identified = true;
    }
    if (size > kWorkerFileLimit) {
        // Opened again when it is compressed: a batch holds no descriptors.
        if (!read_tail(handle, size, tail)) tail.clear();
        job.opened = input_identity(handle);
        input_close(handle);
        job.kind = Kind::streamed;
        return;
    }
    job.data.resize(size + 1);
    std::size_t got = 0;
    bool failed = false;
    for (;;) {
        const std::size_t room = job.data.size() - got;
        long n = input_read(handle, job.data.data() + got, room < kReadPiece ? room : kReadPiece);
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got > size) break;  // it grew
    }
    if (failed && got <= size) {
        job.prepared.result = ZE_READ_FAILURE;
        job.prepared.error_number = errno;
        job.kind = Kind::failed;
    } else if (got == size) {
        job.data.resize(size);
        job.kind = Kind::in_memory;
    }
    input_close(handle);
    if (job.kind != Kind::in_memory) {
        job.data.clear();
        job.data.shrink_to_fit();
    }
}

// Waits for the history at this file, then hands on the one behind it.
void CompressPool::publish_history(Job& job, const std::vector<unsigned char>& tail, bool implodes) {
    // The file before this one is usually just being handed on: a short
    // spin saves most waits the cost of sleeping and being woken.
    HistorySlot& in = *job.in;
    for (int i = 0; i < 200 && !in.ready.load(std::memory_order_acquire); ++i) std::this_thread::yield();
    std::shared_ptr<const History> before;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        in.filled.wait(lock, [&] { return stopping_ || in.ready.load(std::memory_order_relaxed); });
        if (stopping_) return;
        before = in.value;
    }
    std::shared_ptr<const History> after = before;
    if (job.alone) {
        after = nullptr;  // the writer drops what follows it and starts again
    } else if (before && implodes) {
        const std::size_t size = static_cast<std::size_t>(job.facts.size);
        try {
            if (job.kind == Kind::in_memory) {
                auto next = std::make_shared<History>(*before);
                next->start_file();
                next->feed(job.data.data(), job.data.size());
                after = std::move(next);
            } else if (tail.size() == (size < History::kRingSize ? size : History::kRingSize)) {
                after = history_after(*before, size, tail);
            } else {
                after = nullptr;  // not known ahead: the files after it wait for the writer
            }
        } catch (...) {
            after = nullptr;
            give_to_writer(job);
        }
    }
    job.before = std::move(before);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job.out->value = std::move(after);
        job.out->ready.store(true, std::memory_order_release);
    }
    job.out->filled.notify_all();
}

CompressPool::Room CompressPool::room_for(const Job& job) const {
    Room need;
    if (static_cast<std::size_t>(job.facts.size) > kSpillFrom) need += kTempFileRoom;  // the coder's overflow file
    if (job.kind == Kind::streamed) {
        need += kInputRoom;
        need += kTempFileRoom;  // its packed file
    }
    return need;
}

// Takes room from the budget, waiting while there is not enough, in the
// run's order: room that comes free goes to the earliest file waiting. The
// next file to be written never waits: the writer waits for it, and only it
// frees what the files after it hold. False when the pool stops or drops
// the work ahead, which then no longer waits for this file.
bool CompressPool::take_room(const Job& job, Room need) {
    if (need.fds == 0 && need.slots == 0) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    auto fits = [&] { return free_.fds >= need.fds && free_.slots >= need.slots; };
    const bool earliest = room_waiters_.empty() || *room_waiters_.begin() > job.index;
    auto dropped = [&] { return stopping_ || dropping_ || job.index >= cut_from_; };
    if (!(job.index == next_turn_ || (earliest && fits()))) {
        room_waiters_.insert(job.index);
        room_.wait(lock, [&] {
            return dropped() || job.index == next_turn_ || (*room_waiters_.begin() == job.index && fits());
        });
        room_waiters_.erase(job.index);
        room_.notify_all();  // the next one waiting may fit too
    }
    if (dropped()) return false;
    free_ -= need;
    return true;
}

void CompressPool::give_room(Room room) {
    if (room.fds == 0 && room.slots == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_ += room;
    }
    room_.notify_all();
}

// Compresses a file taken ahead on this worker's coders, with room from the
// budget; what it holds until its turn stays taken.
void CompressPool::compress_ahead(CompressContext& coders, Job& job) {
    const Room need = room_for(job);
    if (!take_room(job, need)) {
        job.kind = Kind::writer;
        return;
    }
    job.room = need;  // given back by give_to_writer if this throws
    if (job.kind == Kind::in_memory) {
        prepare_entry(coders, job.prepared, job.data, job.facts, job.choice, *job.before);
        // Only a stored file is copied from its data at its turn.
        if (job.prepared.result == ZE_OK && job.prepared.analysis.method != kMethodStored) job.data = {};
        job.held = job.data.size() + job.prepared.packed.size();
    } else {
        compress_streamed(coders, job);
    }
    Room held;
    if (job.prepared.packed_file.is_open()) held += kPackedHeldRoom;
    if (job.handle >= 0) held += kInputRoom;
    Room rest = need;
    rest -= held;
    give_room(rest);
    job.room = held;
}

// A file read as it is compressed, opened again for that; it stays open
// until its turn only when it is stored, to be copied from.
void CompressPool::compress_streamed(CompressContext& coders, Job& job) {
    job.handle = input_open(job.disk_name.c_str(), job.opened);
    if (job.handle < 0 && errno != 0) {
        job.prepared.result = ZE_FILE_NOT_FOUND;
        job.prepared.error_number = errno;
        job.kind = Kind::failed;
        return;
    }
    if (job.handle < 0 || !(input_identity(job.handle) == job.opened)) {
        // Another file (or no regular file) came to the name since it was
        // examined: the writer meets it at its turn, as a one-thread run would.
        if (job.handle >= 0) input_close(job.handle);
        job.handle = -1;
        job.kind = Kind::writer;
        return;
    }
    prepare_file(coders, job.prepared, job.handle, job.facts, job.choice, *job.before);
    job.held = job.prepared.packed.size();
    if (implode_runs(job.choice)) {
        auto actual = std::make_shared<History>();
        compress_save_history(coders, *actual);
        std::shared_ptr<const History> derived;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            derived = job.out->value;
        }
        if (!derived || !actual->same_ring(*derived)) job.actual = std::move(actual);
    }
    if (job.prepared.result != ZE_OK || job.prepared.analysis.method != kMethodStored) {
        input_close(job.handle);
        job.handle = -1;
    }
}

std::size_t compressing_spill_memory() {
    // Room for the first pass of most files read whole; the rest spill.
    return spill_memory_for(kWorkerFileLimit / 2);
}

// A worker lets no exception escape: a file whose work ahead fails for want
// of memory (or anything else thrown) is given to the writer, which
// compresses it alone at its turn as a one-thread run does, and ends the
// run through the error exit if it fails there too. A worker that cannot
// even set up its coders hands on every file it takes that way.
void CompressPool::worker_main() {
    std::unique_ptr<CompressContext> coders;
    try {
        coders = std::make_unique<CompressContext>(writer_.options());
    } catch (...) {
        coders.reset();
    }
    Job* batch[kMostInBatch];
    std::vector<unsigned char> tails[kMostInBatch];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // While the names are gathered, fewer workers take files: the walk
        // and its helpers are what the run waits for.
        work_ready_.wait(lock, [this] {
            return stopping_ || (!queue_.empty() && !(gathering_ && active_ >= gathering_workers_));
        });
        if (stopping_) return;
        ++active_;
        // Several files in a row when many wait: their histories then pass
        // from one to the next on this thread, without a hand-over.
        std::size_t take = queue_.size() / threads_.size();
        take = take < 1 ? 1 : (take > kMostInBatch ? kMostInBatch : take);
        for (std::size_t i = 0; i < take; ++i) {
            batch[i] = queue_.front();
            queue_.pop_front();
        }
        note_queued();
        busy_ += take;
        lock.unlock();

        for (std::size_t i = 0; i < take; ++i) {
            tails[i].clear();
            if (batch[i]->published) continue;  // taken again after the names were gathered
            if (coders == nullptr) {
                give_to_writer(*batch[i]);
                continue;
            }
            try {
                examine(*batch[i], tails[i]);
            } catch (...) {
                give_to_writer(*batch[i]);
            }
        }
        for (std::size_t i = 0; i < take; ++i) {
            Job* job = batch[i];
            if (job->published) continue;
            job->published = true;
            // A file that only the writer compresses, or that failed, changes
            // the ring as a one-thread run would predict from its examination.
            const bool implodes =
                (job->kind == Kind::in_memory || job->kind == Kind::streamed ||
                 (job->kind == Kind::writer && job->facts.mod_time != 0 && job->facts.size >= 0)) &&
                implode_runs(job->choice);
            publish_history(*job, tails[i], implodes);
        }
        for (std::size_t i = 0; i < take; ++i) {
            Job* job = batch[i];
            if (job->before == nullptr && job->kind != Kind::failed) job->kind = Kind::writer;
            if (needs_temp_file(*job)) {
                std::lock_guard<std::mutex> hold(mutex_);
                // While the names are gathered it waits; after that, a file
                // that may wait for room goes back behind an earlier one
                // that waited, so that the files are taken in order.
                const bool behind = !queue_.empty() && queue_.front()->index < job->index;
                if (gathering_ || behind) {
                    if (job->index >= cut_from_) {
                        job->cancelled = true;  // dropped meanwhile
                    } else {
                        if (job->deferred_held == 0) {
                            job->deferred_held = job->data.size();
                            held_bytes_ += job->deferred_held;
                        }
                        if (gathering_) {
                            deferred_.push_back(job);
                        } else {
                            queue_.insert(std::lower_bound(queue_.begin(), queue_.end(), job,
                                                           [](const Job* a, const Job* b) { return a->index < b->index; }),
                                          job);
                            note_queued();
                            work_ready_.notify_one();
                        }
                    }
                    --busy_;
                    if (waiting_for_ == nullptr) work_done_.notify_all();
                    continue;
                }
            }
            try {
                if (coders == nullptr) give_to_writer(*job);
                else if (job->kind == Kind::in_memory || job->kind == Kind::streamed) compress_ahead(*coders, *job);
            } catch (...) {
                give_to_writer(*job);
                // Coders stopped halfway hold what they had: new ones start clean.
                coders.reset();
                try {
                    coders = std::make_unique<CompressContext>(writer_.options());
                } catch (...) {
                }
            }
            if (job->kind != Kind::writer && short_of_resources(job->prepared)) give_to_writer(*job);
            if (job->kind != Kind::writer) job->before.reset();  // only the writer needs it later
            std::lock_guard<std::mutex> hold(mutex_);
            held_bytes_ += job->held;
            held_bytes_ -= job->deferred_held;
            job->deferred_held = 0;
            job->done = true;
            --busy_;
            // The writer waits for one file at a time (or for all, to restart).
            if (waiting_for_ == job || waiting_for_ == nullptr) work_done_.notify_all();
        }
        lock.lock();
        --active_;
    }
}

// Tells the run's shared threads how many files wait for a worker, so that
// a large file imploded in pieces leaves them their share (under mutex_).
void CompressPool::note_queued() {
    if (ThreadBudget* threads = writer_.options().threads) threads->set_queued(queue_.size());
}

// Dispatches the next files while the budgets allow, at least `chunk` at
// once (or all that are left): the workers are woken once for them.
void CompressPool::top_up(std::size_t chunk) {
    if (threads_.empty()) return;
    std::size_t held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held = held_bytes_;
    }
    const std::size_t left = order_.size() - next_dispatch_;
    const std::size_t room = ahead_.size() < most_ahead_ ? most_ahead_ - ahead_.size() : 0;
    const bool whole_chunk = left >= chunk && room >= chunk;
    const bool the_rest = !growing_ && left > 0 && left <= room;
    if (held >= kHeldLimit || !(whole_chunk || the_rest)) return;
    std::size_t sent = 0;
    while (next_dispatch_ < order_.size() && ahead_.size() < most_ahead_ && held < kHeldLimit) {
        dispatch(next_dispatch_);
        ++next_dispatch_;
        ++sent;
    }
    if (sent >= threads_.size()) {
        work_ready_.notify_all();
    } else {
        for (std::size_t i = 0; i < sent; ++i) work_ready_.notify_one();
    }
}

bool CompressPool::needs_temp_file(const Job& job) const {
    if (job.kind == Kind::streamed) return true;
    return job.kind == Kind::in_memory && static_cast<std::size_t>(job.facts.size) > kSpillFrom;
}

void CompressPool::limit_while_gathering(unsigned workers) {
    std::lock_guard<std::mutex> lock(mutex_);
    gathering_workers_ = workers < 1 ? 1 : workers;
}

void CompressPool::add(ArchiveEntry* entry) {
    // Short of memory, the rest is left to the run (begin_run drops what
    // follows the gap).
    if (add_failed_) return;
    try {
        order_.push_back(entry);
        // Each file found costs the walk no wake-up: the workers are given
        // them in groups.
        top_up(2 * threads_.size());
    } catch (const std::bad_alloc&) {
        add_failed_ = true;
    }
}

void CompressPool::begin_run(std::vector<ArchiveEntry*> jobs) {
    try {
        take_run_order(std::move(jobs));
    } catch (const std::bad_alloc&) {
        // No memory to hand the files on: the run goes on as one thread.
        stop();
    }
}

void CompressPool::take_run_order(std::vector<ArchiveEntry*> jobs) {
    std::size_t kept = 0;
    while (kept < ahead_.size() && kept < jobs.size() && ahead_[kept]->entry == jobs[kept] &&
           ahead_[kept]->disk_name == jobs[kept]->external_name())
        ++kept;
    if (kept < ahead_.size()) cut_ahead(kept);
    order_ = std::move(jobs);
    growing_ = false;
    next_dispatch_ = ahead_.size();
    most_ahead_ = kAheadPerWorker * threads_.size() + 32;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gathering_ = false;
        // The files that waited come first, in the run's order: they are
        // the earliest, and the files of the queue are taken in order (a
        // file waiting for room never holds up the next one to be written).
        std::sort(deferred_.begin(), deferred_.end(), [](const Job* a, const Job* b) { return a->index < b->index; });
        queue_.insert(queue_.begin(), deferred_.begin(), deferred_.end());
        deferred_.clear();
        note_queued();
    }
    work_ready_.notify_all();
    top_up();
}

// Drops the files taken ahead from `from` on (none of them written yet):
// those no worker took are forgotten, the others are waited for.
void CompressPool::cut_ahead(std::size_t from) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto cut = [&](Job* job) {
            if (job->index < from) return false;
            job->cancelled = true;
            return true;
        };
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), cut), queue_.end());
        note_queued();
        deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(), cut), deferred_.end());
        cut_from_ = from;
        room_.notify_all();
        work_done_.wait(lock, [&] {
            for (std::size_t i = from; i < ahead_.size(); ++i)
                if (!ahead_[i]->done && !ahead_[i]->cancelled) return false;
            return true;
        });
        for (std::size_t i = from; i < ahead_.size(); ++i) {
            Job& job = *ahead_[i];
            held_bytes_ -= job.done ? job.held : job.deferred_held;
            free_ += job.room;
            job.room = Room{};
        }
        cut_from_ = static_cast<std::size_t>(-1);
    }
    ahead_.erase(ahead_.begin() + static_cast<std::ptrdiff_t>(from), ahead_.end());
    last_out_ = from > 0 ? ahead_[from - 1]->out : start_;
}

void CompressPool::dispatch(std::size_t index) {
    auto job = std::make_unique<Job>();
    job->index = index;
    job->entry = order_[index];
    job->disk_name = job->entry->external_name();
    job->in = last_out_;
    job->out = std::make_shared<HistorySlot>();
    // Owned before a worker can see it, and in both lists or in neither
    // when one cannot grow.
    ahead_.push_back(std::move(job));
    Job* queued = ahead_.back().get();
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(queued);
        note_queued();
    } catch (...) {
        ahead_.pop_back();
        throw;
    }
    last_out_ = queued->out;
}

// A file whose work ahead ran short of resources is compressed by the writer
// alone at its turn, as a one-thread run compresses it; what it held goes now.
void CompressPool::give_to_writer(Job& job) {
    job.kind = Kind::writer;
    job.alone = true;
    job.prepared = PreparedEntry{};
    job.data = {};
    job.actual.reset();
    job.held = 0;
    if (job.handle >= 0) (void)input_close(job.handle);
    job.handle = -1;
    give_room(job.room);
    job.room = Room{};
}

// Drops every file taken ahead, with the memory, open inputs and temporary
// files they hold.
void CompressPool::drop_ahead() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.clear();
        note_queued();
        deferred_.clear();
        dropping_ = true;
        room_.notify_all();
        work_done_.wait(lock, [this] { return busy_ == 0; });
        dropping_ = false;
        held_bytes_ = 0;
        free_ = full_;
    }
    ahead_.clear();
}

// A file left another history than derived: every file after it starts
// again from the true one.
void CompressPool::restart_after(const Job& job, const History& actual) {
    drop_ahead();
    next_dispatch_ = job.index + 1;
    true_ = std::make_shared<History>(actual);
    last_out_ = std::make_shared<HistorySlot>();
    last_out_->value = true_;
    last_out_->ready = true;
}

std::string CompressPool::take_message() { return std::move(message_); }

// The writer's coder could not take the ring history of the file (no memory
// for its ring): compressing from another ring would make another archive
// than a one-thread run, so the run ends on the error instead.
ErrorCode CompressPool::history_not_loaded(ErrorCode rc) {
    message_ = compress_take_message(writer_);
    drop_ahead();
    return rc;
}

// compress_file on the writer, its coder starting from `before`; the ring it
// leaves behind is the true one from then on.
ErrorCode CompressPool::compress_on_writer(ArchiveEntry& entry, Stream* out, const History& before) {
    // Taken before the file: without memory for it nothing is written yet.
    std::shared_ptr<History> actual;
    try {
        actual = std::make_shared<History>();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return ZE_OUT_OF_MEMORY;
    }
    ErrorCode rc = compress_load_history(writer_, before);
    if (rc != ZE_OK) return history_not_loaded(rc);
    rc = compress_file(writer_, entry, out);
    const int saved = errno;
    message_ = compress_take_message(writer_);
    compress_save_history(writer_, *actual);
    true_ = std::move(actual);
    errno = saved;
    return rc;
}

// compress_on_writer for a file whose progress was shown when it was first
// written: only the line's end follows when it succeeds this time.
ErrorCode CompressPool::compress_again_on_writer(ArchiveEntry& entry, Stream* out,
                                                 std::shared_ptr<const History> before) {
    const CompressOptions shown = writer_.options();
    CompressOptions quiet = shown;
    quiet.reporter = nullptr;
    writer_.set_options(std::move(quiet));
    const ErrorCode rc = compress_on_writer(entry, out, *before);
    const int saved = errno;
    writer_.set_options(shown);
    if (rc == ZE_OK && shown.reporter != nullptr) shown.reporter->progress("\n");
    errno = saved;
    return rc;
}

ErrorCode CompressPool::compress(ArchiveEntry& entry, Stream* out) {
    try {
        top_up(threads_.size());
    } catch (const std::bad_alloc&) {
        // No memory to hand more files ahead: the run goes on as one thread.
        stop();
    }
    if (ahead_.empty() || ahead_.front()->entry != &entry) {
        // Not the file expected (or no workers): nothing ahead can be trusted.
        stop();
        const std::shared_ptr<const History> before = true_;
        return compress_on_writer(entry, out, *before);
    }
    std::unique_ptr<Job> job = std::move(ahead_.front());
    ahead_.pop_front();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_for_ = job.get();
        work_done_.wait(lock, [&] { return job->done; });
        waiting_for_ = nullptr;
        held_bytes_ -= job->held;
        // What it holds is the writer's now; the file after it is next.
        free_ += job->room;
        job->room = Room{};
        next_turn_ = job->index + 1;
    }
    room_.notify_all();
    if (job->identified) entry.parts_mut().source = job->source;
    if (job->kind != Kind::writer) {
        const std::int64_t start = stream_tell(out);
        ErrorCode rc = write_prepared(writer_, entry, job->prepared, job->facts, job->data, job->handle, out);
        const bool full = (rc == ZE_TEMP_FILE || rc == ZE_WRITE_FAILURE) && (errno == ENOSPC || errno == EDQUOT);
        if (full && may_take_back_ && start >= 0 && !ahead_.empty()) {
            // The archive's disk is full, perhaps of what the files ahead
            // hold there (their packed files): without them, and without
            // this file's own packed output, what was written of the entry
            // is taken back and the file compressed as one thread would.
            const int cause = errno;
            drop_ahead();
            job->prepared = PreparedEntry{};
            if (job->handle >= 0) (void)input_close(job->handle);
            job->handle = -1;
            if (stream_cut_back(out, start) == 0) {
                rc = compress_again_on_writer(entry, out, true_);
            } else {
                errno = cause;
            }
            const int saved = errno;
            restart_after(*job, *true_);
            errno = saved;
            return rc;
        }
        const int saved = errno;
        message_ = std::move(job->prepared.coder_message);
        if (job->actual) {
            restart_after(*job, *job->actual);
        } else if (job->out->value) {
            true_ = job->out->value;
        }
        errno = saved;
        return rc;
    }
    // With nothing held ahead the writer meets the file as a one-thread run does.
    if (job->alone) drop_ahead();
    const std::shared_ptr<const History> before = job->before ? job->before : true_;
    const std::int64_t start = stream_tell(out);
    const Reporter* reporter = writer_.options().reporter;
    auto progress_printed = [reporter] { return reporter != nullptr ? reporter->progress_printed() : 0; };
    const unsigned long printed = progress_printed();
    ErrorCode rc = compress_on_writer(entry, out, *before);
    if ((rc == ZE_TEMP_FILE || rc == ZE_WRITE_FAILURE) && (errno == ENOSPC || errno == EDQUOT) && may_take_back_ &&
        !ahead_.empty() && start >= 0 && stream_tell(out) != start) {
        // The disk filled up while the entry was written, perhaps with what
        // the files ahead hold there: without them, the entry is taken back
        // and written once more, its progress already shown.
        const int cause = errno;
        drop_ahead();
        job->alone = true;
        if (stream_cut_back(out, start) == 0)
            rc = compress_again_on_writer(entry, out, before);
        else
            errno = cause;
    }
    auto retry_allowed = [&] {
        const bool short_of =
            (rc == ZE_FILE_NOT_FOUND && resource_errno(errno)) || rc == ZE_TEMP_FILE || rc == ZE_OUT_OF_MEMORY;
        return short_of && stream_tell(out) == start && progress_printed() == printed;
    };
    if (!job->alone && retry_allowed()) {
        // Not opened, or no overflow file or memory had, perhaps for want of
        // what the work ahead holds: once more without it, since nothing was
        // printed or written yet.
        drop_ahead();
        job->alone = true;
        rc = compress_on_writer(entry, out, *before);
    }
    if (!threads_.empty() && retry_allowed()) {
        // The workers themselves still hold their coders' memory and their
        // stacks: the rest of the run goes on without them, as one thread.
        stop();
        rc = compress_on_writer(entry, out, *before);
    }
    const int saved = errno;
    if (job->alone || !job->out->value || !true_->same_ring(*job->out->value)) restart_after(*job, *true_);
    errno = saved;
    return rc;
}

}  // namespace tolva
