// compress_file: one file on disk into one archive entry, choosing among
// stored, shrunk and imploded.
//
// Both coders analyse the input first and report their exact sizes, so the
// local header is written once, with final values, right before the data.
// A file stored by name (or empty) is read once: it is copied as its CRC is
// taken, and the header is then written again with the CRC in place.
//
// A file goes through three steps: analyse (read it, feed the coders that
// run, take their sizes), choose (the smallest result, the other coders
// released) and write (header and data). A guard clears the coders a call
// started on every way out of it.
#include "compress/compress.h"

#include <algorithm>
#include <cerrno>

#include "base/codepage.h"
#include "base/report.h"
#include "base/settings.h"
#include "base/zip_format.h"
#include "compress/prepared.h"
#include "compress_parts.h"
#include "compress_steps.h"

namespace tolva {

using namespace compress_detail;

namespace compress_detail {

unsigned char* read_buffer(CompressParts& parts) {
    if (!parts.read_buffer)
        parts.read_buffer.reset(static_cast<unsigned char*>(::operator new[](kReadSize, kReadAlignment, std::nothrow)));
    return parts.read_buffer.get();
}

bool show_sizes() { return settings().show_progress && settings().diagnostics; }

}  // namespace compress_detail

namespace {

constexpr std::int32_t kBothLimit = 512;  // files up to this size try both coders

using Choice = CoderChoice;

// The coders one compress_file call started: each is cleared when the call
// releases it, or at the latest when the call ends, whichever way it ends.
class CoderGuard {
public:
    explicit CoderGuard(CompressParts& parts) : parts_(parts) {}
    CoderGuard(const CoderGuard&) = delete;
    CoderGuard& operator=(const CoderGuard&) = delete;
    // The error number of a failure that ends the call is the caller's to
    // report; releasing the coders must not replace it.
    ~CoderGuard() {
        const int saved = errno;
        release_shrink();
        release_implode();
        errno = saved;
    }
    void shrink_started() { shrink_ = true; }
    void implode_started() { implode_ = true; }
    void release_shrink() {
        if (shrink_) shr_clear(parts_.shrink);
        shrink_ = false;
    }
    void release_implode() {
        if (implode_) imp_clear(parts_.implode);
        implode_ = false;
    }

private:
    CompressParts& parts_;
    bool shrink_ = false;
    bool implode_ = false;
};

// Closes an input handle when the call ends, on every path.
class InputFile {
public:
    explicit InputFile(int handle) : handle_(handle) {}
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }
    int handle() const { return handle_; }
    void close() {
        if (handle_ >= 0) input_close(handle_);
        handle_ = -1;
    }

private:
    int handle_;
};

Choice effective_choice(const char* disk_name, std::int32_t size) {
    const RunSettings& s = settings();
    Choice choice;
    if (s.store_suffixes && suffix_match(disk_name, s.store_suffixes->c_str())) {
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

// Copies the input file from its start to out (the stored method).
ErrorCode copy_stored(CompressParts& parts, int handle, Stream* out) {
    if (input_rewind(handle) != 0) return ZE_READ_FAILURE;
    unsigned char* buffer = read_buffer(parts);
    if (buffer == nullptr) return ZE_OUT_OF_MEMORY;
    for (;;) {
        long n = input_read(handle, buffer, kReadSize);
        if (n < 0) return ZE_READ_FAILURE;
        if (n == 0) return ZE_OK;
        std::size_t length = static_cast<std::size_t>(n);
        if (stream_write(buffer, 1, length, out) != length) return ZE_TEMP_FILE;
    }
}

}  // namespace

namespace compress_detail {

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
    entry.version_made_by = kVersionMadeBy;
    entry.version_needed = kVersionNeeded;
    // A name that another tool stored as UTF-8 (flag bit 11) is written in
    // code page 437, as every name of this program is: the same characters,
    // and the form under which the file was found on disk.
    if (std::string dos; (entry.local_flags & kFlagUtf8Name) && utf8_to_cp437(entry.name.str(), dos))
        entry.set_names(entry.external_name(), std::move(dos));
    entry.flags = flag_byte;
    entry.local_flags = flag_byte;
    entry.descriptor_length = 0;  // the sizes are in the local header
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

}  // namespace compress_detail

namespace {

// A file known to be stored before it is read: the header goes out first
// with the size it must have, the data is copied while its CRC is taken,
// and the header is written again with the CRC. Copying what was checked
// also means a file rewritten under us cannot get a CRC of other bytes.
ErrorCode store_in_one_pass(CompressParts& parts, ArchiveEntry& entry, int handle, std::int32_t size,
                            DosDateTime mod_time, std::uint32_t attributes, Stream* out) {
    const std::uint32_t expected = static_cast<std::uint32_t>(size);
    std::int64_t offset = 0;
    ErrorCode rc = entry_offset(entry, expected, out, &offset);
    if (rc != ZE_OK) return rc;
    describe_entry(entry, kMethodStored, 0, expected, expected, mod_time, attributes, offset);
    entry.crc = 0;
    rc = put_local_header(entry, out);
    if (rc != ZE_OK) return rc;
    const std::int64_t data_start = stream_tell(out);
    if (data_start < 0) return ZE_INTERNAL_LOGIC;

    unsigned char* buffer = read_buffer(parts);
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


// What the analysis found out about a file.
struct Analysis {
    Choice choice = Choice::stored;
    bool shrink_runs = false;
    bool implode_runs = false;
    std::uint32_t crc = 0;
    std::uint32_t count = 0;  // bytes read
    std::uint32_t shrink_size = 0;
    std::uint32_t implode_size = 0;
    std::uint8_t flag_byte = 0;  // from the implode coder, kept whichever method wins
};

// The method chosen and the size of the data it writes.
struct Decision {
    std::uint16_t method = kMethodStored;
    std::uint32_t compressed_size = 0;
};

// One block of the analysis pass: the coders that run, in turn.
ErrorCode feed_block(CompressParts& parts, CoderGuard& guard, Analysis& a, InputFile& input, std::int32_t size,
                     unsigned char* block, std::size_t length, bool first_block) {
    a.count += static_cast<std::uint32_t>(length);
    if (a.shrink_runs) {
        ErrorCode rc = shr_p1(parts.shrink, block, length);
        if (rc != ZE_OK) return rc;
    }
    if (a.choice == Choice::both) {
        // A small file is taken whole by one read; more data means it grew.
        long extra = input_read(input.handle(), block + length, kBlockSize - length);
        if (extra != 0 || a.count != static_cast<std::uint32_t>(size)) return without_system_error(ZE_READ_FAILURE);
        ErrorCode rc = shr_size(parts.shrink, &a.shrink_size);
        if (rc != ZE_OK) return rc;
    }
    if (a.implode_runs) {
        if (first_block) {
            guard.implode_started();
            ErrorCode rc = imp_setup(parts.implode, size, settings().compress_level);
            if (rc != ZE_OK) return rc;
        }
        ErrorCode rc = imp_p1(parts.implode, block, static_cast<int>(length));
        if (rc != ZE_OK) return rc;
    }
    return ZE_OK;
}

// Reads the file through the coders that run and takes their sizes.
ErrorCode analyse(CompressParts& parts, CoderGuard& guard, Analysis& a, InputFile& input, std::int32_t size) {
    unsigned char* buffer = read_buffer(parts);
    if (buffer == nullptr) return ZE_OUT_OF_MEMORY;
    if (a.shrink_runs) {
        guard.shrink_started();
        ErrorCode rc = shr_setup(parts.shrink);
        if (rc != ZE_OK) return rc;
    }

    // With both coders the pass is one block: the file has at most 512 bytes.
    const std::size_t read_size = a.choice == Choice::both ? kBlockSize : kReadSize;
    bool first_block = true;
    for (;;) {
        long n = input_read(input.handle(), buffer, read_size);
        if (n < 0) return ZE_READ_FAILURE;
        if (n == 0) break;
        const std::size_t got = static_cast<std::size_t>(n);
        a.crc = crc32_update(a.crc, buffer, got);
        for (std::size_t at = 0; at < got; at += kBlockSize) {
            ErrorCode rc =
                feed_block(parts, guard, a, input, size, buffer + at, std::min(kBlockSize, got - at), first_block);
            if (rc != ZE_OK) return rc;
            first_block = false;
            if (a.choice == Choice::both) break;
        }
        if (a.choice == Choice::both) break;
    }

    if (show_sizes()) print_progress(" (n=%lu)", static_cast<unsigned long>(a.count));
    if (a.choice == Choice::shrink_only) {
        ErrorCode rc = shr_size(parts.shrink, &a.shrink_size);
        if (rc != ZE_OK) return rc;
    }
    if (a.shrink_runs && show_sizes()) print_progress(" (s=%lu)", static_cast<unsigned long>(a.shrink_size));
    if (a.implode_runs) {
        ErrorCode rc = imp_size(parts.implode, &a.implode_size, &a.flag_byte);
        if (rc != ZE_OK) return rc;
        if (show_sizes()) print_progress(" (i=%lu)", static_cast<unsigned long>(a.implode_size));
    }
    return ZE_OK;
}

// The smallest wins; ties go to shrunk, and a coder must beat the input. The
// coders not chosen are released, and the input too unless it is stored.
Decision choose(const Analysis& a, CoderGuard& guard, InputFile& input) {
    Decision d;
    if (a.implode_runs && a.implode_size < a.count &&
        (a.choice == Choice::implode_only || a.implode_size < a.shrink_size)) {
        d.method = kMethodImploded;
        d.compressed_size = a.implode_size;
        print_progress(" (imploded %d%%)", percent_saved(a.count, a.implode_size));
        guard.release_shrink();
        input.close();
    } else if (a.shrink_runs && a.shrink_size < a.count) {
        d.method = kMethodShrunk;
        d.compressed_size = a.shrink_size;
        print_progress(" (shrunk %d%%)", percent_saved(a.count, a.shrink_size));
        guard.release_implode();
        input.close();
    } else {
        d.method = kMethodStored;
        d.compressed_size = a.count;
        print_progress(" (stored 0%%)");
        guard.release_implode();
        guard.release_shrink();
    }
    return d;
}

// The local header and the data of the chosen method.
ErrorCode write_entry(CompressParts& parts, CoderGuard& guard, const Analysis& a, const Decision& d,
                      ArchiveEntry& entry, InputFile& input, DosDateTime mod_time, std::uint32_t attributes,
                      Stream* out) {
    // Where the entry goes, and whether it fits below 4 GiB.
    std::int64_t offset = 0;
    ErrorCode rc = entry_offset(entry, d.compressed_size, out, &offset);
    if (rc != ZE_OK) return rc;
    describe_entry(entry, d.method, a.flag_byte, d.compressed_size, a.count, mod_time, attributes, offset);
    entry.crc = a.crc;

    rc = put_local_header(entry, out);
    if (rc != ZE_OK) return rc;
    const std::int64_t data_start = stream_tell(out);
    if (d.method == kMethodImploded) {
        rc = imp_p2(parts.implode, out);
        if (rc != ZE_OK) return rc;
        guard.release_implode();
    } else if (d.method == kMethodShrunk) {
        rc = shr_p2(parts.shrink, out);
        if (rc != ZE_OK) return rc;
        guard.release_shrink();
    } else {
        rc = copy_stored(parts, input.handle(), out);
        if (rc != ZE_OK) return rc;
        input.close();
    }

    // The data must end exactly where the sizes say.
    if (data_start < 0 || stream_tell(out) != data_start + static_cast<std::int64_t>(d.compressed_size)) {
        return ZE_INTERNAL_LOGIC;
    }
    return ZE_OK;
}

}  // namespace

CompressContext::CompressContext() : parts_(std::make_unique<CompressParts>()) {}

CompressContext::~CompressContext() = default;

CoderChoice coder_choice(const char* disk_name, std::int32_t size) { return effective_choice(disk_name, size); }

bool compress_runs_implode(const ArchiveEntry& entry, std::int32_t size) {
    const Choice choice = effective_choice(entry.external_name().c_str(), size);
    return choice == Choice::both || choice == Choice::implode_only;
}

ErrorCode compress_file(CompressContext& ctx, ArchiveEntry& entry, Stream* out) {
    CompressParts& parts = ctx.parts();
    // Examine and open the file; nothing is written and the entry stays
    // unchanged when that fails.
    std::uint32_t attributes = 0;
    std::int32_t size = 0;
    DosDateTime mod_time = file_info(entry.external_name().c_str(), &attributes, &size);
    if (mod_time == 0 || size < 0) return ZE_FILE_NOT_FOUND;
    InputFile input(input_open(entry.external_name().c_str()));
    if (input.handle() < 0) return ZE_FILE_NOT_FOUND;
    // -m deletes the source only if it is still the file read here.
    if (settings().move_files) entry.parts_mut().source = input_identity(input.handle());

    Analysis a;
    a.choice = effective_choice(entry.external_name().c_str(), size);
    if (a.choice == Choice::stored)
        return store_in_one_pass(parts, entry, input.handle(), size, mod_time, attributes, out);
    a.shrink_runs = a.choice == Choice::both || a.choice == Choice::shrink_only;
    a.implode_runs = a.choice == Choice::both || a.choice == Choice::implode_only;

    CoderGuard guard(parts);
    ErrorCode rc = analyse(parts, guard, a, input, size);
    if (rc != ZE_OK) return rc;
    const Decision d = choose(a, guard, input);
    // The file must not have changed size since it was examined.
    if (a.count != static_cast<std::uint32_t>(size)) return without_system_error(ZE_READ_FAILURE);
    rc = write_entry(parts, guard, a, d, entry, input, mod_time, attributes, out);
    if (rc != ZE_OK) return rc;
    print_progress("\n");
    return ZE_OK;
}

std::string compress_take_message(CompressContext& ctx) { return imp_take_message(ctx.parts().implode); }

void compress_save_history(const CompressContext& ctx, ImplodeHistory& history) {
    imp_save_history(ctx.parts().implode, history);
}

ErrorCode compress_load_history(CompressContext& ctx, const ImplodeHistory& history) {
    return imp_load_history(ctx.parts().implode, history);
}

void compress_clear(CompressContext& ctx) {
    shr_clear(ctx.parts().shrink);
    imp_clear(ctx.parts().implode);
}

}  // namespace tolva
