// compress_file: one file on disk into one archive entry, choosing among
// stored, shrunk and imploded.
//
// Both coders analyse the input first and report their exact sizes, so the
// local header is written once, with final values, right before the data.
// A file stored by name (or empty) is read once: it is copied as its CRC is
// taken, and the header is then written again with the CRC in place.
#include "compress/compress.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "base/report.h"
#include "base/settings.h"
#include "implode/implode.h"
#include "shrink.h"

namespace tolva {

namespace {

constexpr std::size_t kBlockSize = 4096;  // the coders take the data in blocks of at most this
// The file itself is read in larger pieces, which are handed to the coders
// block by block: the coders see exactly the blocks they would see from
// 4096-byte reads, and a large file costs far fewer system calls. 128 KiB
// copies fastest when stored: smaller pieces pay more calls, larger ones no
// longer stay in the processor's cache while the kernel copies them.
constexpr std::size_t kReadSize = 32 * kBlockSize;
constexpr std::int32_t kBothLimit = 512;  // files up to this size try both coders
constexpr std::uint64_t kArchiveLimit = 0xFFFFFFFFu;
constexpr std::uint64_t kLocalHeaderSize = 30;

enum class Choice { stored, shrink_only, implode_only, both };

// Which coder holds resources; the error exit clears those that do.
struct ActiveCoders {
    bool shrink_active = false;
    bool implode_active = false;
};
ActiveCoders g_active;

ImplodeContext g_implode;
ShrinkContext g_shrink;

// Passes on what the implode coder found wrong.
ErrorCode implode_result(ErrorCode rc) {
    if (rc != ZE_OK) {
        const std::string message = imp_take_message(g_implode);
        std::fputs(message.c_str(), stderr);
    }
    return rc;
}

// The read buffer, made on first use and kept for the process: a buffer
// freed after every file would let the allocator give the top of the heap
// back to the system and ask for it again for the next file. It starts on a
// page boundary: the kernel copies file data into a buffer that is not even
// cache-line aligned at a third of the speed.
constexpr std::align_val_t kReadAlignment{4096};

struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete[](p, kReadAlignment); }
};
std::unique_ptr<unsigned char[], AlignedDelete> g_read_buffer;

unsigned char* read_buffer() {
    if (!g_read_buffer)
        g_read_buffer.reset(static_cast<unsigned char*>(::operator new[](kReadSize, kReadAlignment, std::nothrow)));
    return g_read_buffer.get();
}

void clear_shrink() {
    shr_clear(g_shrink);
    g_active.shrink_active = false;
}

void clear_implode() {
    imp_clear(g_implode);
    g_active.implode_active = false;
}

// Closes an input handle when the call ends, on every path.
class InputFile {
public:
    explicit InputFile(int handle) : handle_(handle) {}
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }
    int handle() const { return handle_; }
    void close() {
        if (handle_ >= 0) (void)input_close(handle_);
        handle_ = -1;
    }

private:
    int handle_;
};

Choice effective_choice(const ArchiveEntry& entry, std::int32_t size) {
    const RunSettings& s = settings();
    Choice choice;
    if (s.store_suffixes && suffix_match(entry.external_name().c_str(), s.store_suffixes->c_str())) {
        choice = Choice::stored;
    } else if (s.method_choice == method_shrink_only) {
        choice = Choice::shrink_only;
    } else if (s.method_choice == method_implode_only) {
        choice = Choice::implode_only;
    } else {
        choice = Choice::both;
    }
    if (choice == Choice::both && size > kBothLimit) choice = Choice::implode_only;
    if (size == 0) choice = Choice::stored;
    return choice;
}

bool show_sizes() { return settings().show_progress && settings().diagnostics; }

// Copies the input file from its start to out (the stored method).
ErrorCode copy_stored(int handle, Stream* out) {
    if (input_rewind(handle) != 0) return ZE_READ_FAILURE;
    unsigned char* buffer = read_buffer();
    if (buffer == nullptr) return ZE_OUT_OF_MEMORY;
    for (;;) {
        long n = input_read(handle, buffer, kReadSize);
        if (n < 0) return ZE_READ_FAILURE;
        if (n == 0) return ZE_OK;
        std::size_t length = static_cast<std::size_t>(n);
        if (stream_write(buffer, 1, length, out) != length) return ZE_TEMP_FILE;
    }
}

// Where the entry goes, or ZE_ENTRY_TOO_BIG when it would end past 4 GiB.
ErrorCode entry_offset(const ArchiveEntry& entry, std::uint32_t data_size, Stream* out, std::int64_t* offset) {
    *offset = stream_tell(out);
    if (*offset < 0) return ZE_WRITE_FAILURE;
    const std::uint64_t entry_end = static_cast<std::uint64_t>(*offset) + kLocalHeaderSize + entry.name.size() +
                                    entry.local_extra_length + data_size;
    return entry_end > kArchiveLimit ? ZE_ENTRY_TOO_BIG : ZE_OK;
}

