// Listing and examining the directories of a tree on helper threads ahead of
// the gathering walk, which takes each directory's result in its own order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dir_scan.h"
#include "dos/dos.h"

namespace tolva {

// A directory as the helpers found it: its scan (none when dir_open would
// give none, with the errno of that failure) and the status of each entry.
struct ScannedDirectory {
    std::optional<DirScan> scan;
    std::vector<EntryStatus> status;  // beside scan->entries
    int error = 0;
};

class ScanAhead {
public:
    // Starts `threads` helpers on the tree below `top` (a DOS name).
    ScanAhead(const std::string& top, unsigned threads);
    ~ScanAhead();
    ScanAhead(const ScanAhead&) = delete;
    ScanAhead& operator=(const ScanAhead&) = delete;

    // The result for a directory the helpers were given (waiting for it if
    // need be), taken out; none for one they were not given, which the
    // caller then lists itself.
    std::optional<ScannedDirectory> take(const std::string& directory);

private:
    void work();
    // A directory to list: its DOS name and, below the top, its host path.
    struct Work {
        std::string directory;
        std::string host;
    };
    void scan_one(const Work& work);
    std::deque<Work>::iterator find_wanted();  // in queue_, or its end

    std::mutex lock_;
    std::condition_variable work_;  // helpers wait here for a directory
    std::condition_variable done_;  // the walk waits here for the one it wants
    std::deque<Work> queue_;  // next first: children go in front, so the work runs just ahead of the walk
    struct Slot {
        bool done = false;
        bool usable = false;  // false: the helper could not finish it (no memory)
        ScannedDirectory result;
    };
    std::unordered_map<std::string, Slot> given_;
    std::size_t held_entries_ = 0;   // entries of results not yet taken
    std::string wanted_;             // the directory the walk waits for
    bool stopping_ = false;
    const unsigned count_;  // the helpers, fixed before the first starts
    std::vector<std::thread> helpers_;
};

}  // namespace tolva
