// Deleting the sources of moved files (-m) without being led astray.
//
// Between reading a file and deleting it, a run can take long, and someone
// who may write in the tree can swap a directory for a symbolic link to a
// directory of another user's: deleting "SRC/A.C" by name would then delete
// that user's A.C. So a source is deleted relative to its own directory,
// which is reached from the starting directory (or the root) one component at
// a time, each opened with O_NOFOLLOW; a symbolic link on the way stops the
// walk. The file is then compared with the identity taken when it was read
// (device, inode, size and modification time) and unlinked only when it is
// still that file. Whatever is unlinked is a name in a directory the walk
// really reached, and at worst a link, never another file's data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos_fault_seam.h"
#include "dos_identity.h"
#include "dos_resolve.h"

namespace tolva {

FileIdentity dos_detail::identity_of(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    id.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return id;
}

namespace {

using dos_detail::identity_of;

// A directory descriptor, closed when it goes.
class DirHandle {
public:
    explicit DirHandle(int fd = -1) : fd_(fd) {}
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    ~DirHandle() { reset(-1); }
    int fd() const { return fd_; }
    // Keeps errno: it may tell why the walk ended.
    void reset(int fd) {
        const int saved = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        errno = saved;
    }

private:
    int fd_;
};

enum class Walk { reached, through_link, failed };

// True when a failed call said only that nothing is at the name.
bool nothing_there() { return errno == ENOENT || errno == ENOTDIR; }

// Opens the directory that holds the last component of a host path, one
// component at a time without following symbolic links; `last` gets that
// component. On failure errno tells why.
Walk open_parent(const std::string& host, DirHandle& dir, std::string& last) {
    std::vector<std::string> parts = dos_detail::path_components(host);
    errno = EINVAL;
    if (parts.empty()) return Walk::failed;
    last = parts.back();
    parts.pop_back();
    if (last == "." || last == "..") return Walk::failed;

    dir.reset(::open(!host.empty() && host[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd() < 0) return Walk::failed;
    for (const std::string& part : parts) {
        if (part == ".") continue;
        int next = ::openat(dir.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // ELOOP: the component is a symbolic link. (ENOTDIR can mean
            // one too, when the link's target is no directory.)
            const int reason = errno;
            struct stat st{};
            const bool link = errno == ELOOP ||
                              (::fstatat(dir.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode));
            errno = reason;
            return link ? Walk::through_link : Walk::failed;
        }
        dir.reset(next);
    }
    return Walk::reached;
}

}  // namespace

FileIdentity input_identity(int handle) {
    struct stat st{};
    if (handle < 0 || ::fstat(handle, &st) != 0) return {};
    return identity_of(st);
}

FileIdentity file_identity(const char* name) {
    if (name == nullptr) return {};
    struct stat st{};
    const std::string host = dos_detail::resolve_name(name);
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return {};
    return identity_of(st);
}

SourceDeletion delete_source(const char* name, const FileIdentity& expected) {
    if (name == nullptr) return SourceDeletion::failed;
    const std::string host = dos_detail::resolve_name(name);
    DirHandle dir;
    std::string last;
    switch (open_parent(host, dir, last)) {
        case Walk::through_link:
            return SourceDeletion::through_link;
        case Walk::failed:
            return nothing_there() ? SourceDeletion::gone : SourceDeletion::failed;
        case Walk::reached:
            break;
    }
    // The file as reading it saw it: a symbolic link named as the source was
    // read through, so it is compared through; unlinking it removes the link.
    struct stat st{};
    if (::fstatat(dir.fd(), last.c_str(), &st, 0) != 0)
        return nothing_there() ? SourceDeletion::gone : SourceDeletion::failed;
    if (!expected.known() || !(identity_of(st) == expected)) return SourceDeletion::changed;
    if (dos_detail::fault_hit(dos_detail::FaultOp::unlink) || ::unlinkat(dir.fd(), last.c_str(), 0) != 0)
        return nothing_there() ? SourceDeletion::gone : SourceDeletion::failed;
    dos_detail::cache_note_removed(host);
    return SourceDeletion::deleted;
}

int remove_source_directory(const char* name) {
    if (name == nullptr) return -1;
    const std::string host = dos_detail::resolve_name(name);
    DirHandle dir;
    std::string last;
    if (open_parent(host, dir, last) != Walk::reached) return -1;
    // A symbolic link in the last place is no directory: unlinkat refuses it.
    if (::unlinkat(dir.fd(), last.c_str(), AT_REMOVEDIR) != 0) return -1;
    dos_detail::cache_forget_directory(host);
    return 0;
}

}  // namespace tolva
