// Writing a whole buffer to a descriptor, and reading one whole.
#include "dos_write_all.h"

#include <unistd.h>

#include <cerrno>

#include "dos/dos.h"
#include "dos_fault_seam.h"

namespace tolva::dos_detail {

// The loop keeps p at the first unwritten byte and length at the bytes left. On failure, what
// earlier rounds wrote stays written, and a zero length succeeds without asking the fault plan.
bool write_all(int fd, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        if (fault_hit(FaultOp::write)) return false;
        const ssize_t n = ::write(fd, p, length);
        // An interrupted call moved no bytes, so p and length still hold; the retry asks the fault
        // plan again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 does not set errno, which could otherwise hold a stale value.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all_at(int fd, const void* data, std::size_t length, off_t offset) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        if (fault_hit(FaultOp::write)) return false;
        const ssize_t n = ::pwrite(fd, p, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
        // pwrite leaves the descriptor's position alone, so offset must advance with p: 4 of 10
        // bytes written at 100 leaves 6 for 104.
        offset += n;
    }
    return true;
}

bool read_all_at(int fd, void* data, std::size_t length, off_t offset) {
    char* p = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t n = ::pread(fd, p, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Clearing errno lets a caller tell end of file from a read error; bytes already read
            // stay in data.
            if (n == 0) errno = 0;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace tolva::dos_detail

namespace tolva {

bool output_write_at(int fd, const void* data, std::size_t length, std::int64_t offset) {
    return dos_detail::write_all_at(fd, data, length, static_cast<off_t>(offset));
}

}  // namespace tolva
