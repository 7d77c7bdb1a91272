// Undo records: the old tail of an archive grown in place, kept on disk until the new end is.
//
// Design: growing in place overwrites the old central directory; the rollback
// in memory puts it back after an interrupt or an error, but not after
// SIGKILL, a crash or a power cut. So, before the first byte of it is
// overwritten, the run writes an undo record beside the archive and flushes
// it and its directory; it removes the record (and flushes the directory)
// only once the new end is on stable storage. A run that finds a record of
// its archive holds that archive's lock, so the record's writer is gone: the
// old tail is written back, and the record removed once that is on disk. A
// record that belongs to no archive of this run is left alone and reported.
//
// A record is applied only to the very file it was written for: the same
// name in the same directory, the same device and inode, the same birth time
// and inode generation where the file system keeps them (a file that reuses
// a freed inode gets new ones), and the same bytes before the old tail,
// which the grow never writes. Archives are deterministic, so an archive
// rebuilt under the name can match on every byte the record can check and,
// where the file system keeps neither birth time nor generation, on its
// inode too; so every run that puts a durable archive of its own at the name
// removes the records of that name that do not match it: they can never be
// applied again.
//
// A file with a record's name is judged by its fixed header first (magic,
// and a size that the header's lengths account for exactly): anything else
// costs one small read, whatever its size. Only a record of this run's very
// archive is read whole.
//
// The record is written into an unnamed file (O_TMPFILE) that gets its name
// only when it is complete and flushed, so a named record is whole unless the
// disk damaged it. Where the file system cannot make unnamed files, it is
// made under its name, with interrupts held off until it is registered with
// the rollback. Its writer holds an advisory lock on it for its whole life,
// which tells a living run's record from one left behind.
//
// Format, little-endian:
//   0  8 bytes  magic "TOLVAUN2"
//   8  8        device of the archive
//  16  8        inode of the archive
//  24  8        old length of the archive
//  32  8        offset of the old tail (the old central directory)
//  40  4        CRC-32 of the (up to) 4096 bytes before the tail, which the
//               run does not write: a file that only reuses the inode fails it
//  44  2        length n of the archive's name in its directory
//  46  1        1: the birth time is known; 2: the generation is known
//  47  1        0
//  48  8        birth time of the archive, seconds
//  56  4        birth time, nanoseconds
//  60  4        inode generation of the archive
//  64  n        the archive's name (host bytes)
//  64+n         the old tail, old length - offset bytes
//  end 4        CRC-32 of every byte before it
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "dos/dos.h"
#include "dos/undo.h"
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

constexpr char kMagic[8] = {'T', 'O', 'L', 'V', 'A', 'U', 'N', '2'};
constexpr std::size_t kFixedPart = 64;  // up to the name
// No archive passes 4 GiB, so no old tail is longer.
constexpr std::uint64_t kLongestArchive = 0xFFFFFFFFu;
constexpr unsigned kBirthKnown = 1;
constexpr unsigned kGenerationKnown = 2;
constexpr std::size_t kPrefixChecked = 4096;

using dos_detail::Descriptor;
using dos_detail::dos_directory_of;

// The ZIP format's CRC-32, base's.
std::uint32_t crc32(const unsigned char* data, std::size_t size) { return crc32_update(0, data, size); }

void put(unsigned char* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t get(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes; i-- > 0;) value = value << 8 | p[i];
    return value;
}

// What tells a file from a later one that took its freed inode: its birth
// time and inode generation, where the file system keeps them (0 when not).
struct BirthMark {
    unsigned known = 0;  // kBirthKnown | kGenerationKnown
    std::int64_t birth_sec = 0;
    std::uint32_t birth_nsec = 0;
    std::uint32_t generation = 0;
    bool operator==(const BirthMark&) const = default;
};

