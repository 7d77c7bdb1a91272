// File status by DOS name: type, read-only state, size, time and mode, and setting them back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "dos/dos.h"
#include "dos_fault_seam.h"
#include "dos_identity.h"
#include "dos_resolve.h"

namespace tolva {
namespace {

bool status_of(const char* name, struct stat& st) {
    if (name == nullptr || dos_detail::fault_hit(dos_detail::FaultOp::stat)) return false;
    std::string host = dos_detail::resolve_name(name);
    if (host.empty()) {
        errno = ENOENT;
        return false;
    }
    return ::stat(host.c_str(), &st) == 0;
}

// The calendar time of a packed local date and time, by the local calendar.
std::time_t dos_to_calendar(DosDateTime t) {
    std::tm local{};
    local.tm_year = static_cast<int>(t >> 25) + 80;
    local.tm_mon = static_cast<int>((t >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((t >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((t >> 11) & 0x1F);
    local.tm_min = static_cast<int>((t >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(t & 0x1F) * 2;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

}  // namespace

DosDateTime file_info(const char* name, std::uint32_t* attributes, std::int32_t* size, FileIdentity* identity) {
    struct stat st{};
    if (!status_of(name, st)) return 0;
    if (!S_ISREG(st.st_mode)) {
        errno = 0;  // the status was read: no system call failed
        return 0;
    }
    if (attributes != nullptr)
        *attributes = (static_cast<std::uint32_t>(st.st_mode & 0xFFFF) << 16) | ((st.st_mode & S_IWUSR) ? 0u : 1u);
    // A size beyond 31 bits is reported as negative, never as a smaller size.
    if (size != nullptr) *size = st.st_size > INT32_MAX ? -1 : static_cast<std::int32_t>(st.st_size);
    if (identity != nullptr) *identity = dos_detail::identity_of(st);
    return unix_to_dos_time(st.st_mtime);
}

FileKind file_kind(const char* name) {
    struct stat st{};
    if (!status_of(name, st)) return FileKind::missing;
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    if (S_ISDIR(st.st_mode)) return FileKind::directory;
    return FileKind::other;
}

const char* special_file_kind(const char* name) {
    struct stat st{};
    if (!status_of(name, st) || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "named pipe";
    if (S_ISCHR(st.st_mode)) return "character device";
    if (S_ISBLK(st.st_mode)) return "block device";
    if (S_ISSOCK(st.st_mode)) return "socket";
    return "special file";
}

int set_file_time(const char* name, DosDateTime t) {
    if (name == nullptr) return -1;
    std::string host = dos_detail::resolve_name(name);
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    (void)set_descriptor_time(fd, t);  // as on DOS, only the open and the close decide the result
    return ::close(fd) == 0 ? 0 : -1;
}

int set_descriptor_time(int fd, DosDateTime t) {
    timespec times[2];
    times[0].tv_sec = dos_to_calendar(t);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(fd, times);
}

unsigned file_mode(const char* name) {
    struct stat st{};
    if (!status_of(name, st)) return 0;
    return static_cast<unsigned>(st.st_mode) & 0xFFFFu;
}

int set_file_mode(const char* name, unsigned mode) {
    // 0 is what file_mode gives when it could not read the status: applying it
    // would take every permission away from the file.
    if (name == nullptr || mode == 0) return -1;
    std::string host = dos_detail::resolve_name(name);
    return ::chmod(host.c_str(), static_cast<mode_t>(mode & 07777u)) == 0 ? 0 : -1;
}

int truncate_file(const char* name, std::int64_t length) {
    if (name == nullptr || length < 0) return -1;
    std::string host = dos_detail::resolve_name(name);
    return ::truncate(host.c_str(), static_cast<off_t>(length)) == 0 ? 0 : -1;
}

}  // namespace tolva
