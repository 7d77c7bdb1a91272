// Temporary files held by descriptor, and the atomic replacement of the archive.
//
// Design: a temporary name is claimed with openat(O_CREAT | O_EXCL |
// O_NOFOLLOW) relative to a descriptor of its directory, and the descriptor
// of that creation is the only way the run reaches the file afterwards. The
// name is used only through the directory descriptor, and only after checking
// that it still refers to the file created (device and inode): to remove it,
// and to rename it over the archive. A file that someone else renames over
// the name is never written, read, removed or put in the archive's place.
//
// The archive itself is only ever replaced by one rename within its own
// directory. A temporary file on another file system cannot be renamed there,
// so it is copied first into a new temporary file beside the archive, which
// is flushed to disk and then renamed; the old archive stays whole at its
// name until that rename, and the new one is whole from it on.
#include "dos/temp_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "dos_cleanup_host.h"
#include "dos_descriptor.h"
#include "dos_fault_seam.h"
#include "dos_interrupt_guard.h"
#include "dos_resolve.h"
#include "dos_write_all.h"

namespace tolva {
namespace {

using dos_detail::FaultOp;
using dos_detail::fault_hit;
using dos_detail::InterruptGuard;
using dos_detail::split_host;

using dos_detail::Descriptor;
using dos_detail::dos_directory_of;

int open_directory(const std::string& host_dir) { return ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Flushes a descriptor to stable storage; file systems that cannot (EINVAL,
// ENOTSUP) hold nothing more to flush.
bool sync_descriptor(int fd) {
    if (fault_hit(FaultOp::sync)) return false;
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Gives the file open as `fd` the new name `leaf` in `dir_fd`, through the
// descriptor, so the file named is certainly that one; a second descriptor of
// it, or -1 (errno EEXIST when the name is taken).
int link_descriptor(int fd, int dir_fd, const std::string& leaf) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd, leaf.c_str(), AT_SYMLINK_FOLLOW) != 0) return -1;
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        int saved = errno;
        ::unlinkat(dir_fd, leaf.c_str(), 0);
        errno = saved;
    }
    return copy;
}

// An unnamed file in the directory open as `dir_fd`, or -1 with errno
// (EOPNOTSUPP, EISDIR or EINVAL: the file system cannot make one). One that
// is to be named later must be reachable through /proc, or it counts as
// refused.
int open_unnamed(int dir_fd, bool to_be_named) {
    if (dos_detail::unnamed_files_refused()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 || !to_be_named) return fd;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::access(self.c_str(), F_OK) == 0) return fd;
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
}

// The next temporary name after `leaf` ("_ZAA.AAA", "_ZAA.AAB", ...), the
// last letter varying fastest; false after the last one.
bool next_leaf(std::string& leaf) {
    char* tail = leaf.data() + 2;  // the six varying letters: tail[0..1], tail[3..5]
    const int positions[5] = {0, 1, 3, 4, 5};
    int i = 4;
    while (i >= 0 && tail[positions[i]] == 'Z') tail[positions[i--]] = 'A';
    if (i < 0) return false;
    ++tail[positions[i]];
    return true;
}

// True when no file of the DOS name exists in another case (which would
// take the name); `host` gets the host path it stands for.
bool free_in_any_case(const std::string& dos_name, const std::string& leaf, std::string& host) {
    host = dos_detail::resolve_name(dos_name.c_str());
    std::string resolved_dir, resolved_leaf;
    split_host(host, resolved_dir, resolved_leaf);
    return resolved_leaf == leaf;
}