// Everything of the entry but its CRC, which the caller sets.
void describe_entry(ArchiveEntry& entry, std::uint16_t method, std::uint8_t flag_byte, std::uint32_t compressed_size,
                    std::uint32_t count, DosDateTime mod_time, std::uint32_t attributes, std::int64_t offset) {
    entry.version_made_by = 11;
    entry.version_needed = 10;
    entry.flags = flag_byte;
    entry.local_flags = flag_byte;
    entry.method = method;
    entry.mod_time = mod_time;
    entry.compressed_size = compressed_size;
    entry.uncompressed_size = count;
    entry.name_length = static_cast<std::uint16_t>(entry.name.size());
    entry.disk_start = 0;
    entry.internal_attributes = 0;
    entry.external_attributes = attributes & 0xFF;
    entry.local_offset = static_cast<std::uint32_t>(offset);
}

// A file known to be stored before it is read: the header goes out first
// with the size it must have, the data is copied while its CRC is taken,
// and the header is written again with the CRC. Copying what was checked
// also means a file rewritten under us cannot get a CRC of other bytes.
ErrorCode store_in_one_pass(ArchiveEntry& entry, int handle, std::int32_t size, DosDateTime mod_time,
                            std::uint32_t attributes, Stream* out) {
    const std::uint32_t expected = static_cast<std::uint32_t>(size);
    std::int64_t offset = 0;
    ErrorCode rc = entry_offset(entry, expected, out, &offset);
    if (rc != ZE_OK) return rc;
    describe_entry(entry, 0, 0, expected, expected, mod_time, attributes, offset);
    entry.crc = 0;
    rc = put_local_header(entry, out);
    if (rc != ZE_OK) return rc;
    const std::int64_t data_start = stream_tell(out);
    if (data_start < 0) return ZE_INTERNAL_LOGIC;

    unsigned char* buffer = read_buffer();
    if (buffer == nullptr) return ZE_OUT_OF_MEMORY;
    std::uint32_t crc = 0;
    std::uint32_t count = 0;
    for (;;) {
        long n = input_read(handle, buffer, kReadSize);
        if (n < 0) return ZE_READ_FAILURE;
        if (n == 0) break;
        const std::size_t got = static_cast<std::size_t>(n);
        // A file that grew past its examined size is not copied further.
        if (got > expected - count) return without_system_error(ZE_READ_FAILURE);
        count += static_cast<std::uint32_t>(got);
        crc = crc32_update(crc, buffer, got);
        if (stream_write(buffer, 1, got, out) != got) return ZE_TEMP_FILE;
    }
    if (count != expected) return without_system_error(ZE_READ_FAILURE);
    // Reported once the whole file has been read, as for a file analysed first.
    if (show_sizes()) print_progress(" (n=%lu)", static_cast<unsigned long>(count));
    print_progress(" (stored 0%%)");

    entry.crc = crc;
    if (stream_seek(out, offset, SEEK_SET) != 0) return ZE_TEMP_FILE;
    rc = put_local_header(entry, out);
    if (rc != ZE_OK) return rc;
    const std::int64_t data_end = data_start + static_cast<std::int64_t>(expected);
    if (stream_seek(out, data_end, SEEK_SET) != 0) return ZE_TEMP_FILE;
    print_progress("\n");
    return ZE_OK;
}

}  // namespace

void clear_active_coders() {
    if (g_active.shrink_active) clear_shrink();
    if (g_active.implode_active) clear_implode();
}

