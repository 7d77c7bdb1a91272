// The DOS file services on Linux: packed dates, file status, deleting files,
// streams, directory scans and the cleanup after interrupts.
//
// Every name handed to this layer is a DOS name: case-insensitive, '/' or '\'
// separated, optionally with a drive prefix "X:", its characters in code page
// 437 (host names are UTF-8; see base/codepage.h). The layer resolves it to a
// host path component by component (exact name first, else the first
// case-insensitive match in byte order) before any system call. A leading
// "X:/" or "X:\" names the root; "X:" followed by anything else is relative.
//
// Results. The operations that wrap one system call answer as that call
// does: 0 when done, -1 (EOF for the streams) when not, errno telling why;
// handles, byte counts and positions are negative on failure. The layer
// never turns such a failure into an ErrorCode: the same failed seek is a
// read failure on the old archive and a temporary-file failure on the new
// one, which only the caller knows. Operations with outcomes of their own
// return them as an ErrorCode (copy_bytes), a bool or an enumeration
// (FileKind, SourceDeletion); the ones that cannot fail return nothing.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/error_code.h"

namespace tolva {

// ---- Packed DOS date and time ------------------------------------------------

// A local date (high half) and time (low half) as DOS packs them, compared as
// an unsigned number; 0 means that there is no such file.
using DosDateTime = std::uint32_t;

// Packs a local date and time; years before 1980 give 0x00210000. Not range-checked.
DosDateTime make_dos_time(int year, int month, int day, int hour, int minute, int second);

// Adds one second with carry through minute, hour, day, month and year.
void round_up_seconds(std::tm& t);

// The local time of a calendar time, odd seconds rounded up.
DosDateTime unix_to_dos_time(std::time_t t);

// ---- File status -------------------------------------------------------------

struct FileIdentity;

// The modification time of a regular file, or 0 when the name is missing or
// not a regular file (then no place is written). *attributes gets the DOS
// attribute byte in its low byte (1 for a read-only file, else 0) and the
// host's mode (type and permission bits) in its high 16 bits, as a Unix host
// records them in an entry; *size the size, or a negative number when the
// size does not fit in 31 bits; *identity, when given, which file it was,
// for input_open to check that it opens that one.
DosDateTime file_info(const char* name, std::uint32_t* attributes, std::int32_t* size,
                      FileIdentity* identity = nullptr);

enum class FileKind { missing, regular, directory, other };

// What the name is, following symbolic links.
FileKind file_kind(const char* name);

// For a name that exists but is neither a regular file nor a directory, what
// it is ("named pipe", "character device", "block device", "socket" or
// "special file"); null otherwise.
const char* special_file_kind(const char* name);

// Sets the modification time; 0, or -1 when the file cannot be opened.
int set_file_time(const char* name, DosDateTime t);
// Sets the access and modification time of the open file `fd`; 0 or -1.
int set_descriptor_time(int fd, DosDateTime t);

// The status mode word (type bits 0xF000, write bit 0x0080), or 0.
unsigned file_mode(const char* name);

// Gives the file back the permission bits of a mode word read by file_mode.
int set_file_mode(const char* name, unsigned mode);

// ---- Deleting files and directories ---------------------------------------------
//
// Temporary files and the replacement of the archive are in dos/temp_file.h.

// 0, or -1 on failure. delete_file also forgets a registered temporary name.
int delete_file(const char* name);
int remove_directory(const char* name);

// ---- Deleting moved files (-m) -----------------------------------------------

// Which file a name stood for when it was read: what -m checks before it
// deletes the source. Unknown (size -1) when it could not be taken.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;