// Moves `leaf` on to the first name that no file of `dir_fd` has in any
// case; false (errno EEXIST) when every one is taken.
bool first_free_leaf(int dir_fd, const std::string& dos_prefix, std::string& leaf) {
    for (;;) {
        std::string host;
        struct stat st{};
        if (free_in_any_case(dos_prefix + leaf, leaf, host) &&
            ::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return true;
        if (!next_leaf(leaf)) {
            errno = EEXIST;
            return false;
        }
    }
}

// True when `leaf` of `dir_fd` is the file (dev, ino). False with errno
// ENOENT when it is gone or another file, or the errno of a status that
// could not be read.
bool same_file(int dir_fd, const std::string& leaf, dev_t dev, ino_t ino) {
    struct stat st{};
    if (fault_hit(FaultOp::temp_stat) || ::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (st.st_dev == dev && st.st_ino == ino) return true;
    errno = ENOENT;
    return false;
}

// Removes `leaf` of `dir_fd` while it is the file (dev, ino), keeping errno.
// One that cannot be looked at or removed now is tried again at the end of
// the run, which names it (as `shown`) if it is still there.
void remove_if_same(int dir_fd, const std::string& leaf, dev_t dev, ino_t ino, const std::string& shown) {
    const int saved = errno;
    const bool ours = same_file(dir_fd, leaf, dev, ino);
    const bool settled = ours ? !fault_hit(FaultOp::temp_unlink) && ::unlinkat(dir_fd, leaf.c_str(), 0) == 0
                              : errno == ENOENT || errno == ENOTDIR;
    if (!settled) {
        const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
        const int slot = copy < 0 ? -1 : dos_detail::cleanup_register_at(copy, leaf, dev, ino);
        if (slot >= 0 && !dos_detail::cleanup_orphan_slot(slot, shown)) dos_detail::cleanup_release_slot(slot);
        if (copy >= 0 && slot < 0) ::close(copy);
    }
    errno = saved;
}

// Gives the file open as `fd` (dev, ino), named `from_leaf` in `from_dir`,
// the name `to_leaf` in `to_dir`, in place of the regular file `old` that is
// there (null: none). No name is followed that someone else could change in
// between: with an old file the two names are exchanged and the file that
// arrived is checked, and exchanged back when it is not this one; without,
// the descriptor itself is linked to the free name. Only what is not a
// regular file, or a file system that can do neither, gets a check of the
// name and a plain rename. 0, or -1 with
// errno (ENOENT: the name no longer holds this file; EXDEV: another file
// system; EEXIST: a file appeared at the free name, or another file than
// the old one is at the name; another: a status that
// could not be read). `from_shown` names the temporary file in a warning.
int move_into_place(int fd, dev_t dev, ino_t ino, int from_dir, const std::string& from_leaf, int to_dir,
                    const std::string& to_leaf, const struct stat* old, const std::string& from_shown) {
    // An interrupt must not come between an exchange and its check.
    InterruptGuard guard;
    if (old != nullptr && S_ISREG(old->st_mode)) {
        if (::renameat2(from_dir, from_leaf.c_str(), to_dir, to_leaf.c_str(), RENAME_EXCHANGE) == 0) {
            // Both ends are checked: the new file arrived, and what came back
            // is the old file, not one that someone put at the name since
            // it was looked at (that one goes back to its name).
            const bool arrived = same_file(to_dir, to_leaf, dev, ino);
            const int why = errno;
            if (arrived && same_file(from_dir, from_leaf, old->st_dev, old->st_ino)) {
                // The old file has the temporary name now.
                remove_if_same(from_dir, from_leaf, old->st_dev, old->st_ino, from_shown);
                return 0;
            }
            (void)::renameat2(from_dir, from_leaf.c_str(), to_dir, to_leaf.c_str(), RENAME_EXCHANGE);
            errno = arrived ? EEXIST : why;
            return -1;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    } else if (old == nullptr) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), to_dir, to_leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            remove_if_same(from_dir, from_leaf, dev, ino, from_shown);
            return 0;
        }
        if (errno == EXDEV || errno == EEXIST) return -1;
    }
    if (!same_file(from_dir, from_leaf, dev, ino)) return -1;
    return ::renameat(from_dir, from_leaf.c_str(), to_dir, to_leaf.c_str());
}

// Copies the whole of `from` (read at offsets, its position untouched) to the
// current position of `to`.
ErrorCode copy_descriptor(int from, int to) {
    constexpr std::size_t block = 128 * 1024;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[block]);
    if (!buffer) return ZE_OUT_OF_MEMORY;
    off_t offset = 0;
    for (;;) {
        if (fault_hit(FaultOp::read)) return ZE_READ_FAILURE;
        ssize_t n = ::pread(from, buffer.get(), block, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ZE_READ_FAILURE;
        if (n == 0) return ZE_OK;
        if (!dos_detail::write_all(to, buffer.get(), static_cast<std::size_t>(n))) return ZE_WRITE_FAILURE;
        offset += n;
    }
}

}  // namespace

// ---- TempFile -------------------------------------------------------------------

TempFile::~TempFile() {
    // Run on the way out of a failure: the failure's errno stays.
    const int saved = errno;
    (void)remove();
    errno = saved;
}