ErrorCode compress_file(ArchiveEntry& entry, Stream* out) {
    // Examine and open the file; nothing is written and the entry stays
    //    unchanged when that fails.
    std::uint32_t attributes = 0;
    std::int32_t size = 0;
    DosDateTime mod_time = file_info(entry.external_name().c_str(), &attributes, &size);
    if (mod_time == 0 || size < 0) return ZE_FILE_NOT_FOUND;
    InputFile input(input_open(entry.external_name().c_str()));
    if (input.handle() < 0) return ZE_FILE_NOT_FOUND;
    // -m deletes the source only if it is still the file read here.
    if (settings().move_files) entry.parts_mut().source = input_identity(input.handle());

    // What to try.
    const Choice choice = effective_choice(entry, size);
    const bool shrink_runs = choice == Choice::both || choice == Choice::shrink_only;
    const bool implode_runs = choice == Choice::both || choice == Choice::implode_only;
    if (choice == Choice::stored) return store_in_one_pass(entry, input.handle(), size, mod_time, attributes, out);

    // CRC, read buffer, shrink set-up.
    std::uint32_t crc = 0;
    std::uint32_t count = 0;
    unsigned char* buffer = read_buffer();
    if (buffer == nullptr) return ZE_OUT_OF_MEMORY;
    if (shrink_runs) {
        ErrorCode rc = shr_setup(g_shrink);
        if (rc != ZE_OK) return rc;
        g_active.shrink_active = true;
    }

    // Analysis pass.
    std::uint32_t shrink_size = 0;
    std::uint32_t implode_size = 0;
    std::uint8_t flag_byte = 0;
    bool first_block = true;
    // One block of the analysis pass: both coders in turn.
    auto feed = [&](unsigned char* block, std::size_t length) -> ErrorCode {
        count += static_cast<std::uint32_t>(length);
        if (shrink_runs) {
            ErrorCode rc = shr_p1(g_shrink, block, length);
            if (rc != ZE_OK) {
                clear_shrink();
                return rc;
            }
        }
        if (choice == Choice::both) {
            // A small file is taken whole by one read; more data means it grew.
            long extra = input_read(input.handle(), block + length, kBlockSize - length);
            if (extra != 0 || count != static_cast<std::uint32_t>(size)) return without_system_error(ZE_READ_FAILURE);
            ErrorCode rc = shr_size(g_shrink, &shrink_size);
            if (rc != ZE_OK) {
                clear_shrink();
                return rc;
            }
        }
        if (implode_runs) {
            if (first_block) {
                ErrorCode rc = implode_result(imp_setup(g_implode, size, settings().compress_level));
                if (rc != ZE_OK) return rc;
                g_active.implode_active = true;
            }
            ErrorCode rc = implode_result(imp_p1(g_implode, block, static_cast<int>(length)));
            if (rc != ZE_OK) {
                clear_implode();
                return rc;
            }
        }
        first_block = false;
        return ZE_OK;
    };
    // With both coders the pass is one block: the file has at most 512 bytes.
    const std::size_t read_size = choice == Choice::both ? kBlockSize : kReadSize;
    for (;;) {
        long n = input_read(input.handle(), buffer, read_size);
        if (n < 0) return ZE_READ_FAILURE;
        if (n == 0) break;
        const std::size_t got = static_cast<std::size_t>(n);
        crc = crc32_update(crc, buffer, got);
        for (std::size_t at = 0; at < got; at += kBlockSize) {
            ErrorCode rc = feed(buffer + at, std::min(kBlockSize, got - at));
            if (rc != ZE_OK) return rc;
            if (choice == Choice::both) break;
        }
        if (choice == Choice::both) break;
    }

    // Sizes.
    if (show_sizes()) print_progress(" (n=%lu)", static_cast<unsigned long>(count));
    if (choice == Choice::shrink_only) {
        ErrorCode rc = shr_size(g_shrink, &shrink_size);
        if (rc != ZE_OK) {
            clear_shrink();
            return rc;
        }
    }
    if (shrink_runs && show_sizes()) print_progress(" (s=%lu)", static_cast<unsigned long>(shrink_size));
    if (implode_runs) {
        ErrorCode rc = implode_result(imp_size(g_implode, &implode_size, &flag_byte));
        if (rc != ZE_OK) {
            clear_implode();
            return rc;
        }
        if (show_sizes()) print_progress(" (i=%lu)", static_cast<unsigned long>(implode_size));
    }

    // The smallest wins; ties go to shrunk, and a coder must beat the input.
    std::uint16_t method;
    std::uint32_t compressed_size;
    if (implode_runs && implode_size < count && (choice == Choice::implode_only || implode_size < shrink_size)) {
        method = 6;
        compressed_size = implode_size;
        print_progress(" (imploded %d%%)", percent_saved(count, implode_size));
        if (choice == Choice::both) clear_shrink();
        input.close();
    } else if (shrink_runs && shrink_size < count) {
        method = 1;
        compressed_size = shrink_size;
        print_progress(" (shrunk %d%%)", percent_saved(count, shrink_size));
        if (choice == Choice::both) clear_implode();
        input.close();
    } else {
        method = 0;
        compressed_size = count;
        print_progress(" (stored 0%%)");
        if (implode_runs) clear_implode();
        if (shrink_runs) clear_shrink();
    }

    // The file must not have changed size since it was examined.
    if (count != static_cast<std::uint32_t>(size)) return without_system_error(ZE_READ_FAILURE);

    // Where the entry goes, and whether it fits below 4 GiB.
    std::int64_t offset = 0;
    ErrorCode placed = entry_offset(entry, compressed_size, out, &offset);
    if (placed != ZE_OK) return placed;
    describe_entry(entry, method, flag_byte, compressed_size, count, mod_time, attributes, offset);
    entry.crc = crc;

    // Header, then data.
    ErrorCode rc = put_local_header(entry, out);
    if (rc != ZE_OK) return rc;
    const std::int64_t data_start = stream_tell(out);
    if (method == 6) {
        rc = implode_result(imp_p2(g_implode, out));
        if (rc != ZE_OK) return rc;
        clear_implode();
    } else if (method == 1) {
        rc = shr_p2(g_shrink, out);
        if (rc != ZE_OK) return rc;
        clear_shrink();
    } else {
        rc = copy_stored(input.handle(), out);
        if (rc != ZE_OK) return rc;
        input.close();
    }

    // The data must end exactly where the sizes say.
    if (data_start < 0 || stream_tell(out) != data_start + static_cast<std::int64_t>(compressed_size)) {
        return ZE_INTERNAL_LOGIC;
    }

    print_progress("\n");
    return ZE_OK;
}

}  // namespace tolva
