// Buffered streams, byte copying and unbuffered input files over the host's stdio and POSIX calls.
//
// Every read, write, flush and close of the product passes through one
// function here, which is also where the fault plan can make a call fail.
// A stream that had a fault injected keeps reporting an error until it is
// rewound, as a real stdio error indicator would.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/temp_file.h"
#include "dos_fault_seam.h"
#include "dos_resolve.h"
#include "dos_write_all.h"

namespace tolva {
namespace {

using dos_detail::FaultOp;
using dos_detail::fault_hit;

// The tables below are plain arrays kept per thread: a thread-local object
// with a destructor makes the C library allocate at the thread's first use
// of it, and end the process when that allocation fails. A stream is opened,
// used and closed by one thread.

// Streams whose injected error is still pending (only the fault seam's);
// one that does not fit reports its error once, as the call that failed.
struct StreamState {
    Stream* faulted[32];
    int count;
};
thread_local StreamState state;

void mark_faulted(Stream* s) {
    for (int i = 0; i < state.count; ++i)
        if (state.faulted[i] == s) return;
    if (state.count < static_cast<int>(std::size(state.faulted))) state.faulted[state.count++] = s;
}

void unmark_faulted(Stream* s) {
    for (int i = 0; i < state.count; ++i)
        if (state.faulted[i] == s) state.faulted[i--] = state.faulted[--state.count];
}

bool is_faulted(Stream* s) {
    for (int i = 0; i < state.count; ++i)
        if (state.faulted[i] == s) return true;
    return false;
}

// Positions of the open streams, kept here so that asking for the position
// costs no system call (stdio asks the kernel on every ftello of a stream
// being written). Every read, write, seek and rewind of the layer keeps it up
// to date; a short transfer of multi-byte items makes it unknown again. A
// stream that does not fit has its position asked of the system.
struct KnownPosition {
    Stream* stream;
    std::int64_t position;
    bool valid;
};
struct KnownPositions {
    KnownPosition items[64];
    int count;
};
thread_local KnownPositions known;

KnownPosition* known_of(Stream* s) {
    for (int i = 0; i < known.count; ++i)
        if (known.items[i].stream == s) return &known.items[i];
    return nullptr;
}

void forget_position(Stream* s) {
    for (int i = 0; i < known.count; ++i)
        if (known.items[i].stream == s) known.items[i--] = known.items[--known.count];
}

// Starts keeping the position of a stream just opened.
Stream* remember(Stream* s, std::int64_t position, bool valid) {
    forget_position(s);
    if (known.count < static_cast<int>(std::size(known.items))) known.items[known.count++] = {s, position, valid};
    return s;
}

void advance_position(Stream* s, std::size_t size, std::size_t asked, std::size_t done) {
    KnownPosition* k = known_of(s);
    if (k == nullptr || !k->valid) return;
    if (done < asked && size != 1)
        k->valid = false;
    else
        k->position += static_cast<std::int64_t>(done * size);
}

bool is_directory(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool creates_file(const char* mode) { return std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr; }

}  // namespace

Stream* stream_open(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    std::string host = dos_detail::resolve_name(name);
    bool creating = creates_file(mode);
    if (creating && fault_hit(FaultOp::create)) return nullptr;
    Stream* s = std::fopen(host.c_str(), mode);
    if (s == nullptr) return nullptr;
    if (is_directory(fileno(s))) {
        // As on DOS, a directory is not a file that can be opened.
        std::fclose(s);
        errno = EISDIR;
        return nullptr;
    }
    s = remember(s, 0, std::strchr(mode, 'a') == nullptr);
    if (creating) {
        try {
            dos_detail::cache_note_created(host);
        } catch (const std::bad_alloc&) {
            dos_detail::cache_clear();  // names are then read from the disk again
        }
    }
    return s;
}

Stream* stream_reading(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    Stream* s = ::lseek(copy, 0, SEEK_SET) == 0 ? ::fdopen(copy, "rb") : nullptr;
    if (s == nullptr) {
        int saved = errno;
        ::close(copy);
        errno = saved;
        return nullptr;
    }
    return remember(s, 0, true);
}

Stream* stream_over(const TempFile& file) {
    if (!file.is_open()) return nullptr;
    int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    Stream* s = ::fdopen(fd, "r+b");
    if (s == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    return remember(s, static_cast<std::int64_t>(at), at >= 0);
}

Stream* stream_open_memory(char** data, std::size_t* size) {
    Stream* s = ::open_memstream(data, size);
    if (s == nullptr) return nullptr;
    return remember(s, 0, true);
}

MemoryStream::MemoryStream() : stream_(stream_open_memory(&data_, &size_)) {}

MemoryStream::~MemoryStream() {
    if (stream_ != nullptr) stream_discard(stream_);
    std::free(data_);
}

bool MemoryStream::close() {
    Stream* s = stream_;
    stream_ = nullptr;
    return stream_close(s) == 0;
}

int stream_close(Stream* s) {
    if (s == nullptr) return EOF;
    unmark_faulted(s);
    forget_position(s);
    bool fail = fault_hit(FaultOp::close);
    int saved = errno;
    int rc = std::fclose(s);
    if (fail) {
        errno = saved;
        return EOF;
    }
    return rc;
}

void stream_discard(Stream* s) {
    if (stream_close(s) != 0) return;  // the data is not wanted: nothing to report
}

std::size_t stream_read(void* data, std::size_t size, std::size_t count, Stream* s) {
    if (fault_hit(FaultOp::read)) {
        mark_faulted(s);
        return 0;
    }
    std::size_t done = std::fread(data, size, count, s);
    advance_position(s, size, count, done);
    return done;
}

std::size_t stream_write(const void* data, std::size_t size, std::size_t count, Stream* s) {
    if (fault_hit(FaultOp::write)) {
        mark_faulted(s);
        return 0;
    }
    std::size_t done;
    if (size * count >= dos_detail::kGarbleMinimum && fault_hit(FaultOp::garble)) {
        std::vector<unsigned char> changed(static_cast<const unsigned char*>(data),
                                           static_cast<const unsigned char*>(data) + size * count);
        changed[changed.size() / 2] ^= 0x20;
        done = std::fwrite(changed.data(), size, count, s);
    } else {
        done = std::fwrite(data, size, count, s);
    }
    advance_position(s, size, count, done);
    return done;
}

int stream_flush(Stream* s) {
    if (fault_hit(FaultOp::flush)) {
        mark_faulted(s);
        return EOF;
    }
    return std::fflush(s);
}

int stream_sync(Stream* s) {
    if (stream_flush(s) != 0) return -1;
    if (fault_hit(FaultOp::sync)) return -1;
    // File systems that cannot sync (EINVAL) hold nothing more to flush.
    return ::fsync(fileno(s)) == 0 || errno == EINVAL ? 0 : -1;
}

int stream_truncate(Stream* s, std::int64_t length) {
    if (length < 0 || stream_flush(s) != 0) return -1;
    return ::ftruncate(fileno(s), static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int stream_cut_back(Stream* s, std::int64_t length) {
    if (length < 0) return -1;
    unmark_faulted(s);
    std::clearerr(s);
    forget_position(s);
    if (::fseeko(s, static_cast<off_t>(length), SEEK_SET) != 0) return -1;
    if (::ftruncate(fileno(s), static_cast<off_t>(length)) != 0) return -1;
    (void)remember(s, length, true);
    return 0;
}

int stream_seek(Stream* s, std::int64_t offset, int whence) {
    int rc = fault_hit(FaultOp::seek) ? -1 : ::fseeko(s, static_cast<off_t>(offset), whence);
    // A file can be positioned anywhere: a seek that fails for another
    // reason than a position out of range (EINVAL) is an error of the stream
    // (the disk, the descriptor), never the end of the file.
    if (rc != 0 && errno != EINVAL) mark_faulted(s);
    if (KnownPosition* k = known_of(s)) {
        if (rc != 0 || whence == SEEK_END)
            k->valid = false;
        else if (whence == SEEK_SET)
            *k = {s, offset, true};
        else if (k->valid)
            k->position += offset;
    }
    return rc;
}

std::int64_t stream_tell(Stream* s) {
    if (KnownPosition* k = known_of(s); k && k->valid && !std::ferror(s)) return k->position;
    off_t pos = fault_hit(FaultOp::seek) ? -1 : ::ftello(s);
    if (pos < 0) {
        mark_faulted(s);
        return -1;
    }
    if (KnownPosition* k = known_of(s)) *k = {s, pos, true};
    return static_cast<std::int64_t>(pos);
}

bool stream_error(Stream* s) {
    if (std::ferror(s)) return true;
    return is_faulted(s);
}

void stream_rewind(Stream* s) {
    unmark_faulted(s);
    std::rewind(s);
    if (KnownPosition* k = known_of(s)) *k = {s, 0, true};
}

int stream_setbuf(Stream* s, char* buffer, std::size_t size) { return std::setvbuf(s, buffer, _IOFBF, size); }

ErrorCode copy_bytes(Stream* in, Stream* out, std::uint32_t count) {
    constexpr std::size_t block = 4096;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[block]);
    if (!buffer) return ZE_OUT_OF_MEMORY;
    bool to_end = count == 0xFFFFFFFFu;
    std::uint32_t copied = 0;
    while (to_end || copied < count) {
        std::size_t want = block;
        if (!to_end && count - copied < block) want = count - copied;
        std::size_t got = stream_read(buffer.get(), 1, want, in);
        if (got == 0) {
            if (stream_error(in)) return ZE_READ_FAILURE;
            break;  // the end of the input comes before the count: not an error
        }
        if (stream_write(buffer.get(), 1, got, out) != got) return ZE_TEMP_FILE;
        copied += static_cast<std::uint32_t>(got);
    }
    return ZE_OK;
}

namespace {

// Ranges below this go through the output stream's buffer: a flush and a
// seek of their own would cost more than the copy.
constexpr std::uint64_t kBufferedRange = 64 * 1024;
// One step of a large copy: the fault plan and an interrupt are met between
// steps, and the fallback's buffer is this large.
constexpr std::size_t kCopyStep = 1 << 20;

// Reads up to `length` bytes at `offset`; the count, or -1 with errno.
ssize_t read_at(int fd, char* data, std::size_t length, off_t offset) {
    for (;;) {
        ssize_t n = ::pread(fd, data, length, offset);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// A short range: read at its place, written through out's buffer. `in` is
// the stream over in_fd, when there is one (a failure made by the fault seam
// marks it).
ErrorCode copy_range_buffered(int in_fd, Stream* in, std::int64_t from, Stream* out, std::uint64_t count,
                              std::uint64_t* copied) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[count]);
    if (!buffer) return ZE_OUT_OF_MEMORY;
    while (*copied < count) {
        if (fault_hit(FaultOp::read)) {
            if (in) mark_faulted(in);
            return ZE_READ_FAILURE;
        }
        ssize_t n = read_at(in_fd, buffer.get(), count - *copied, static_cast<off_t>(from) + static_cast<off_t>(*copied));
        if (n < 0) return ZE_READ_FAILURE;
        if (n == 0) return ZE_UNEXPECTED_EOF;
        const auto got = static_cast<std::size_t>(n);
        if (stream_write(buffer.get(), 1, got, out) != got) return ZE_TEMP_FILE;
        *copied += got;
    }
    return ZE_OK;
}

ErrorCode copy_range_from(int in_fd, Stream* in, std::int64_t from, Stream* out, std::uint64_t count,
                          std::uint64_t* copied) {
    *copied = 0;
    if (count == 0) return ZE_OK;
    if (count < kBufferedRange) return copy_range_buffered(in_fd, in, from, out, count, copied);
    const std::int64_t at = stream_tell(out);
    if (at < 0 || stream_flush(out) != 0) return ZE_TEMP_FILE;
    const int out_fd = fileno(out);
    off_t src = static_cast<off_t>(from);
    off_t dst = static_cast<off_t>(at);
    // In the kernel while the file systems allow it; reads and writes once
    // it fails for any reason (across file systems, a file system without
    // it, a short copy), so that a real failure is told as a read or a write.
    bool in_kernel = true;
    std::unique_ptr<char[]> buffer;
    ErrorCode rc = ZE_OK;
    while (*copied < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - *copied, kCopyStep));
        if (fault_hit(FaultOp::read)) {
            if (in) mark_faulted(in);
            rc = ZE_READ_FAILURE;
            break;
        }
        if (fault_hit(FaultOp::write)) {
            mark_faulted(out);
            rc = ZE_TEMP_FILE;
            break;
        }
        if (in_kernel) {
            ssize_t n;
            do n = ::copy_file_range(in_fd, &src, out_fd, &dst, want, 0);
            while (n < 0 && errno == EINTR);
            if (n > 0) *copied += static_cast<std::uint64_t>(n);
            // The copy goes to an archive that is flushed to disk before it
            // replaces the old one: its writing starts now, beside the copy.
            if (n > 0) (void)::sync_file_range(out_fd, dst - n, n, SYNC_FILE_RANGE_WRITE);
            if (n == static_cast<ssize_t>(want)) continue;
            in_kernel = false;
            continue;
        }
        if (!buffer) buffer.reset(new (std::nothrow) char[kCopyStep]);
        if (!buffer) {
            rc = ZE_OUT_OF_MEMORY;
            break;
        }
        ssize_t n = read_at(in_fd, buffer.get(), want, src);
        if (n <= 0) {
            rc = n < 0 ? ZE_READ_FAILURE : ZE_UNEXPECTED_EOF;
            break;
        }
        if (!dos_detail::write_all_at(out_fd, buffer.get(), static_cast<std::size_t>(n), dst)) {
            rc = ZE_TEMP_FILE;
            break;
        }
        src += n;
        dst += n;
        *copied += static_cast<std::uint64_t>(n);
    }
    // The stream goes on behind the bytes that arrived; the errno of a
    // failure is kept for the error line.
    const int saved = errno;
    const bool placed = stream_seek(out, at + static_cast<std::int64_t>(*copied), SEEK_SET) == 0;
    if (!placed && rc == ZE_OK) rc = ZE_TEMP_FILE;  // with the seek's errno
    else errno = saved;
    return rc;
}

}  // namespace

ErrorCode copy_range(Stream* in, std::int64_t from, Stream* out, std::uint64_t count, std::uint64_t* copied) {
    return copy_range_from(fileno(in), in, from, out, count, copied);
}

ErrorCode copy_handle_range(int handle, std::int64_t from, Stream* out, std::uint64_t count, std::uint64_t* copied) {
    return copy_range_from(handle, nullptr, from, out, count, copied);
}

namespace {

// Opens without blocking, since a named pipe or a device may have taken the
// name since it was examined, and only then looks at what was opened: a
// regular file (and, given `examined`, the very one examined) is read with
// blocking reads from then on.
int open_regular(const char* name, const FileIdentity* examined) {
    if (name == nullptr) return -1;
    if (fault_hit(FaultOp::open)) return -1;
    std::string host = dos_detail::resolve_name(name);
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st{};
    int refused = 0;
    if (::fstat(fd, &st) != 0) {
        refused = errno;
    } else if (S_ISDIR(st.st_mode)) {
        refused = EISDIR;
    } else if (!S_ISREG(st.st_mode) ||
               (examined != nullptr && (static_cast<std::uint64_t>(st.st_dev) != examined->device ||
                                        static_cast<std::uint64_t>(st.st_ino) != examined->inode))) {
        refused = -1;
    } else if (::fcntl(fd, F_SETFL, 0) != 0) {
        // O_NONBLOCK was the one status flag the open set that F_SETFL changes.
        refused = errno;
    }
    if (refused == 0) return fd;
    ::close(fd);
    // Not the file examined: no system call failed, as when the examination
    // itself finds no regular file.
    errno = refused < 0 ? 0 : refused;
    return -1;
}

// Changes the middle byte of the file open as `handle` in place, through a
// descriptor of its own for writing: the fault plan's stand-in for another
// process that writes to the file between two reads of it.
void rewrite_middle_byte(int handle) {
    struct stat st{};
    const std::string path = "/proc/self/fd/" + std::to_string(handle);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && ::fstat(handle, &st) == 0 && st.st_size > 0) {
        const off_t middle = st.st_size / 2;
        unsigned char byte = 0;
        if (::pread(handle, &byte, 1, middle) == 1) {
            byte ^= 0x20;
            (void)!::pwrite(fd, &byte, 1, middle);
        }
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace

int input_open(const char* name) { return open_regular(name, nullptr); }

int input_open(const char* name, const FileIdentity& examined) { return open_regular(name, &examined); }

long input_read(int handle, void* data, std::size_t length) {
    if (fault_hit(FaultOp::read)) return -1;
    for (;;) {
        ssize_t n = ::read(handle, data, length);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

long input_read_at(int handle, void* data, std::size_t length, std::int64_t offset) {
    if (fault_hit(FaultOp::read)) return -1;
    for (;;) {
        ssize_t n = ::pread(handle, data, length, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

std::int64_t input_modified(int handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int input_rewind(int handle) {
    if (fault_hit(FaultOp::seek)) return -1;
    const int saved = errno;
    if (fault_hit(FaultOp::rewrite)) {
        rewrite_middle_byte(handle);
        errno = saved;
    }
    return ::lseek(handle, 0, SEEK_SET) == 0 ? 0 : -1;
}

void input_close(int handle) {
    // The fault seam still counts the call, so that a fault plan numbers the
    // calls after it as before; a planned failure leaves only its errno.
    const bool planned_failure = fault_hit(FaultOp::close);
    const int saved = errno;
    ::close(handle);
    if (planned_failure) errno = saved;
}

}  // namespace tolva