TempFile::TempFile(TempFile&& other) noexcept { *this = std::move(other); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this == &other) return *this;
    (void)remove();
    fd_ = std::exchange(other.fd_, -1);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    slot_ = std::exchange(other.slot_, -1);
    named_ = std::exchange(other.named_, false);
    dev_ = other.dev_;
    ino_ = other.ino_;
    name_ = std::move(other.name_);
    leaf_ = std::move(other.leaf_);
    host_ = std::move(other.host_);
    return *this;
}

ErrorCode TempFile::create(const std::optional<std::string>& dir, char letter, TempNaming naming) {
    std::string prefix;
    if (dir) {
        prefix = *dir;
        // Only '/' counts as a separator here: "c:" becomes "c:/", the root.
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
    }
    std::string host_dir = prefix.empty() ? "." : dos_detail::resolve_name(prefix.c_str());
    return create_in(host_dir, prefix, letter, naming);
}

ErrorCode TempFile::create_beside(const char* beside, char letter) {
    if (beside == nullptr) return ZE_TEMP_FILE;
    std::string dir, leaf;
    split_host(dos_detail::resolve_name(beside), dir, leaf);
    return create_in(dir, dos_directory_of(beside), letter);
}

ErrorCode TempFile::create_in(const std::string& host_dir, const std::string& dos_prefix, char letter,
                              TempNaming naming) {
    (void)remove();
    if (fault_hit(FaultOp::create)) return ZE_TEMP_FILE;
    int dir_fd = open_directory(host_dir);
    if (dir_fd < 0) return ZE_TEMP_FILE;
    std::string leaf = std::string("_") + letter + "AA.AAA";
    if (naming == TempNaming::named) return claim(dir_fd, dos_prefix, leaf);

    const int fd = open_unnamed(dir_fd, naming == TempNaming::at_commit);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return claim(dir_fd, dos_prefix, leaf);
        const int saved = errno;
        ::close(dir_fd);
        errno = saved;
        return ZE_TEMP_FILE;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || (naming == TempNaming::at_commit && !first_free_leaf(dir_fd, dos_prefix, leaf))) {
        const int saved = errno;
        ::close(fd);
        ::close(dir_fd);
        errno = saved;
        return ZE_TEMP_FILE;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    named_ = false;
    if (naming == TempNaming::at_commit) {
        // Kept for the name it gets at the commit; the name is for messages until then.
        dir_fd_ = dir_fd;
        name_ = dos_prefix + leaf;
        leaf_ = std::move(leaf);
    } else {
        ::close(dir_fd);
    }
    return ZE_OK;
}

ErrorCode TempFile::claim(int dir_fd, const std::string& dos_prefix, std::string leaf, int linked_fd) {
    for (;;) {
        std::string dos_name = dos_prefix + leaf;
        std::string host;
        if (free_in_any_case(dos_name, leaf, host)) {
            InterruptGuard guard;
            if (!dos_detail::cleanup_creation_begin()) {
                // The run is being ended by an interrupt.
                ::close(dir_fd);
                errno = EINTR;
                return ZE_TEMP_FILE;
            }
            int fd = linked_fd < 0
                         ? ::openat(dir_fd, leaf.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600)
                         : link_descriptor(linked_fd, dir_fd, leaf);
            int slot = -1;
            struct stat st{};
            if (fd >= 0 && ::fstat(fd, &st) == 0) slot = dos_detail::cleanup_register_at(dir_fd, leaf, st.st_dev, st.st_ino);
            dos_detail::cleanup_creation_end();
            if (fd >= 0) {
                if (slot < 0) {
                    // Without a registration an interrupt would leave the file behind.
                    ::unlinkat(dir_fd, leaf.c_str(), 0);
                    ::close(fd);
                    ::close(dir_fd);
                    errno = EMFILE;
                    return ZE_TEMP_FILE;
                }
                fd_ = fd;
                dir_fd_ = dir_fd;
                slot_ = slot;
                named_ = true;
                dev_ = st.st_dev;
                ino_ = st.st_ino;
                name_ = std::move(dos_name);
                leaf_ = leaf;
                dos_detail::cache_note_created(host);
                host_ = std::move(host);
                return ZE_OK;
            }
            if (errno != EEXIST) {
                int saved = errno;
                ::close(dir_fd);
                errno = saved;
                return ZE_TEMP_FILE;
            }
        }
        if (!next_leaf(leaf)) {
            ::close(dir_fd);
            errno = EEXIST;
            return ZE_TEMP_FILE;
        }
    }
}

