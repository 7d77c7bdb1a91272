// Temporary names, replacing the archive, and deleting files and directories.
//
// temp_name claims a name by creating it exclusively, so no other process
// can hold it between the test and the open, and a name that exists (as a
// file, or as a planted symbolic link) is never written through. The claim
// and its registration for removal happen with SIGINT and SIGTERM blocked, so
// an interrupt cannot leave a claimed name unregistered.
//
// replace_file never removes the old archive first: it makes the new file
// durable and renames it over the archive in one step, so a crash leaves
// either archive whole. A new archive replaces nothing, so it waits for the
// disk only when the caller asks (a run that then deletes its sources). Only
// across devices does it fall back to copying.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "dos_cleanup_host.h"
#include "dos_fault_seam.h"
#include "dos_interrupt_guard.h"
#include "dos_resolve.h"

namespace tolva {
namespace {

using dos_detail::FaultOp;
using dos_detail::fault_hit;
using dos_detail::InterruptGuard;

enum class Claim { claimed, taken, failed };

// Creates the file exclusively and registers it, with interrupts held off.
Claim claim_name(const std::string& host) {
    InterruptGuard guard;
    if (fault_hit(FaultOp::create)) return Claim::failed;
    int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Claim::taken : Claim::failed;
    ::close(fd);
    if (!dos_detail::cleanup_register_host(host)) {
        // Without a registration an interrupt would leave the file behind.
        ::unlink(host.c_str());
        return Claim::failed;
    }
    dos_detail::cache_note_created(host);
    return Claim::claimed;
}

// The parent directory of a host path, for flushing the rename to disk.
std::string parent_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes a file or directory to stable storage; file systems that cannot
// (EINVAL) count as done.
bool sync_path(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = !fault_hit(FaultOp::sync) && (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP);
    ::close(fd);
    return ok;
}

int rename_host(const std::string& from, const std::string& to) {
    if (fault_hit(FaultOp::rename)) return -1;
    return ::rename(from.c_str(), to.c_str());
}

// Copies the temporary file into the archive, for a rename across devices.
ErrorCode copy_into_archive(const char* archive_name, const char* temp) {
    Stream* in = stream_open(temp, "rb");
    if (in == nullptr) return ZE_TEMP_FILE;
    Stream* out = stream_open(archive_name, "w+b");
    if (out == nullptr) {
        (void)stream_close(in);
        return ZE_CREATE_FAILURE;
    }
    ErrorCode copied = copy_bytes(in, out, 0xFFFFFFFFu);
    bool synced = copied == ZE_OK && stream_sync(out) == 0;
    bool closed = stream_close(out) == 0;
    (void)stream_close(in);
    if (copied == ZE_OK && (!synced || !closed)) copied = ZE_WRITE_FAILURE;
    if (copied == ZE_TEMP_FILE) copied = ZE_WRITE_FAILURE;
    if (copied != ZE_OK) {
        (void)delete_file(archive_name);
        return copied;
    }
    (void)delete_file(temp);
    return ZE_OK;
}

}  // namespace

std::string temp_name(char letter) {
    std::string prefix;
    const auto& dir = settings().temp_dir;
    if (dir) {
        prefix = *dir;
        // Only '/' counts as a separator here: "c:" becomes "c:/", the root.
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
    }
    prefix += '_';
    prefix += letter;

    std::string name = prefix + "AA.AAA";
    char* tail = name.data() + prefix.size();  // the six varying letters: tail[0..1], tail[3..5]
    const int positions[5] = {0, 1, 3, 4, 5};
    for (;;) {
        switch (claim_name(dos_detail::resolve_name(name.c_str()))) {
            case Claim::claimed:
                return name;
            case Claim::failed:
                return "";
            case Claim::taken:
                break;
        }
        // Next name, the last letter varying fastest.
        int i = 4;
        while (i >= 0 && tail[positions[i]] == 'Z') tail[positions[i--]] = 'A';
        if (i < 0) return "";
        ++tail[positions[i]];
    }
}

ErrorCode replace_file(const char* archive_name, const char* temp, bool durable) {
    if (archive_name == nullptr || temp == nullptr) return ZE_CREATE_FAILURE;
    std::string temp_host = dos_detail::resolve_name(temp);
    std::string archive_host = dos_detail::resolve_name(archive_name);
    struct stat st{};
    if (::lstat(archive_host.c_str(), &st) == 0) durable = true;  // an old archive is replaced
    if (durable && !sync_path(temp_host, O_RDONLY)) return errno == ENOENT ? ZE_TEMP_FILE : ZE_WRITE_FAILURE;

    if (rename_host(temp_host, archive_host) != 0) {
        if (errno == ENOENT && ::lstat(temp_host.c_str(), &st) != 0) return ZE_TEMP_FILE;
        if (errno != EXDEV) return ZE_CREATE_FAILURE;
        ErrorCode copied = copy_into_archive(archive_name, temp);
        if (copied == ZE_OK) {
            dos_detail::cleanup_forget_host(temp_host);
            if (durable) (void)sync_path(parent_of(archive_host), O_RDONLY | O_DIRECTORY);
        }
        return copied;
    }
    dos_detail::cache_note_removed(temp_host);
    dos_detail::cache_note_created(archive_host);
    dos_detail::cleanup_forget_host(temp_host);
    if (durable) (void)sync_path(parent_of(archive_host), O_RDONLY | O_DIRECTORY);
    return ZE_OK;
}

int delete_file(const char* name) {
    if (name == nullptr) return -1;
    std::string host = dos_detail::resolve_name(name);
    if (::unlink(host.c_str()) != 0) {
        if (errno == ENOENT) dos_detail::cleanup_forget_host(host);
        return -1;
    }
    dos_detail::cache_note_removed(host);
    dos_detail::cleanup_forget_host(host);
    return 0;
}

int remove_directory(const char* name) {
    if (name == nullptr) return -1;
    std::string host = dos_detail::resolve_name(name);
    if (::rmdir(host.c_str()) != 0) return -1;
    dos_detail::cache_forget_directory(host);
    return 0;
}

}  // namespace tolva
