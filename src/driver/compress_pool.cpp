// The pool of compressing threads and the writer's side of it.
#include "compress_pool.h"

#include <signal.h>

#include <cerrno>
#include <system_error>

#include "base/settings.h"
#include "compress/compress.h"

namespace tolva {

namespace {

constexpr std::size_t kWorkerFileLimit = 64 * 1024;    // files read whole ahead, up to this
constexpr std::size_t kStreamLimit = 4 * 1024 * 1024;   // larger files are compressed by the writer
constexpr std::size_t kHeldLimit = 8 * 1024 * 1024;    // data and output held for files not yet written
constexpr std::size_t kReadPiece = 128 * 1024;

bool implode_runs(CoderChoice c) { return c == CoderChoice::both || c == CoderChoice::implode_only; }

// Blocks SIGINT and SIGTERM in the threads started while it lives: the
// interrupt handler runs on the writer, which owns what it cleans up.
class WorkerSignalMask {
public:
    WorkerSignalMask() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, &saved_);
    }
    ~WorkerSignalMask() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    WorkerSignalMask(const WorkerSignalMask&) = delete;
    WorkerSignalMask& operator=(const WorkerSignalMask&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

CompressPool::CompressPool(std::vector<ArchiveEntry*> jobs, unsigned workers, CompressContext& writer)
    : writer_(writer), order_(std::move(jobs)), history_(std::make_shared<History>()) {
    most_ahead_ = 16 * static_cast<std::size_t>(workers) + 16;
    WorkerSignalMask mask;
    try {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { worker_main(); });
    } catch (const std::system_error&) {
        // Fewer workers than asked (or none: then the writer does every file).
    }
}

CompressPool::~CompressPool() { stop(); }

void CompressPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    ahead_.clear();
    held_bytes_ = 0;
}

void CompressPool::worker_main() {
    prepare_thread(kWorkerFileLimit);
    CompressContext coders;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Job* job = queue_.front();
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        if (job->streaming) {
            prepare_file(coders, job->prepared, job->handle, job->facts, job->choice, *job->before);
            if (implode_runs(job->choice)) {
                auto actual = std::make_shared<History>();
                compress_save_history(coders, *actual);
                if (!job->after || !actual->same_ring(*job->after)) job->actual = std::move(actual);
            }
        } else {
            prepare_entry(coders, job->prepared, job->data, job->facts, job->choice, *job->before);
        }
        lock.lock();
        job->done = true;
        --busy_;
        // The writer waits for one file at a time (or for all, to restart).
        if (waiting_for_ == job || waiting_for_ == nullptr) work_done_.notify_all();
    }
}

void CompressPool::top_up() {
    while (next_dispatch_ < order_.size() && ahead_.size() < most_ahead_ && held_bytes_ < kHeldLimit) {
        // Behind a file whose history is not known ahead nothing can start.
        if (!ahead_.empty() && !ahead_.back()->after) return;
        dispatch(next_dispatch_++);
    }
}

void CompressPool::dispatch(std::size_t index) {
    auto job = std::make_unique<Job>();
    job->index = index;
    job->entry = order_[index];
    job->before = history_;
    job->after = history_;  // unless it is imploded
    FileFacts& f = job->facts;
    f.mod_time = file_info(job->entry->external_name().c_str(), &f.attributes, &f.size);
    if (f.mod_time != 0 && f.size >= 0 && !threads_.empty()) {
        job->choice = coder_choice(*job->entry, f.size);
        if (job->choice != CoderChoice::stored) {
            const std::size_t size = static_cast<std::size_t>(f.size);
            if (size <= kWorkerFileLimit) {
                read_ahead(*job);
            } else if (size <= kStreamLimit) {
                open_ahead(*job);
            } else if (implode_runs(job->choice)) {
                const int handle = input_open(job->entry->external_name().c_str());
                job->after = handle < 0 ? nullptr : history_behind(*job->before, handle, size);
                if (handle >= 0) input_close(handle);
            }
        }
    }
    history_ = job->after;
    if (!job->on_writer && !job->done) {
        // Files a worker reads itself keep at most 64 KiB of output in memory.
        job->held = job->streaming ? 64 * 1024 : 2 * job->data.size();
        held_bytes_ += job->held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(job.get());
        }
        work_ready_.notify_one();
    }
    ahead_.push_back(std::move(job));
}

// Settles a file whose opening or reading failed ahead: at its turn it fails
// as compress_file fails there, before any progress text.
void CompressPool::fail_ahead(Job& job, ErrorCode rc) {
    job.prepared.result = rc;
    job.prepared.error_number = errno;
    job.data.clear();
    job.on_writer = false;
    job.done = true;
}