BirthMark birth_mark(int fd) {
    BirthMark m;
    struct statx sx{};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
        m.known |= kBirthKnown;
        m.birth_sec = sx.stx_btime.tv_sec;
        m.birth_nsec = sx.stx_btime.tv_nsec;
    }
    long generation = 0;  // file systems store 32 bits of it
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
        m.known |= kGenerationKnown;
        m.generation = static_cast<std::uint32_t>(generation);
    }
    return m;
}

struct Record {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t old_length = 0;
    std::uint64_t offset = 0;
    std::uint32_t prefix_crc = 0;
    BirthMark mark;
    std::string name;
    const unsigned char* tail = nullptr;
    std::size_t tail_size = 0;
};

std::vector<unsigned char> encode(const Record& r) {
    std::vector<unsigned char> out(kFixedPart + r.name.size() + r.tail_size + 4);
    unsigned char* p = out.data();
    std::memcpy(p, kMagic, sizeof kMagic);
    put(p + 8, r.dev, 8);
    put(p + 16, r.ino, 8);
    put(p + 24, r.old_length, 8);
    put(p + 32, r.offset, 8);
    put(p + 40, r.prefix_crc, 4);
    put(p + 44, r.name.size(), 2);
    put(p + 46, r.mark.known, 1);
    put(p + 48, static_cast<std::uint64_t>(r.mark.birth_sec), 8);
    put(p + 56, r.mark.birth_nsec, 4);
    put(p + 60, r.mark.generation, 4);
    if (!r.name.empty()) std::memcpy(p + kFixedPart, r.name.data(), r.name.size());
    if (r.tail_size != 0) std::memcpy(p + kFixedPart + r.name.size(), r.tail, r.tail_size);
    put(p + out.size() - 4, crc32(p, out.size() - 4), 4);
    return out;
}

bool read_at(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
    return dos_detail::read_all_at(fd, data, size, static_cast<off_t>(offset));
}

// The fixed header and the name of a file of `size` bytes named like a
// record; false, after one small read, when they are not a record's: no
// magic, or lengths that do not add up to the size. The tail is not read.
bool read_header(int fd, std::uint64_t size, Record& r) {
    unsigned char p[kFixedPart];
    if (size < kFixedPart + 4 || !read_at(fd, p, kFixedPart, 0) || std::memcmp(p, kMagic, sizeof kMagic) != 0)
        return false;
    r.dev = get(p + 8, 8);
    r.ino = get(p + 16, 8);
    r.old_length = get(p + 24, 8);
    r.offset = get(p + 32, 8);
    r.prefix_crc = static_cast<std::uint32_t>(get(p + 40, 4));
    const std::size_t name_length = static_cast<std::size_t>(get(p + 44, 2));
    r.mark.known = static_cast<unsigned>(p[46]) & (kBirthKnown | kGenerationKnown);
    r.mark.birth_sec = static_cast<std::int64_t>(get(p + 48, 8));
    r.mark.birth_nsec = static_cast<std::uint32_t>(get(p + 56, 4));
    r.mark.generation = static_cast<std::uint32_t>(get(p + 60, 4));
    if (r.offset > r.old_length || r.old_length > kLongestArchive ||
        size != kFixedPart + name_length + (r.old_length - r.offset) + 4)
        return false;
    r.name.resize(name_length);
    if (name_length != 0 && !read_at(fd, reinterpret_cast<unsigned char*>(r.name.data()), name_length, kFixedPart))
        return false;
    r.tail_size = static_cast<std::size_t>(r.old_length - r.offset);
    return true;
}

// True when the record file of `size` bytes, its header already read, is
// whole: its closing CRC-32 matches. Read in blocks; with `bytes`, the whole
// file is kept there and r.tail points into it.
bool read_checked(int fd, std::uint64_t size, Record& r, std::vector<unsigned char>* bytes) {
    std::vector<unsigned char> block;
    std::vector<unsigned char>& into = bytes ? *bytes : block;
    constexpr std::size_t kBlock = 64 * 1024;
    std::uint32_t crc = 0;
    if (bytes) into.resize(static_cast<std::size_t>(size));
    else into.resize(kBlock);
    for (std::uint64_t at = 0; at < size - 4;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - 4 - at, kBlock));
        unsigned char* data = bytes ? into.data() + at : into.data();
        if (!read_at(fd, data, n, at)) return false;
        crc = crc32_update(crc, data, n);
        at += n;
    }
    unsigned char end[4];
    if (!read_at(fd, end, 4, size - 4) || get(end, 4) != crc) return false;
    if (bytes) r.tail = into.data() + kFixedPart + r.name.size();
    return true;
}

