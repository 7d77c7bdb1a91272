// Internal to the compress library: the one pipeline every file goes through.
//
// A file is analysed (its bytes, from a Source, run through the coders that
// its choice names, which report their exact sizes), a method is chosen (the
// smallest result; the other coders released), and the entry is written: the
// local header with final values, then the data, which the winning coder
// codes into a sink or the source copies when the file is stored. Compressing
// in one call feeds the analysis from the open file and codes straight into
// the archive; a worker feeds it from memory or from the file as it reads,
// and codes into memory or a packed file that the writer copies at the file's
// turn. Both run these functions, so each text, the winner rule and the block
// loop exist once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/error_code.h"
#include "compress/prepared.h"
#include "dos/dos.h"
#include "implode/implode.h"

namespace tolva {
struct CompressParts;
}

namespace tolva::compress_detail {

inline constexpr std::size_t kBlockSize = 4096;  // the coders take the data in blocks of at most this
// The file itself is read in larger pieces, which are handed to the coders
// block by block: the coders see exactly the blocks they would see from
// 4096-byte reads, and a large file costs far fewer system calls. 128 KiB
// copies fastest when stored: smaller pieces pay more calls, larger ones no
// longer stay in the processor's cache while the kernel copies them.
inline constexpr std::size_t kReadSize = 32 * kBlockSize;
// The most threads one file is imploded on.
inline constexpr unsigned kMostImplodeThreads = 64;

// The context's read buffer of kReadSize bytes, made on first use; null
// when there is no memory for it.
unsigned char* read_buffer(CompressParts& parts);

// Whether progress lines show the coders' sizes (diagnostics with progress).
bool show_sizes(const CompressOptions& options);

// Appends a text of the progress line, when progress is shown.
void add_text(const CompressOptions& options, std::string& text, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The count of bytes read (with sizes shown) and the stored method's text.
void add_count_text(const CompressOptions& options, std::string& text, std::uint32_t count);
void add_stored_text(const CompressOptions& options, std::string& text);
// Prints texts of the progress line, when there are any to print.
void print_text(const CompressOptions& options, const std::string& text);

// The bytes of one file, as the analysis reads them and a stored entry
// copies them.
class Source {
public:
    virtual ~Source() = default;
    // The next piece, of at most `most` bytes (at most kReadSize); an empty
    // piece at the end. ZE_READ_FAILURE, errno set, when a read fails.
    virtual ErrorCode next(std::size_t most, const unsigned char*& piece, std::size_t& got) = 0;
    // Whether nothing follows what was read, without losing the last piece.
    virtual bool at_end() = 0;
    // Up to `length` bytes from `offset`, leaving the position alone: the
    // number read, fewer only at the end; -1 on failure. Safe on several
    // threads at once.
    virtual long read_at(unsigned char* place, std::size_t length, std::int64_t offset) const = 0;
    // Writes the whole file from its start to out, as the analysis `a` read
    // it: a file read a second time must give the same a.count bytes with
    // the same CRC, or it changed meanwhile and the entry would not hold
    // what its header says (ZE_READ_FAILURE, no system error). Else
    // ZE_READ_FAILURE for a failed read, ZE_TEMP_FILE for a short write.
    virtual ErrorCode copy_to(Stream* out, const Analysis& a) = 0;
    // Whether the file was written to since the source was made on it: the
    // bytes read may then be of no one version of it. Memory never changes.
    virtual bool written_since() const { return false; }
};

// An open input file, read through a buffer of kReadSize bytes.
class HandleSource final : public Source {
public:
    HandleSource(int handle, unsigned char* buffer)
        : handle_(handle), buffer_(buffer), modified_(input_modified(handle)) {}
    ErrorCode next(std::size_t most, const unsigned char*& piece, std::size_t& got) override;
    bool at_end() override;
    long read_at(unsigned char* place, std::size_t length, std::int64_t offset) const override;
    ErrorCode copy_to(Stream* out, const Analysis& a) override;
    bool written_since() const override;

private:
    int handle_;
    unsigned char* buffer_;
    std::int64_t modified_;  // the file's modification time when the source was made, -1 unknown
};

// A file held whole in memory (a worker's, or a buffer of the C library).
class MemorySource final : public Source {
public:
    explicit MemorySource(const std::vector<unsigned char>& data) : MemorySource(data.data(), data.size()) {}
    MemorySource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    ErrorCode next(std::size_t most, const unsigned char*& piece, std::size_t& got) override;
    bool at_end() override;
    long read_at(unsigned char* place, std::size_t length, std::int64_t offset) const override;
    ErrorCode copy_to(Stream* out, const Analysis& a) override;

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The coders one file started: each is cleared when the pipeline releases
// it, or at the latest when the guard goes, whichever way the file ends.
class CoderGuard {
public:
    explicit CoderGuard(CompressParts& parts) : parts_(parts) {}
    CoderGuard(const CoderGuard&) = delete;
    CoderGuard& operator=(const CoderGuard&) = delete;
    // The error number of a failure is the caller's to report; releasing
    // the coders must not replace it.
    ~CoderGuard();
    void shrink_started() { shrink_ = true; }
    void implode_started() { implode_ = true; }
    void release_shrink();
    void release_implode();
    // Holds one of the run's threads for the file until the guard goes.
    void hold_thread(ThreadBudget* threads);
    // Takes up to `most` more for the implode coder, given back when it is
    // released; how many it took.
    unsigned borrow_threads(unsigned most);

private:
    CompressParts& parts_;
    bool shrink_ = false;
    bool implode_ = false;
    ThreadBudget* threads_ = nullptr;
    unsigned borrowed_ = 0;
};

// Runs the coders of a.choice (not stored) over the `size` bytes of the file
// from `source`, then chooses the method and releases the coders that lost.
// With a history, the implode coder starts from it instead of its own ring.
// The texts go to a.progress, also on a failure, up to where it happened;
// ZE_READ_FAILURE when the file did not have `size` bytes.
[[nodiscard]] ErrorCode analyse(const CompressOptions& options, CompressParts& parts, CoderGuard& guard, Analysis& a, Source& source,
                                std::int32_t size, const ImplodeHistory* history);

// The winning coder's data (imploded or shrunk) into `sink`; the coder is
// released afterwards.
[[nodiscard]] ErrorCode code_output(CompressParts& parts, CoderGuard& guard, const Analysis& a, Stream* sink);

// Where the entry goes, or ZE_ENTRY_TOO_BIG when it would end past 4 GiB;
// ZE_WRITE_FAILURE when the position cannot be had.
[[nodiscard]] ErrorCode entry_offset(const ArchiveEntry& entry, std::uint32_t data_size, Stream* out,
                                     std::int64_t* offset);

// Everything of the entry but its CRC, which the caller sets.
void describe_entry(ArchiveEntry& entry, std::uint16_t method, std::uint8_t flag_byte, std::uint32_t compressed_size,
                    std::uint32_t count, DosDateTime mod_time, std::uint32_t attributes, std::int64_t offset);

// The local header of the analysed file at out's position, the data that
// write_data writes (it returns an ErrorCode), and the check that the data
// ends where the sizes say. The entry is filled in as it is written.
template <typename WriteData>
[[nodiscard]] ErrorCode write_entry(ArchiveEntry& entry, const Analysis& a, const FileFacts& facts, Stream* out,
                                    WriteData write_data) {
    std::int64_t offset = 0;
    ErrorCode rc = entry_offset(entry, a.compressed_size, out, &offset);
    if (rc != ZE_OK) return rc;
    describe_entry(entry, a.method, a.flag_byte, a.compressed_size, a.count, facts.mod_time, facts.attributes,
                   offset);
    entry.crc = a.crc;
    rc = put_local_header(entry, out);
    if (rc != ZE_OK) return rc;
    const std::int64_t data_start = stream_tell(out);
    rc = write_data();
    if (rc != ZE_OK) return rc;
    if (data_start < 0 || stream_tell(out) != data_start + static_cast<std::int64_t>(a.compressed_size))
        return ZE_INTERNAL_LOGIC;
    return ZE_OK;
}

}  // namespace tolva::compress_detail