ErrorCode TempFile::name_now() {
    if (!is_open()) {
        errno = EBADF;
        return ZE_TEMP_FILE;
    }
    if (named_) return ZE_OK;
    if (dir_fd_ < 0) {
        errno = EINVAL;  // made never to be named
        return ZE_TEMP_FILE;
    }
    const int dir_fd = ::fcntl(dir_fd_, F_DUPFD_CLOEXEC, 0);
    if (dir_fd < 0) return ZE_TEMP_FILE;
    TempFile named;
    ErrorCode rc = named.claim(dir_fd, name_.substr(0, name_.size() - leaf_.size()), leaf_, fd_);
    if (rc != ZE_OK) return rc;
    // The named one holds the same open file; this descriptor goes.
    *this = std::move(named);
    return ZE_OK;
}

bool TempFile::still_named() const { return is_open() && named_ && same_file(dir_fd_, leaf_, dev_, ino_); }

int TempFile::sync() const {
    if (!is_open()) {
        errno = EBADF;
        return -1;
    }
    return sync_descriptor(fd_) ? 0 : -1;
}

int TempFile::remove() {
    if (!is_open()) return 0;
    if (!named_) {
        // Nothing to remove: the file goes with its last descriptor.
        close_descriptors();
        return 0;
    }
    const int saved = errno;
    struct stat st{};
    const bool looked = !fault_hit(FaultOp::temp_stat) && ::fstatat(dir_fd_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Gone, or another file at the name now: nothing of this run's to remove.
    if ((!looked && (errno == ENOENT || errno == ENOTDIR)) || (looked && (st.st_dev != dev_ || st.st_ino != ino_))) {
        close_descriptors();
        return -1;
    }
    if (looked && !fault_hit(FaultOp::temp_unlink) && ::unlinkat(dir_fd_, leaf_.c_str(), 0) == 0) {
        // Also run by the destructor, which must not throw.
        try {
            dos_detail::cache_note_removed(dos_detail::resolve_name(name_.c_str()));
        } catch (...) {
            dos_detail::cache_clear();
        }
        close_descriptors();
        errno = saved;
        return 0;
    }
    // It could not be looked at or removed: one more try at the end of the
    // run, which names the file if it is still there.
    if (dos_detail::cleanup_orphan_slot(slot_, name_)) {
        slot_ = -1;
        dir_fd_ = -1;
    }
    close_descriptors();
    return -1;
}

void TempFile::keep() {
    if (!named_) (void)name_now();
    close_descriptors();
}

void TempFile::release() { close_descriptors(); }

void TempFile::close_descriptors() {
    // The registration refers to the directory descriptor: drop it first.
    dos_detail::cleanup_release_slot(slot_);
    slot_ = -1;
    if (fd_ >= 0) ::close(fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
    fd_ = dir_fd_ = -1;
    named_ = false;
}

// ---- ArchiveLock ----------------------------------------------------------------

ArchiveLock::~ArchiveLock() {
    dos_detail::cleanup_release_slot(slot_);
    for (int fd : {fd_, cover_fd_, dir_fd_})
        if (fd >= 0) ::close(fd);
}

ArchiveLock::Status ArchiveLock::lock_existing(const char* archive_name) {
    if (archive_name == nullptr) return Status::failed;
    // A run that names a second archive holds only the lock of the last one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const std::string host = dos_detail::resolve_name(archive_name);
    // A name that keeps changing under the lock belongs to someone at work on it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat named{};
        if (::lstat(host.c_str(), &named) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return Status::missing;
            return Status::failed;
        }
        if (S_ISLNK(named.st_mode)) return Status::symbolic_link;
        // A FIFO is never opened: a reader would wait for a writer.
        if (!S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) return Status::not_regular;
        if (fault_hit(FaultOp::archive)) return Status::failed;
        // Non-blocking, so that a FIFO put at the name since cannot hold up the run.
        int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            return errno == ELOOP ? Status::symbolic_link : Status::failed;
        }
        struct stat locked{};
        if (::fstat(fd, &locked) != 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return Status::failed;
        }
        if (!S_ISREG(locked.st_mode)) {
            ::close(fd);
            if (!S_ISDIR(locked.st_mode)) return Status::not_regular;
            errno = EISDIR;
            return Status::directory;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return saved == EWOULDBLOCK ? Status::in_use : Status::failed;
        }
        // The lock counts only if the name still refers to the file locked:
        // another run may have renamed its new archive over it meanwhile.
        struct stat now{};
        if (::lstat(host.c_str(), &now) == 0 && locked.st_dev == now.st_dev && locked.st_ino == now.st_ino) {
            fd_ = fd;
            return Status::locked;
        }
        ::close(fd);
    }
    errno = EWOULDBLOCK;
    return Status::in_use;
}