// CRC-32 of the up to 4096 bytes before `offset`; false when they cannot all be read.
bool prefix_crc(int fd, std::uint64_t offset, std::uint32_t& crc) {
    unsigned char block[kPrefixChecked];
    const std::size_t size = offset < kPrefixChecked ? static_cast<std::size_t>(offset) : kPrefixChecked;
    if (!read_at(fd, block, size, offset - size)) return false;
    crc = crc32(block, size);
    return true;
}

bool sync_fd(int fd) {
    if (fault_hit(FaultOp::sync)) return false;
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

bool is_record_name(const char* name) {
    return std::strlen(name) == 8 && name[0] == '_' && name[1] == 'U' && name[4] == '.';
}

// Tries the record names in turn, "_UAA.AAA" first, the last letter varying
// fastest, skipping a name taken in any case; `claim` makes the file at a
// name and answers 0, or -1 with errno (EEXIST: try the next name).
template <typename Claim>
bool claim_free_name(const std::string& dos_prefix, std::string& leaf, Claim claim) {
    leaf = "_UAA.AAA";
    const std::size_t positions[5] = {2, 3, 5, 6, 7};
    for (;;) {
        std::string host = dos_detail::resolve_name((dos_prefix + leaf).c_str());
        std::string resolved_dir, resolved_leaf;
        dos_detail::split_host(host, resolved_dir, resolved_leaf);
        if (resolved_leaf == leaf) {
            if (claim(leaf) == 0) return true;
            if (errno != EEXIST) return false;
        }
        int i = 4;
        while (i >= 0 && leaf[positions[i]] == 'Z') leaf[positions[i--]] = 'A';
        if (i < 0) {
            errno = EEXIST;
            return false;
        }
        ++leaf[positions[i]];
    }
}

// True when no living run holds the record's lock.
bool left_behind(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    ::flock(fd, LOCK_UN);
    return true;
}

}  // namespace

