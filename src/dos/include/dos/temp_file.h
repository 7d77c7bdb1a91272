// Temporary files held by descriptor, the atomic replacement of the archive,
// and the run's lock on the archive.
//
// A temporary file is made without a name where the file system allows it,
// so that nothing of it outlives the run however the run ends; the new
// archive is given its name only at the commit. Elsewhere it is claimed by
// exclusive creation under a new unique name. Either way it is reached only
// through the descriptor of that creation or through the descriptor of its
// directory: a name that someone else swaps for a symbolic link or another
// file is never followed, never written, and never removed or renamed into
// the archive's place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_code.h"
#include "dos/dos.h"

namespace tolva {

class ArchiveLock;
struct ArchiveLook;

// How a temporary file is named. Where the file system cannot make unnamed
// files (O_TMPFILE), every one is named from its creation on.
enum class TempNaming {
    named,      // under its name from its creation on
    never,      // no name at all: nothing is left of it after any end of the run
    at_commit,  // unnamed until name_now(); name() is the name it will get
};

// A file this run created: "_<letter>AA.AAA" or the first free name after it
// (the last letter varying fastest), in the directory given. A named file is
// registered for removal on an interrupt from its creation on; the
// destructor removes it unless it was kept or renamed into place. An
// unnamed one goes with its descriptor. Movable, not copyable.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates the file in the DOS directory `dir` (the run's temporary
    // directory: the -b path, or the directory of the archive; none: the
    // current directory). ZE_OK, or ZE_TEMP_FILE with errno set (EEXIST when
    // every name is taken); an open file is first removed.
    // By default the file is never named where the file system allows.
    [[nodiscard]] ErrorCode create(const std::optional<std::string>& dir, char letter,
                                   TempNaming naming = TempNaming::never);
    // The same in the directory that holds the DOS name `beside` (a file of
    // that directory, such as the archive), named.
    [[nodiscard]] ErrorCode create_beside(const char* beside, char letter);
    // Gives a file made TempNaming::at_commit its name: the one name() gave,
    // or the first free one after it (name() tells which). ZE_OK at once for
    // a named file; ZE_TEMP_FILE with errno when it cannot be named.
    [[nodiscard]] ErrorCode name_now();

    bool is_open() const { return fd_ >= 0; }
    // True for a file that has a name in its directory (or had one).
    bool is_named() const { return named_; }
    int fd() const { return fd_; }
    int directory_fd() const { return dir_fd_; }
    // The DOS name as the run shows it, such as "work/_ZAA.AAA"; empty for a
    // file that is never named.
    const std::string& name() const { return name_; }
    // The last component on the host, relative to directory_fd().
    const std::string& leaf() const { return leaf_; }
    dev_t device() const { return dev_; }
    ino_t inode() const { return ino_; }

    // True while the name in its directory still refers to this very file.
    bool still_named() const;
    // Flushes the file's data to stable storage; 0, or -1 with errno set.
    int sync() const;
    // Removes the name if it still refers to this file, then closes it; 0, or
    // -1 when the name was gone or belonged to another file (left alone).
    int remove();
    // Keeps the file under its name (for the user to recover): the name is
    // no longer removed on an interrupt, and the descriptors are closed.
    void keep();

private:
    friend ErrorCode replace_archive(const char*, TempFile&, bool, ArchiveLock*, const ArchiveLook&);
    ErrorCode create_in(const std::string& host_dir, const std::string& dos_prefix, char letter,
                        TempNaming naming = TempNaming::named);
    // Claims the first free name from `leaf` on in the directory open as
    // `dir_fd` (which it takes over) for a new file, or, with `linked_fd`,
    // for that open file.
    ErrorCode claim(int dir_fd, const std::string& dos_prefix, std::string leaf, int linked_fd = -1);
    // Forgets the name after it was renamed away, and closes.
    void release();
    void close_descriptors();

    int fd_ = -1;
    int dir_fd_ = -1;
    int slot_ = -1;  // the cleanup registration, -1 for none
    bool named_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::string name_;
    std::string leaf_;
    std::string host_;  // the host path of the name, once named
};

// A buffered stream over a temporary file, reading and writing from its
// current offset. It holds a duplicate of the descriptor, so closing the
// stream leaves the TempFile open; close the stream first. Null on failure.
Stream* stream_over(const TempFile& file);

