// The cleanup registry: files to remove and the archive rollback, usable from a signal handler.
//
// Design: the interrupt handler may use neither the heap nor stdio, so all it
// reads lives in static storage. Each slot holds a name relative to a
// directory descriptor (or a host path, with AT_FDCWD), the identity of the
// file when it is known, and a flag that is raised only after the rest is
// complete and lowered before the slot is reused, so the handler never sees
// half a name. A file whose identity is known is removed only while the name
// still refers to it: the handler never deletes what someone else put there. The rollback keeps the old
// archive's tail (central directory, end record, comment) in a block taken
// from the heap when the rollback is prepared; undoing is then pread, pwrite
// and ftruncate, all async-signal-safe. The undo record on disk (see
// dos_cleanup_undo.cpp) is removed only after the tail is back, so that a
// run killed halfway through the undo still leaves what the next run needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>

#include "base/ascii.h"
#include "dos/dos.h"
#include "dos_cleanup_host.h"
#include "dos_fault_seam.h"
#include "dos_interrupt_guard.h"
#include "dos_resolve.h"

namespace tolva {
namespace {

// Room for the temporary archive, its copy beside the archive, the empty new
// archive and the spill files of several coders at once.
constexpr int slot_count = 64;

struct CleanupSlot {
    int dir_fd;
    dev_t dev;
    ino_t ino;
    bool check_identity;
    char path[PATH_MAX];
    // A file whose removal failed, kept for one more try at the end of the
    // run: the slot owns dir_fd then, and `shown` is the name to report.
    bool orphan;
    char shown[PATH_MAX];
    // Raised once the slot is whole, lowered when it is released; compressing
    // threads release slots while the interrupt handler may read them.
    std::atomic<int> valid;
};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler reads the flag");

struct Rollback {
    char path[PATH_MAX];
    dev_t dev;  // the archive that the undo may write
    ino_t ino;
    off_t offset;
    unsigned char* tail;
    std::size_t tail_size;
    // The undo record beside the archive, once written: its directory, its
    // name there and identity, and a descriptor that holds its lock.
    int record_dir_fd = -1;
    int record_fd = -1;
    char record_leaf[16];
    dev_t record_dev;
    ino_t record_ino;
    volatile std::sig_atomic_t valid;
};

struct CleanupState {
    CleanupSlot slots[slot_count];
    Rollback rollback;
};
CleanupState state;

std::atomic<int> creations_under_way{0};
std::atomic<bool> cleanup_started{false};

bool ascii_equal_nocase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char x = ascii_upper(*a), y = ascii_upper(*b);
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// Opens the archive the rollback may write, by its name without following a
// link, and only while the name refers to that file; -1 otherwise.
int open_rollback_archive(const Rollback& r) {
    int fd = ::open(r.path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != r.dev || st.st_ino != r.ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removing the undo record once the archive is whole (in either form): the
// name goes if it is still the record's, then the directory is flushed, so
// that the record cannot come back after a power cut. Async-signal-safe; the
// descriptors stay open until the rollback is cleared.
bool unlink_record_now(const Rollback& r) {
    if (r.record_dir_fd < 0) return true;
    struct stat st;
    bool ours = ::fstatat(r.record_dir_fd, r.record_leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_dev == r.record_dev && st.st_ino == r.record_ino;
    return !ours || ::unlinkat(r.record_dir_fd, r.record_leaf, 0) == 0;
}

bool sync_record_directory_now(const Rollback& r) {
    if (r.record_dir_fd < 0) return true;
    return ::fsync(r.record_dir_fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Writes the old tail back and then removes the undo record; async-signal-safe.
bool apply_rollback_now() {
    Rollback& r = state.rollback;
    if (!r.valid) return true;
    int fd = open_rollback_archive(r);
    if (fd < 0) return false;
    bool ok = dos_detail::restore_tail(fd, r.offset, r.tail, r.tail_size);
    if (::close(fd) != 0) ok = false;
    return ok && unlink_record_now(r) && sync_record_directory_now(r);
}

// Removes the slot's file if it is still the one registered; async-signal-safe.
void remove_slot_file(const CleanupSlot& slot) {
    if (slot.check_identity) {
        struct stat st;
        if (::fstatat(slot.dir_fd, slot.path, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (st.st_dev != slot.dev || st.st_ino != slot.ino) return;
    }
    ::unlinkat(slot.dir_fd, slot.path, 0);
}

// Taken by threads that claim slots at the same time; the handler never
// takes it, it reads only slots whose flag is raised. It is held only with
// interrupts blocked on the holding thread: the handler, which waits for a
// file that another thread is registering, must never run on a thread that
// keeps that registration waiting for the lock.
std::mutex claim_lock;

class ClaimLock {
public:
    ClaimLock() : hold_(claim_lock) {}

private:
    dos_detail::InterruptGuard guard_;  // taken first, let go last
    std::lock_guard<std::mutex> hold_;
};

int claim_slot(int dir_fd, const char* name, std::size_t length, bool check, dev_t dev, ino_t ino) {
    if (length == 0 || length >= PATH_MAX) return -1;
    ClaimLock hold;
    for (int i = 0; i < slot_count; ++i) {
        CleanupSlot& slot = state.slots[i];
        if (slot.valid) continue;
        slot.dir_fd = dir_fd;
        slot.dev = dev;
        slot.ino = ino;
        slot.check_identity = check;
        slot.orphan = false;
        std::memcpy(slot.path, name, length + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);  // the slot is whole before it is valid
        slot.valid = 1;
        return i;
    }
    return -1;
}

}  // namespace

namespace dos_detail {

bool restore_tail(int fd, off_t offset, const unsigned char* tail, std::size_t size) {
    // Only what differs from the file now is written: under a file size limit
    // a write beyond it fails even where it would change nothing, and a run
    // that failed at its first write has changed nothing.
    unsigned char now[4096];
    std::size_t done = 0;
    while (done < size) {
        const std::size_t chunk = size - done < sizeof now ? size - done : sizeof now;
        const off_t at = offset + static_cast<off_t>(done);
        ssize_t got;
        do got = ::pread(fd, now, chunk, at);
        while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(chunk) || std::memcmp(now, tail + done, chunk) != 0) {
            std::size_t written = 0;
            while (written < chunk) {
                ssize_t n = ::pwrite(fd, tail + done + written, chunk - written, at + static_cast<off_t>(written));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                written += static_cast<std::size_t>(n);
            }
        }
        done += chunk;
    }
    const off_t length = offset + static_cast<off_t>(size);
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_size != length && ::ftruncate(fd, length) != 0) return false;
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

bool rollback_prepared(RollbackView& view) {
    const Rollback& r = state.rollback;
    if (!r.valid) return false;
    view.path = r.path;
    view.dev = r.dev;
    view.ino = r.ino;
    view.offset = r.offset;
    view.tail = r.tail;
    view.tail_size = r.tail_size;
    return true;
}

void rollback_attach_record(int dir_fd, int record_fd, const char* leaf, dev_t dev, ino_t ino) {
    Rollback& r = state.rollback;
    std::size_t length = std::strlen(leaf);
    if (length >= sizeof r.record_leaf) length = sizeof r.record_leaf - 1;
    std::memcpy(r.record_leaf, leaf, length);
    r.record_leaf[length] = '\0';
    r.record_dev = dev;
    r.record_ino = ino;
    r.record_fd = record_fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the name is whole before the handler may use it
    r.record_dir_fd = dir_fd;
}

bool cleanup_register_host(const std::string& host_path) {
    return claim_slot(AT_FDCWD, host_path.c_str(), host_path.size(), false, 0, 0) >= 0;
}

int cleanup_register_at(int dir_fd, const std::string& leaf, dev_t dev, ino_t ino) {
    return claim_slot(dir_fd, leaf.c_str(), leaf.size(), true, dev, ino);
}

bool cleanup_creation_begin() {
    creations_under_way.fetch_add(1);
    if (!cleanup_started.load()) return true;
    creations_under_way.fetch_sub(1);
    return false;
}

void cleanup_creation_end() { creations_under_way.fetch_sub(1); }

void cleanup_release_slot(int slot) {
    ClaimLock hold;
    if (slot >= 0 && slot < slot_count) state.slots[slot].valid = 0;
}

bool cleanup_orphan_slot(int slot, const std::string& shown) {
    ClaimLock hold;
    if (slot < 0 || slot >= slot_count || !state.slots[slot].valid || !state.slots[slot].check_identity) return false;
    CleanupSlot& s = state.slots[slot];
    const std::size_t length = shown.size() < PATH_MAX ? shown.size() : PATH_MAX - 1;
    std::memcpy(s.shown, shown.data(), length);
    s.shown[length] = '\0';
    s.orphan = true;
    return true;
}

void cleanup_forget_host(const std::string& host_path) {
    ClaimLock hold;
    for (CleanupSlot& slot : state.slots)
        if (slot.valid && slot.dir_fd == AT_FDCWD && host_path == slot.path) {
            slot.valid = 0;
            return;
        }
    // The file may have been spelled in another case than it was registered.
    for (CleanupSlot& slot : state.slots)
        if (slot.valid && slot.dir_fd == AT_FDCWD && ascii_equal_nocase(host_path.c_str(), slot.path)) {
            slot.valid = 0;
            return;
        }
}

}  // namespace dos_detail

int cleanup_capacity() { return slot_count; }

std::vector<std::string> cleanup_remove_leftovers() {
    std::vector<std::string> left;
    ClaimLock hold;
    for (CleanupSlot& slot : state.slots) {
        if (!slot.valid || !slot.orphan) continue;
        struct stat st{};
        const bool looked = !dos_detail::fault_hit(dos_detail::FaultOp::temp_stat) &&
                            ::fstatat(slot.dir_fd, slot.path, &st, AT_SYMLINK_NOFOLLOW) == 0;
        bool gone = !looked && (errno == ENOENT || errno == ENOTDIR);
        // Another file at the name is not this run's to remove.
        if (looked && (st.st_dev != slot.dev || st.st_ino != slot.ino)) gone = true;
        if (looked && !gone && !dos_detail::fault_hit(dos_detail::FaultOp::temp_unlink) &&
            ::unlinkat(slot.dir_fd, slot.path, 0) == 0)
            gone = true;
        if (!gone) {
            left.emplace_back(slot.shown);
            continue;  // the interrupt handler may still try
        }
        slot.valid = 0;
        ::close(slot.dir_fd);
    }
    return left;
}

bool cleanup_register(const char* name) { return dos_detail::cleanup_register_host(dos_detail::resolve_name(name)); }

bool cleanup_has_files() {
    ClaimLock hold;
    for (const CleanupSlot& slot : state.slots)
        if (slot.valid) return true;
    return false;
}

bool cleanup_holds_file(std::uint64_t device, std::uint64_t inode) {
    ClaimLock hold;
    for (const CleanupSlot& slot : state.slots) {
        if (!slot.valid) continue;
        dev_t dev = slot.dev;
        ino_t ino = slot.ino;
        if (!slot.check_identity) {
            struct stat st{};
            if (::fstatat(slot.dir_fd, slot.path, &st, 0) != 0) continue;
            dev = st.st_dev;
            ino = st.st_ino;
        }
        if (static_cast<std::uint64_t>(dev) == device && static_cast<std::uint64_t>(ino) == inode) return true;
    }
    return false;
}

void cleanup_forget(const char* name) { dos_detail::cleanup_forget_host(dos_detail::resolve_name(name)); }

bool cleanup_set_rollback(const char* archive, std::uint32_t offset, const std::vector<unsigned char>& tail,
                          int archive_fd) {
    cleanup_clear_rollback();
    std::string host = dos_detail::resolve_name(archive);
    if (host.empty() || host.size() >= PATH_MAX) return false;
    struct stat st{};
    if ((archive_fd >= 0 ? ::fstat(archive_fd, &st) : ::lstat(host.c_str(), &st)) != 0 || !S_ISREG(st.st_mode))
        return false;
    unsigned char* copy = new (std::nothrow) unsigned char[tail.empty() ? 1 : tail.size()];
    if (copy == nullptr) return false;
    if (!tail.empty()) std::memcpy(copy, tail.data(), tail.size());
    Rollback& r = state.rollback;
    std::memcpy(r.path, host.c_str(), host.size() + 1);
    r.dev = st.st_dev;
    r.ino = st.st_ino;
    r.offset = static_cast<off_t>(offset);
    r.tail = copy;
    r.tail_size = tail.size();
    r.valid = 1;
    return true;
}

// Forgets the rollback; an undo record on disk stays where it is.
void cleanup_clear_rollback() {
    Rollback& r = state.rollback;
    r.valid = 0;
    const int dir_fd = r.record_dir_fd;
    r.record_dir_fd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (dir_fd >= 0) ::close(dir_fd);
    if (r.record_fd >= 0) ::close(r.record_fd);
    r.record_fd = -1;
    delete[] r.tail;
    r.tail = nullptr;
    r.tail_size = 0;
}

bool cleanup_apply_rollback() {
    if (!state.rollback.valid) return true;
    bool ok = apply_rollback_now();
    if (ok) cleanup_clear_rollback();
    return ok;
}

int cleanup_commit_rollback() {
    Rollback& r = state.rollback;
    if (!r.valid) return 0;
    if (r.record_dir_fd >= 0) {
        // The archive is whole in its new form: the record must not undo it.
        dos_detail::InterruptGuard guard;
        if (!unlink_record_now(r)) return -1;
        if (dos_detail::fault_hit(dos_detail::FaultOp::sync) || !sync_record_directory_now(r)) return -1;
    }
    cleanup_clear_rollback();
    return 0;
}

void cleanup_on_signal() {
    int saved_errno = errno;
    // A compressing thread may be between creating a spill file and
    // registering it; it finishes that step while this one waits.
    cleanup_started.store(true);
    while (creations_under_way.load() != 0) {
    }
    for (CleanupSlot& slot : state.slots) {
        if (!slot.valid) continue;
        remove_slot_file(slot);
        slot.valid = 0;
    }
    apply_rollback_now();
    errno = saved_errno;
}

}  // namespace tolva