    bool known() const { return size >= 0; }
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open input file (a handle of input_open).
FileIdentity input_identity(int handle);
// The identity of a file by name, following symbolic links as reading does.
FileIdentity file_identity(const char* name);

enum class SourceDeletion {
    deleted,
    gone,          // nothing is at the name any more
    changed,       // kept: not the file that was read (or no identity was taken)
    through_link,  // kept: a directory on the way is a symbolic link
    failed,        // kept: the system refused (errno tells why)
};

// Deletes a moved file, reaching its directory from the current directory
// (or the root) without following a symbolic link in any component, and
// only when the file is still `expected`.
SourceDeletion delete_source(const char* name, const FileIdentity& expected);
// Removes an emptied directory reached the same way; 0, or -1 on failure.
int remove_source_directory(const char* name);

// ---- Streams -----------------------------------------------------------------
//
// A stream belongs to the thread that opened it; streams of different threads
// may be used at the same time.

using Stream = std::FILE;

// Opens a DOS name with a stdio mode ("rb", "r+b", "w+b"); null on failure.
Stream* stream_open(const char* name, const char* mode);
// A read-only stream over a duplicate of the open descriptor `fd`, from the
// file's first byte (the duplicate shares the file's offset with `fd`).
// Null, errno set, on failure.
Stream* stream_reading(int fd);
// A stream that writes into memory: after stream_close, *data (free it with
// std::free) holds the *size bytes written. Null on failure.
Stream* stream_open_memory(char** data, std::size_t* size);

// A stream that writes into memory together with the bytes it gathers, both
// released however its user ends, an exception included. stream() is null
// when it could not be opened.
class MemoryStream {
public:
    MemoryStream();
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    Stream* stream() const { return stream_; }
    // Closes the stream; false when its bytes may not all have arrived.
    // data() and size() hold them afterwards.
    bool close();
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Hands the bytes over to the caller (free them with std::free).
    char* release() {
        char* data = data_;
        data_ = nullptr;
        return data;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    Stream* stream_ = nullptr;
};
// Closes the stream, writing out what it buffers; 0, or EOF when the data
// may not all have reached the file.
int stream_close(Stream* s);
// Closes a stream whose last writes no longer matter: an input read to its
// end, or an output abandoned on the way to the error exit.
void stream_discard(Stream* s);
// Read and write count items of size bytes as fread and fwrite do: the
// number of whole items done; fewer on an error (stream_error tells) or, for
// reading, at the end of the file.
std::size_t stream_read(void* data, std::size_t size, std::size_t count, Stream* s);
std::size_t stream_write(const void* data, std::size_t size, std::size_t count, Stream* s);
// Hands the buffered bytes to the system; 0, or EOF on failure.
int stream_flush(Stream* s);
// Flushes the stream and its file to stable storage (fsync); 0 or -1.
int stream_sync(Stream* s);
// Flushes the stream and cuts its file to `length` bytes; 0 or -1.
int stream_truncate(Stream* s, std::int64_t length);
// Takes back what was written from `length` on, after a failed write: the
// error is cleared, what is still buffered is written out, the file is cut
// to `length` bytes and the stream stands there. 0, or -1 when the buffered
// bytes cannot be written yet or the file cannot be cut.
int stream_cut_back(Stream* s, std::int64_t length);
// Moves the position as fseek does (SEEK_SET, SEEK_CUR, SEEK_END), with
// 64-bit offsets; 0 or -1.
int stream_seek(Stream* s, std::int64_t offset, int whence);
// The position; kept by the layer for its streams, so asking costs no
// system call. -1 on failure.
std::int64_t stream_tell(Stream* s);
// True when a read or write of the stream has failed since it was opened or
// last rewound.
bool stream_error(Stream* s);
// Back to the first byte, the error indicator cleared.
void stream_rewind(Stream* s);
// Gives the stream a caller-owned buffer of `size` bytes, which must outlive
// the stream; only before the first read or write. 0, or nonzero on failure.
int stream_setbuf(Stream* s, char* buffer, std::size_t size);

// Copies count bytes (0xFFFFFFFF: to the end) through a 4096-byte buffer.
// 0, ZE_OUT_OF_MEMORY, ZE_READ_FAILURE or ZE_TEMP_FILE. An early end of the
// input is not an error.
[[nodiscard]] ErrorCode copy_bytes(Stream* in, Stream* out, std::uint32_t count);

// Copies count bytes of in's file, from its byte `from` on, to the current
// position of out: a large range in the kernel where the file systems allow
// it, else in large blocks; in's stream position is neither used nor moved.
// 0, ZE_OUT_OF_MEMORY, ZE_READ_FAILURE, ZE_TEMP_FILE (out could not be
// written), or ZE_UNEXPECTED_EOF when in's file ends first. *copied tells how
// many bytes arrived, also on a failure.
[[nodiscard]] ErrorCode copy_range(Stream* in, std::int64_t from, Stream* out, std::uint64_t count,
                                   std::uint64_t* copied);
// copy_range from a file open at `handle` (a descriptor the caller owns,
// such as a temporary file's), with the same results.
[[nodiscard]] ErrorCode copy_handle_range(int handle, std::int64_t from, Stream* out, std::uint64_t count,
                                          std::uint64_t* copied);

// Unbuffered input files for the compressor: open read-only, read, rewind,
// close. A handle belongs to the caller, who closes it.
//
// Only a regular file is opened: the open does not block (a named pipe or a
// device that took the name since it was examined cannot hang it), and what
// it opened is checked before it is read. -1 on failure; a directory is
// refused with EISDIR, anything else that is no regular file with errno 0
// (no system call failed, as when file_info finds no regular file).
int input_open(const char* name);
// The same, and refused (errno 0) unless it is the file that file_info
// examined: the same device and inode.
int input_open(const char* name, const FileIdentity& examined);
// Up to length bytes, retried after interrupts; 0 at the end, -1 on error.
long input_read(int handle, void* data, std::size_t length);
// Back to the first byte; 0 or -1.
int input_rewind(int handle);
// Reads from a given offset without moving the file position; -1 on error.
long input_read_at(int handle, void* data, std::size_t length, std::int64_t offset);
// When the open file was last written to, in nanoseconds since the epoch,
// as its descriptor tells; -1 when it cannot be read.
std::int64_t input_modified(int handle);
// Closes an input file; reading is over, so nothing is lost if that fails.
void input_close(int handle);
// Writes all `length` bytes at `offset` of a file the run created (by the
// descriptor of a temporary file), leaving its position alone; several
// threads may write apart at once. False, errno set, when they cannot all
// be written.
bool output_write_at(int fd, const void* data, std::size_t length, std::int64_t offset);

// ---- Processors ---------------------------------------------------------------

// The number of CPUs this process may run on (at least 1).
unsigned usable_cpus();

// How many descriptors the process may have open at once (its soft limit),
// at most `most`.
unsigned open_file_limit(unsigned most);
// Lets the threads started from now on share at most `most` heaps (at least
// 1), so that memory one thread frees serves the others; one heap under a
// limit on the address space. A no-op where the allocator has no such
// setting. Call before starting them.
void limit_allocator_pools(unsigned most);

// ---- Directory scans ---------------------------------------------------------

// The entries of a directory (hidden ones included, "." and ".." first when
// present) as DOS names: in code page 437, upper-cased (ASCII letters only),
// in byte order of those names. Symbolic links to directories are left out,
// so recursion never follows them. An entry whose host name has no code page
// 437 form (a character the code page lacks, or bytes that are not UTF-8) is
// left out too; its host name goes to *unconvertible, when given, in byte
// order. False (errno set) when the directory cannot be opened or a read of
// its entries fails.
bool list_directory(const char* name, std::vector<std::string>& entries,
                    std::vector<std::string>* unconvertible = nullptr);

// What an entry of a listing is, as file_kind would tell by its full name;
// `error` is the errno of a failed status call (0 otherwise). Not examined:
// the caller asks file_kind itself.
struct EntryStatus {
    bool examined = false;
    FileKind kind = FileKind::missing;
    int error = 0;
};

// list_directory, and the status of each entry (status[i] for entries[i]),
// taken by the entry's host path (hosts[i]). An entry whose DOS name could
// stand for another spelling on disk (two names that differ only in case) is
// left unexamined. With `host` (the host path that `name` resolves to, as
// hosts[i] gave it for a directory listed before) the name is not resolved
// again, so that listings on several threads do not wait for one another.
// Safe on any thread.
bool list_directory_examined(const char* name, const std::string* host, std::vector<std::string>& entries,
                             std::vector<std::string>* unconvertible, std::vector<EntryStatus>& status,
                             std::vector<std::string>& hosts);

// False while a fault plan of the tests numbers the listings and status
// calls as the run's own thread makes them: then no other thread may list.
// A plan that fails only thread starts numbers none of them.
bool listing_ahead_allowed();

// ---- Signals that end the run ------------------------------------------------

// Adds to `set` the signals that end the run as an interrupt does: every
// signal that ends the process by default and can be caught, except those
// that report a fault of the program itself (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP, SIGSYS, SIGABRT), whose run state cannot be trusted, and
// SIGPIPE and SIGXFSZ, which the run ignores so that the write they stand
// for fails (EPIPE, EFBIG) and is handled as a failed write. That is SIGHUP,
// SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals.
void add_interrupt_signals(sigset_t& set);

// ---- Holding off interrupts ---------------------------------------------------

// Blocks the interrupt signals (add_interrupt_signals) on the calling thread
// for the life of the object and then restores the thread's mask. Threads
// started meanwhile inherit the blocked mask, so the handler runs on the
// run's own thread; a file and its registration for removal come into being
// together under it.
class InterruptBlock {
public:
    InterruptBlock() {
        sigset_t block;
        sigemptyset(&block);
        add_interrupt_signals(block);
        pthread_sigmask(SIG_BLOCK, &block, &saved_);
    }
    ~InterruptBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    InterruptBlock(const InterruptBlock&) = delete;
    InterruptBlock& operator=(const InterruptBlock&) = delete;

private:
    sigset_t saved_;
};

// ---- Cleanup after interrupts and errors -------------------------------------
//
// The interrupt handler cannot use the heap or stdio. The layer keeps, in
// static storage, the names of the files it created for the run and the data
// needed to restore an archive that is being grown in place; the handler calls
// cleanup_on_signal(), which uses async-signal-safe calls only.

// Registers a path to delete on an interrupt; returns false when the table is full.
bool cleanup_register(const char* name);

// How many files the cleanup table holds at once: temporary files beyond it
// cannot be created.
int cleanup_capacity();
// Forgets a registered path (it was deleted, renamed away, or is to be kept).
void cleanup_forget(const char* name);
// Whether any file is registered now, and whether the file with this device
// and inode is one of them: one of the run's own files.
bool cleanup_has_files();
bool cleanup_holds_file(std::uint64_t device, std::uint64_t inode);

// Prepares the undo of growing an archive in place: on an interrupt or error,
// the archive gets `tail` back at `offset` and is cut to its old length. The
// undo writes only the file open as `archive_fd` (by default, the regular file
// at the name now), reached by the name without following a symbolic link: a
// file swapped in at the name meanwhile is left alone.
bool cleanup_set_rollback(const char* archive, std::uint32_t offset, const std::vector<unsigned char>& tail,
                          int archive_fd = -1);
// Writes the undo record of the prepared rollback beside the archive and
// flushes it and its directory to stable storage, so that a run killed
// outright (or a power cut) before the new end is on disk leaves what a
// later run needs to put the old tail back (undo_recover). It is made under
// the first free name "_UAA.AAA", "_UAA.AAB", ... and holds the archive's
// device, inode and old length, a check of the bytes before the tail, the
// tail, and a CRC-32 of it all. `archive` is the archive's DOS name, as
// given to cleanup_set_rollback. ZE_OK; else ZE_TEMP_FILE (errno set) with
// no record left. record_name gets the record's DOS name (the name tried,
// on a failure).
[[nodiscard]] ErrorCode cleanup_write_undo_record(const char* archive, std::string& record_name);
// The archive's new end is on stable storage: removes the undo record (its
// directory flushed) and forgets the rollback. 0, or -1 with errno when the
// record could not be removed or its removal not flushed; the rollback is
// then still prepared.
int cleanup_commit_rollback();
// Forgets the prepared rollback; an undo record stays on disk.
void cleanup_clear_rollback();
// Performs the prepared rollback now (error exit) and then removes the undo
// record; true when there was none or it all worked. When the tail could not
// be written back, the record stays for a later run.
bool cleanup_apply_rollback();

// Deletes every registered file and applies the rollback (the undo record
// removed after it); async-signal-safe.
void cleanup_on_signal();

// Tries once more to remove the temporary files whose removal failed during
// the run (a failing disk, a status that could not be read); returns the
// names of those still there, for the run to report.
std::vector<std::string> cleanup_remove_leftovers();

// Cuts a file to a length (used when a run that grows in place ends shorter).
int truncate_file(const char* name, std::int64_t length);

// The host path that a DOS name resolves to (exposed for tests and messages).
std::string host_path(const char* name);

// Two entries on disk whose names differ only in case (d/Makefile and
// d/makefile), which DOS takes for one: the host path of the one that the
// DOS name resolves to (the first in byte order) and of another.
struct CaseTwin {
    std::string taken;
    std::string other;
};
// The case twins met along the DOS name as it resolves, for each component
// (or, with last_only, its last one) that has any: one record for each other
// spelling, the paths ending at that component. Empty for a name without any.
std::vector<CaseTwin> find_case_twins(const char* name, bool last_only = false);

}  // namespace tolva