ErrorCode cleanup_write_undo_record(const char* archive, std::string& record_name) {
    const std::string dos_prefix = archive ? dos_directory_of(archive) : std::string();
    record_name = dos_prefix + "_UAA.AAA";
    dos_detail::RollbackView view{};
    if (archive == nullptr || !dos_detail::rollback_prepared(view)) {
        errno = EINVAL;
        return ZE_TEMP_FILE;
    }
    std::string dir, archive_leaf;
    dos_detail::split_host(view.path, dir, archive_leaf);

    Record r;
    r.dev = view.dev;
    r.ino = view.ino;
    r.offset = static_cast<std::uint64_t>(view.offset);
    r.old_length = r.offset + view.tail_size;
    r.name = archive_leaf.substr(0, 0xFFFF);
    r.tail = view.tail;
    r.tail_size = view.tail_size;
    {
        Descriptor fd(::open(view.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_dev != view.dev || st.st_ino != view.ino) {
            if (fd.get() >= 0) errno = ENOENT;
            return ZE_TEMP_FILE;
        }
        if (!prefix_crc(fd.get(), r.offset, r.prefix_crc)) return ZE_TEMP_FILE;
        r.mark = birth_mark(fd.get());
    }
    const std::vector<unsigned char> bytes = encode(r);

    if (fault_hit(FaultOp::create)) return ZE_TEMP_FILE;
    Descriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return ZE_TEMP_FILE;

    // Written whole and flushed before it has a name.
    Descriptor file(::openat(dir_fd.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.get() >= 0 && (::flock(file.get(), LOCK_EX) != 0 ||
                            !dos_detail::write_all(file.get(), bytes.data(), bytes.size()) || !sync_fd(file.get())))
        return ZE_TEMP_FILE;

    std::string leaf;
    dos_detail::InterruptGuard guard;  // named and registered with the rollback at once
    bool named = false;
    if (file.get() >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(file.get());
        named = claim_free_name(dos_prefix, leaf, [&](const std::string& name) {
            return ::linkat(AT_FDCWD, self.c_str(), dir_fd.get(), name.c_str(), AT_SYMLINK_FOLLOW);
        });
        // Without /proc the unnamed file cannot be given a name.
        if (!named && errno == ENOENT) file.reset();
        else if (!named) return ZE_TEMP_FILE;
    }
    if (file.get() < 0) {
        named = claim_free_name(dos_prefix, leaf, [&](const std::string& name) {
            int fd = ::openat(dir_fd.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return -1;
            file.reset(fd);
            if (::flock(fd, LOCK_EX) == 0 && dos_detail::write_all(fd, bytes.data(), bytes.size()) && sync_fd(fd)) return 0;
            int saved = errno;
            ::unlinkat(dir_fd.get(), name.c_str(), 0);
            file.reset();
            errno = saved == EEXIST ? EIO : saved;
            return -1;
        });
        if (!named) return ZE_TEMP_FILE;
    }
    // Nothing that allocates (and so may throw) comes between the name and
    // the rollback that removes it.
    struct stat st{};
    if (::fstat(file.get(), &st) != 0 || !sync_fd(dir_fd.get())) {
        int saved = errno;
        ::unlinkat(dir_fd.get(), leaf.c_str(), 0);
        errno = saved;
        return ZE_TEMP_FILE;
    }
    dos_detail::rollback_attach_record(dir_fd.release(), file.release(), leaf.c_str(), st.st_dev, st.st_ino);
    record_name = dos_prefix + leaf;
    dos_detail::cache_note_created(dos_detail::resolve_name(record_name.c_str()));
    return ZE_OK;
}

namespace {

// The record files (named like one, regular) of a directory, in name order.
std::vector<std::string> record_names(const std::string& dir) {
    std::vector<std::string> names;
    if (dos_detail::DirHandle d{::opendir(dir.c_str())}) {
        while (const dirent* e = ::readdir(d.get()))
            if (is_record_name(e->d_name)) names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Opens a file named like a record without following a link or waiting on a
// FIFO; -1 unless it is a regular file (then *st holds its status).
int open_record(int dir_fd, const std::string& name, struct stat* st) {
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ErrorCode undo_recover(const char* archive_name, const ArchiveLock& lock, std::vector<UndoFinding>& findings,
                       std::vector<StaleUndoRecord>& stale, std::string& failed_record) {
    if (archive_name == nullptr) return ZE_OK;
    const std::string host = dos_detail::resolve_name(archive_name);
    const std::string dos_prefix = dos_directory_of(archive_name);
    std::string dir, leaf;
    dos_detail::split_host(host, dir, leaf);
    // With no archive of this run's at the name, no record can be applied;
    // those of its name are only noted as stale.
    struct stat archive{};
    const bool has_archive = lock.holds() && ::lstat(host.c_str(), &archive) == 0 && S_ISREG(archive.st_mode);

    const std::vector<std::string> names = record_names(dir);
    if (names.empty()) return ZE_OK;
    Descriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return ZE_OK;

    for (const std::string& name : names) {
        struct stat record_st{};
        Descriptor fd(open_record(dir_fd.get(), name, &record_st));
        if (fd.get() < 0) continue;
        const std::string shown = dos_prefix + name;
        failed_record = shown;
        const std::uint64_t size = static_cast<std::uint64_t>(record_st.st_size);
        Record r;
        if (!read_header(fd.get(), size, r)) {
            if (has_archive && left_behind(fd.get())) findings.push_back({UndoFinding::Kind::damaged, shown, ""});
            continue;
        }
        // The archive's name and inode, but perhaps another file at them since.
        const bool same_inode = has_archive && r.dev == archive.st_dev && r.ino == archive.st_ino;
        bool ours = same_inode && r.name == leaf;
        Descriptor target;
        if (ours) {
            // Written through a descriptor of the very file this run locked.
            target.reset(::open(host.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            if (target.get() < 0) return ZE_WRITE_FAILURE;
            struct stat now{};
            std::uint32_t crc = 0;
            ours = lock.holds_file(target.get()) && birth_mark(target.get()) == r.mark &&
                   ::fstat(target.get(), &now) == 0 && static_cast<std::uint64_t>(now.st_size) >= r.offset &&
                   prefix_crc(target.get(), r.offset, crc) && crc == r.prefix_crc;
        }
        if (!ours) {
            if (!left_behind(fd.get())) continue;  // a living run's, of another archive
            if (r.name == leaf) stale.push_back({name, shown, record_st.st_dev, record_st.st_ino});
            if (!has_archive) continue;
            struct stat named{};
            const bool other = !same_inode && !r.name.empty() && r.name.find('/') == std::string::npos &&
                               r.name != leaf &&
                               ::fstatat(dir_fd.get(), r.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                               named.st_dev == r.dev && named.st_ino == r.ino;
            findings.push_back({other ? UndoFinding::Kind::other_archive : UndoFinding::Kind::no_archive, shown,
                                other ? r.name : ""});
            continue;
        }
        // This very archive's: only now is the record read whole.
        std::vector<unsigned char> bytes;
        if (!read_checked(fd.get(), size, r, &bytes)) {
            if (left_behind(fd.get())) findings.push_back({UndoFinding::Kind::damaged, shown, ""});
            continue;
        }
        {
            dos_detail::InterruptGuard guard;
            if (!dos_detail::restore_tail(target.get(), static_cast<off_t>(r.offset), r.tail, r.tail_size))
                return ZE_WRITE_FAILURE;
        }
        // The archive is as it was: the record must go before anything else
        // is written, or it would later undo what this run does.
        struct stat still{};
        if (::fstatat(dir_fd.get(), name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
            still.st_dev == record_st.st_dev && still.st_ino == record_st.st_ino &&
            ::unlinkat(dir_fd.get(), name.c_str(), 0) != 0)
            return ZE_TEMP_FILE;
        if (!sync_fd(dir_fd.get())) return ZE_TEMP_FILE;
        dos_detail::cache_note_removed(dos_detail::resolve_name(shown.c_str()));
        findings.push_back({UndoFinding::Kind::restored, shown, ""});
    }
    failed_record.clear();
    return ZE_OK;
}

ErrorCode undo_remove_stale(const char* archive_name, const std::vector<StaleUndoRecord>& stale,
                            std::vector<std::string>& removed, std::string& failed_record) {
    if (archive_name == nullptr || stale.empty()) return ZE_OK;
    std::string dir, leaf;
    dos_detail::split_host(dos_detail::resolve_name(archive_name), dir, leaf);
    Descriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return ZE_OK;
    bool any = false;
    for (const StaleUndoRecord& s : stale) {
        struct stat st{};
        Descriptor fd(open_record(dir_fd.get(), s.leaf, &st));
        // Still the file found, whole, of this name, and nobody's now.
        Record r;
        if (fd.get() < 0 || st.st_dev != s.device || st.st_ino != s.inode ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        if (!read_header(fd.get(), size, r) || r.name != leaf || !read_checked(fd.get(), size, r, nullptr)) continue;
        if (::unlinkat(dir_fd.get(), s.leaf.c_str(), 0) != 0) {
            failed_record = s.shown;
            return ZE_TEMP_FILE;
        }
        dos_detail::cache_note_removed(dos_detail::resolve_name(s.shown.c_str()));
        removed.push_back(s.shown);
        any = true;
    }
    if (any && !sync_fd(dir_fd.get())) {
        failed_record = removed.back();
        return ZE_TEMP_FILE;
    }
    return ZE_OK;
}

}  // namespace tolva
