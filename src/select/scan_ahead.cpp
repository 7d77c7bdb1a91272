// Directory scans ahead of the gathering walk.
#include "scan_ahead.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "dos/threads.h"

namespace tolva {
namespace {

// Results held for the walk but not yet taken: past this, the helpers work
// only on the directory the walk waits for, so a huge tree is not held in
// memory twice over.
constexpr std::size_t kHeldEntries = 50000;

std::string child_name(const std::string& directory, const std::string& entry) {
    if (directory == ".") return entry;
    return directory.back() == '/' ? directory + entry : directory + "/" + entry;
}

}  // namespace

ScanAhead::ScanAhead(const std::string& top, unsigned threads) : count_(threads) {
    queue_.push_back({top, ""});
    given_.emplace(top, Slot{});
    // Helpers that cannot start leave the work to fewer; with none the walk
    // lists every directory itself.
    helpers_ = start_threads(threads, [this] { work(); });
}

ScanAhead::~ScanAhead() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : helpers_) t.join();
}

void ScanAhead::work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        work_.wait(hold, [this] {
            if (stopping_) return true;
            if (queue_.empty()) return false;
            return held_entries_ < kHeldEntries || (!wanted_.empty() && find_wanted() != queue_.end());
        });
        if (stopping_) return;
        auto next = held_entries_ >= kHeldEntries ? find_wanted() : queue_.begin();
        Work item = std::move(*next);
        queue_.erase(next);
        hold.unlock();
        try {
            scan_one(item);
        } catch (const std::bad_alloc&) {
            // The walk lists it itself, short of memory as it may be too.
            std::lock_guard<std::mutex> again(lock_);
            given_[item.directory].done = true;
            if (wanted_ == item.directory) done_.notify_one();
        }
        hold.lock();
    }
}

std::deque<ScanAhead::Work>::iterator ScanAhead::find_wanted() {
    return std::find_if(queue_.begin(), queue_.end(), [this](const Work& w) { return w.directory == wanted_; });
}

void ScanAhead::scan_one(const Work& work) {
    const std::string& directory = work.directory;
    ScannedDirectory result;
    DirScan scan;
    std::string listed = directory;
    if (listed.size() == 2 && listed[1] == ':') listed += '/';
    std::vector<std::string> hosts;
    errno = 0;
    const bool listed_ok = list_directory_examined(listed.c_str(), work.host.empty() ? nullptr : &work.host,
                                                   scan.entries, &scan.unconvertible, result.status, hosts);
    result.error = errno;
    std::vector<Work> children;
    if (listed_ok && !(scan.entries.empty() && scan.unconvertible.empty())) {
        for (std::size_t i = 0; i < scan.entries.size(); ++i)
            if (result.status[i].examined && result.status[i].kind == FileKind::directory)
                children.push_back({child_name(directory, scan.entries[i]), hosts[i]});
        result.scan = std::move(scan);
    }
    const std::size_t entries = result.scan ? result.scan->entries.size() : 0;
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t queued = 0;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        // A name met twice (through a link) is scanned once; the walk
        // lists it itself the second time.
        const auto [slot, fresh] = given_.emplace(it->directory, Slot{});
        if (!fresh) continue;
        try {
            queue_.push_front(std::move(*it));
        } catch (...) {
            // A slot nobody will scan would have the walk wait for it forever.
            given_.erase(slot);
            throw;
        }
        ++queued;
    }
    given_[directory] = Slot{true, true, std::move(result)};
    held_entries_ += entries;
    // Only as many helpers as there is new work for, and the walk only when
    // this is the directory it waits for: waking every thread for every
    // directory costs more than listing it.
    for (std::size_t i = 0; i < queued && i < count_; ++i) work_.notify_one();
    if (wanted_ == directory) done_.notify_one();
}

std::optional<ScannedDirectory> ScanAhead::take(const std::string& directory) {
    if (helpers_.empty()) return std::nullopt;
    std::unique_lock<std::mutex> hold(lock_);
    if (given_.find(directory) == given_.end()) return std::nullopt;
    wanted_ = directory;
    const bool throttled = held_entries_ >= kHeldEntries;
    if (throttled) work_.notify_all();
    // The table may grow meanwhile: the slot is looked up again each time.
    done_.wait(hold, [&] { return given_.find(directory)->second.done; });
    wanted_.clear();
    auto it = given_.find(directory);
    std::optional<ScannedDirectory> result;
    if (it->second.usable) {
        held_entries_ -= it->second.result.scan ? it->second.result.scan->entries.size() : 0;
        result = std::move(it->second.result);
    }
    given_.erase(it);
    if (throttled || held_entries_ >= kHeldEntries) work_.notify_all();
    return result;
}

}  // namespace tolva