Stream* ArchiveLock::read_stream() const {
    if (fd_ < 0) {
        errno = EBADF;
        return nullptr;
    }
    if (fault_hit(FaultOp::archive)) return nullptr;
    return stream_reading(fd_);
}

// Access and modification time of a new archive's placeholder.
constexpr struct timespec kPlaceholderTimes[2] = {{0, 0}, {0, 0}};

ArchiveLock::Status ArchiveLock::create_missing(const char* archive_name, std::string_view contents) {
    if (archive_name == nullptr) return Status::failed;
    const std::string host = dos_detail::resolve_name(archive_name);
    std::string dir, leaf;
    split_host(host, dir, leaf);
    if (fault_hit(FaultOp::create)) return Status::failed;
    int dir_fd = open_directory(dir);
    if (dir_fd < 0) return Status::failed;
    InterruptGuard guard;
    int fd = ::openat(dir_fd, leaf.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        int saved = errno;
        struct stat st{};
        bool link = saved == EEXIST && ::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode);
        ::close(dir_fd);
        errno = saved == EEXIST ? EWOULDBLOCK : saved;
        if (link) return Status::symbolic_link;
        return saved == EEXIST ? Status::in_use : Status::failed;
    }
    struct stat st{};
    int slot = -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 ||
        (slot = dos_detail::cleanup_register_at(dir_fd, leaf, st.st_dev, st.st_ino)) < 0 ||
        !dos_detail::write_all_at(fd, contents.data(), contents.size(), 0) || ::futimens(fd, kPlaceholderTimes) != 0) {
        int saved = errno;
        dos_detail::cleanup_release_slot(slot);
        ::unlinkat(dir_fd, leaf.c_str(), 0);
        ::close(fd);
        ::close(dir_fd);
        errno = saved;
        return saved == EWOULDBLOCK ? Status::in_use : Status::failed;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    dir_fd_ = dir_fd;
    slot_ = slot;
    leaf_ = leaf;
    host_ = host;
    dos_detail::cache_note_created(host);
    return Status::locked;
}

bool ArchiveLock::holds_placeholder() const {
    struct stat st{};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_mtim.tv_sec == 0 &&
           st.st_mtim.tv_nsec == 0;
}

bool ArchiveLock::holds_file(int fd) const {
    struct stat locked{}, other{};
    return fd_ >= 0 && ::fstat(fd_, &locked) == 0 && ::fstat(fd, &other) == 0 && locked.st_dev == other.st_dev &&
           locked.st_ino == other.st_ino;
}

bool ArchiveLock::holds_new_archive(dev_t device, ino_t inode) const {
    struct stat st{};
    return dir_fd_ >= 0 && fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

void ArchiveLock::abandon() {
    if (dir_fd_ < 0) return;
    struct stat st{};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && same_file(dir_fd_, leaf_, st.st_dev, st.st_ino) &&
        ::unlinkat(dir_fd_, leaf_.c_str(), 0) == 0)
        dos_detail::cache_note_removed(host_);
    replaced();
}

void ArchiveLock::replaced() {
    dos_detail::cleanup_release_slot(slot_);
    slot_ = -1;
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
}

void ArchiveLock::cover(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    // Nobody else can hold a lock on a file this run just made, unless it
    // opened the file by its name; then that one keeps it.
    if (::flock(copy, LOCK_EX | LOCK_NB) != 0) {
        ::close(copy);
        return;
    }
    if (cover_fd_ >= 0) ::close(cover_fd_);
    cover_fd_ = copy;
}

// ---- Replacing the archive ------------------------------------------------------

int set_look(int fd, const ArchiveLook& look) {
    int rc = 0;
    if (look.mode != 0 && ::fchmod(fd, static_cast<mode_t>(look.mode & 07777u)) != 0) rc = -1;
    if (look.time != 0 && set_descriptor_time(fd, look.time) != 0) rc = -1;
    return rc;
}