// The run's exclusive advisory lock on its archive. It lives for the whole
// run, so a second run on the same archive is refused before it reads or
// writes anything. An archive that does not exist yet is created
// exclusively, with no entries, when the run is about to write it, and locked; the finished
// file is locked before it is renamed over the archive, so the name stays
// locked to the end of the run.
class ArchiveLock {
public:
    // not_regular: a FIFO, device or socket (never opened); directory: a
    // directory (errno EISDIR).
    enum class Status { locked, missing, in_use, symbolic_link, not_regular, directory, failed };

    ArchiveLock() = default;
    ~ArchiveLock();
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    // Locks the archive if it exists. `missing` when nothing is at the name
    // (nor can be: a component of its directory is not one); `symbolic_link`
    // when the name is one (dangling or not); `not_regular` or `directory`
    // for those; `in_use` when another process holds the lock; `failed`
    // (errno set) when an existing file cannot be opened or locked.
    Status lock_existing(const char* archive_name);
    // A stream reading the locked archive from its first byte, over a
    // descriptor of its own on the same open file; null (errno set) when
    // none can be made. The archive is read only this way, never reopened
    // by name.
    Stream* read_stream() const;
    // Creates the missing archive exclusively as a placeholder, locks it and
    // writes `contents` into it. The placeholder is marked by a modification
    // time of 0 (1 January 1970 00:00:00 UTC), so that one left by a run
    // killed outright, empty, is told apart from a file the user made: no
    // reader takes it for an archive, and a later run takes it as none.
    // The file is removed by abandon() or an interrupt, and replaced by
    // replace_archive. `in_use` when a file appeared at the name meanwhile;
    // `failed` (errno set) when it cannot be created or written.
    Status create_missing(const char* archive_name, std::string_view contents = {});
    // True when the locked file is an empty placeholder that create_missing
    // made: a run killed outright left it, since its lock is free.
    bool holds_placeholder() const;
    // Removes the new archive that create_missing made, if it is still at
    // the name; called when the run fails.
    void abandon();
    bool holds() const { return fd_ >= 0; }
    // The status mode word of the locked file (as file_mode gives it), or 0.
    unsigned mode() const;
    // True when `fd` is open on the very file that this run holds locked.
    bool holds_file(int fd) const;
    // True when the file with this device and inode is the new archive that
    // create_missing made and this run still owns.
    bool holds_new_archive(dev_t device, ino_t inode) const;

private:
    friend ErrorCode replace_archive(const char*, TempFile&, bool, ArchiveLock*, const ArchiveLook&);
    // Locks the file about to take the archive's name as well.
    void cover(int fd);
    // The new archive was replaced: it is no longer this run's to remove.
    void replaced();

    int fd_ = -1;        // the locked archive
    int cover_fd_ = -1;  // the locked new archive, once renamed into place
    int dir_fd_ = -1;    // the archive's directory, while the new archive is ours
    int slot_ = -1;      // cleanup registration of the new archive
    std::string leaf_;
    std::string host_;
};

// What the finished archive gets before it takes the archive's name, through
// its descriptor: the permission bits of a mode word (0: as created) and a
// date (0: the time of writing).
struct ArchiveLook {
    unsigned mode = 0;
    DosDateTime time = 0;
};
// Gives the file open as `fd` that look; 0, or -1 with errno.
int set_look(int fd, const ArchiveLook& look);

// Makes the finished temporary file the archive in one atomic rename within
// the archive's directory. A temporary file on another file system is first
// copied into a new file beside the archive, and that file is renamed. The
// file renamed is checked to be the one this run wrote. When an old archive
// is replaced, after a copy, or when `durable` asks for it, the file is
// flushed to stable storage before the rename and the directory after it.
// At every moment the old archive or the complete new one is at the name.
// `lock`, when given, is extended to the new archive before the rename; the
// file renamed is given `look` first (a failure to is not reported).
// ZE_OK; else ZE_TEMP_FILE (the temporary file is no longer at its name, or
// cannot be read), ZE_CREATE_FAILURE, ZE_WRITE_FAILURE or ZE_READ_FAILURE,
// with the temporary file kept open and in place and the archive untouched.
[[nodiscard]] ErrorCode replace_archive(const char* archive_name, TempFile& temp, bool durable,
                                        ArchiveLock* lock = nullptr, const ArchiveLook& look = {});

}  // namespace tolva