// Reads a small file whole for a worker. A file whose size changed since it
// was examined is left to the writer, whose compress_file then meets it as a
// one-thread run would.
void CompressPool::read_ahead(Job& job) {
    const int handle = input_open(job.entry->external_name().c_str());
    if (handle < 0) return fail_ahead(job, ZE_FILE_NOT_FOUND);
    // -m deletes the source only if it is still the file read here.
    if (settings().move_files) job.entry->parts_mut().source = input_identity(handle);
    const std::size_t size = static_cast<std::size_t>(job.facts.size);
    job.data.resize(size + 1);
    std::size_t got = 0;
    bool sound = true;
    for (;;) {
        const std::size_t room = job.data.size() - got;
        long n = input_read(handle, job.data.data() + got, room < kReadPiece ? room : kReadPiece);
        if (n < 0) sound = false;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got > size) {
            sound = false;  // it grew
            break;
        }
    }
    if (!sound && got <= size) {
        fail_ahead(job, ZE_READ_FAILURE);
        input_close(handle);
        return;
    }
    input_close(handle);
    if (!sound || got != size) {
        job.data.clear();
        job.data.shrink_to_fit();
        return;
    }
    job.data.resize(size);
    job.on_writer = false;
    if (implode_runs(job.choice)) {
        auto after = std::make_shared<History>(*job.before);
        after->start_file();
        after->feed(job.data.data(), size);
        job.after = std::move(after);
    }
}

// The history behind a file of `size` bytes that is imploded after
// `before`: the ring holds its last kRingSize bytes, read now; what came
// before them only moves the position where they land. Null when they
// cannot be read.
std::shared_ptr<const CompressPool::History> CompressPool::history_behind(const History& before, int handle,
                                                                           std::size_t size) {
    const std::size_t kept = size < History::kRingSize ? size : History::kRingSize;
    std::vector<unsigned char> tail(kept);
    std::size_t got = 0;
    while (got < kept) {
        long n = input_read_at(handle, tail.data() + got, kept - got, static_cast<std::int64_t>(size - kept + got));
        if (n <= 0) return nullptr;
        got += static_cast<std::size_t>(n);
    }
    auto after = std::make_shared<History>(before);
    after->start_file();
    const std::vector<unsigned char> skipped((size - kept) % History::kRingSize);
    after->feed(skipped.data(), skipped.size());
    after->feed(tail.data(), tail.size());
    return after;
}

// Opens a larger file for a worker, which reads it itself.
void CompressPool::open_ahead(Job& job) {
    const int handle = input_open(job.entry->external_name().c_str());
    if (handle < 0) return fail_ahead(job, ZE_FILE_NOT_FOUND);
    if (settings().move_files) job.entry->parts_mut().source = input_identity(handle);
    job.handle = handle;
    job.streaming = true;
    job.on_writer = false;
    if (implode_runs(job.choice))
        job.after = history_behind(*job.before, handle, static_cast<std::size_t>(job.facts.size));
}

// The writer's file left another history than assumed: every file after it
// starts again from the true one.
void CompressPool::restart_after(const Job& job, const History& actual) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.clear();
        work_done_.wait(lock, [this] { return busy_ == 0; });
    }
    ahead_.clear();
    held_bytes_ = 0;
    next_dispatch_ = job.index + 1;
    history_ = std::make_shared<History>(actual);
}

std::string CompressPool::take_message() { return std::move(message_); }

ErrorCode CompressPool::compress(ArchiveEntry& entry, Stream* out) {
    if (ahead_.empty() && next_dispatch_ < order_.size()) dispatch(next_dispatch_++);
    if (ahead_.empty() || ahead_.front()->entry != &entry) {
        // Not the file expected: nothing ahead can be trusted any more.
        stop();
        ErrorCode rc = compress_file(writer_, entry, out);
        message_ = compress_take_message(writer_);
        return rc;
    }
    top_up();
    std::unique_ptr<Job> job = std::move(ahead_.front());
    ahead_.pop_front();
    ErrorCode rc;
    if (job->on_writer) {
        (void)compress_load_history(writer_, *job->before);
        rc = compress_file(writer_, entry, out);
        const int saved = errno;
        message_ = compress_take_message(writer_);
        History actual;
        compress_save_history(writer_, actual);
        if (!job->after || !actual.same_ring(*job->after)) restart_after(*job, actual);
        errno = saved;
    } else {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            waiting_for_ = job.get();
            work_done_.wait(lock, [&] { return job->done; });
            waiting_for_ = nullptr;
        }
        held_bytes_ -= job->held;
        rc = write_prepared(entry, job->prepared, job->facts, job->data, job->handle, out);
        message_ = std::move(job->prepared.coder_message);
        if (job->actual) restart_after(*job, *job->actual);
        const int saved = errno;
        job.reset();
        errno = saved;
    }
    return rc;
}

}  // namespace tolva