ErrorCode replace_archive(const char* archive_name, TempFile& temp, bool durable, ArchiveLock* lock,
                          const ArchiveLook& look) {
    if (archive_name == nullptr) return ZE_CREATE_FAILURE;
    if (!temp.is_open()) {
        errno = EBADF;
        return ZE_TEMP_FILE;
    }
    const std::string host = dos_detail::resolve_name(archive_name);
    std::string dir, leaf;
    split_host(host, dir, leaf);
    Descriptor dir_fd(open_directory(dir));
    if (dir_fd.get() < 0) return ZE_CREATE_FAILURE;

    // An old archive at the name makes the replace durable; the empty archive
    // that this run put there for a new one does not, as nothing is lost if
    // it survives a crash in place of the new one.
    struct stat old{};
    const bool has_old = ::fstatat(dir_fd.get(), leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    // The old archive is the file this run locked: another file that took
    // its name since is neither replaced nor moved.
    struct stat locked{};
    if (has_old && lock && lock->fd_ >= 0 && ::fstat(lock->fd_, &locked) == 0 &&
        (locked.st_dev != old.st_dev || locked.st_ino != old.st_ino)) {
        errno = EEXIST;
        return ZE_CREATE_FAILURE;
    }
    if (has_old && !(lock && lock->holds_new_archive(old.st_dev, old.st_ino))) durable = true;
    const struct stat* replaced = has_old ? &old : nullptr;
    // Its permissions and date are the file's before it takes the archive's
    // name: nothing is done by that name, which someone may swap meanwhile.
    (void)set_look(temp.fd(), look);

    // The end of every way: `file` (the temporary file, or its second name
    // or copy beside the archive) is locked and takes the archive's name.
    // False with errno from move_into_place.
    auto take_name = [&](TempFile& file, bool sync_directory) {
        if (lock) lock->cover(file.fd());
        const std::string from_host = file.host_;
        if (fault_hit(FaultOp::rename) || move_into_place(file.fd(), file.device(), file.inode(), file.directory_fd(),
                                                          file.leaf(), dir_fd.get(), leaf, replaced, file.name()) != 0)
            return false;
        dos_detail::cache_note_removed(from_host);
        dos_detail::cache_note_created(host);
        file.release();
        if (lock) lock->replaced();
        if (sync_directory) (void)sync_descriptor(dir_fd.get());
        return true;
    };

    // Whatever is at the temporary name now must be what this run wrote.
    if (temp.is_named() && !temp.still_named()) return ZE_TEMP_FILE;  // errno ENOENT, or why it could not be looked at
    struct stat dir_st{}, temp_dir_st{};
    if (::fstat(dir_fd.get(), &dir_st) == 0 && dir_st.st_dev == temp.device()) {
        // Flushed before it has any name, so that only a whole file gets one.
        if (durable && temp.sync() != 0) return ZE_WRITE_FAILURE;
        // A temporary file in another directory (-b) is given a second name
        // beside the archive through its descriptor, and that name is renamed:
        // no one who can rename files in the temporary directory can slip a
        // file of theirs in between the check and the rename.
        const bool apart = ::fstat(temp.directory_fd(), &temp_dir_st) != 0 || temp_dir_st.st_ino != dir_st.st_ino ||
                           temp_dir_st.st_dev != dir_st.st_dev;
        const int beside_dir = apart ? open_directory(dir) : -1;
        TempFile beside;
        if (beside_dir >= 0 && beside.claim(beside_dir, dos_directory_of(archive_name), "_ZAA.AAA", temp.fd()) == ZE_OK) {
            if (!take_name(beside, durable)) return ZE_CREATE_FAILURE;
            (void)temp.remove();
            return ZE_OK;
        }
        // An unnamed new archive gets the temporary name that a named one
        // has had from its creation, and is renamed from it at once: a run
        // killed in between leaves it under that name.
        if (temp.name_now() != ZE_OK) return ZE_TEMP_FILE;
        if (take_name(temp, durable)) return ZE_OK;
        if (errno == ENOENT) return ZE_TEMP_FILE;
        if (errno != EXDEV) return ZE_CREATE_FAILURE;
    }

    // Another file system: a complete copy beside the archive, named only
    // once it is whole, takes its place.
    TempFile beside;
    if (beside.create_in(dir, dos_directory_of(archive_name), 'Z', TempNaming::at_commit) != ZE_OK)
        return ZE_CREATE_FAILURE;
    ErrorCode copied = copy_descriptor(temp.fd(), beside.fd());
    if (copied != ZE_OK) return copied;
    (void)set_look(beside.fd(), look);
    if (beside.sync() != 0) return ZE_WRITE_FAILURE;
    if (beside.name_now() != ZE_OK || !take_name(beside, true)) return ZE_CREATE_FAILURE;
    (void)temp.remove();
    return ZE_OK;
}

unsigned ArchiveLock::mode() const {
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode) & 0xFFFFu;
}

}  // namespace tolva
