// compress_file: one file on disk into one archive entry, choosing among
// stored, shrunk and imploded.
//
// Both coders analyse the input first and report their exact sizes, so the
// local header is written once, with final values, right before the data.
// A file stored by name (or empty) is read once: it is copied as its CRC is
// taken, and the header is then written again with the CRC in place.
//
// Any other file goes through the one pipeline (pipeline.h) with the open
// file as its source and the archive as its sink. A guard clears the coders
// a call started on every way out of it.
#include "compress/compress.h"

#include "base/zip_format.h"
#include "compress/prepared.h"
#include "compress_parts.h"
#include "pipeline.h"

namespace tolva {

using namespace compress_detail;

namespace {

constexpr std::int32_t kBothLimit = 512;  // files up to this size try both coders

using Choice = CoderChoice;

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

}  // namespace

CoderChoice coder_choice(const CompressOptions& options, const char* disk_name, std::int32_t size) {
    Choice choice;
    if (options.store_suffixes && suffix_match(disk_name, options.store_suffixes->c_str())) {
        choice = Choice::stored;
    } else if (options.methods == method_shrink_only) {
        choice = Choice::shrink_only;
    } else if (options.methods == method_implode_only) {
        choice = Choice::implode_only;
    } else {
        choice = Choice::both;
    }
    if (choice == Choice::both && size > kBothLimit) choice = Choice::implode_only;
    if (size == 0) choice = Choice::stored;
    return choice;
}

namespace {

// A file known to be stored before it is read: the header goes out first
// with the size it must have, the data is copied while its CRC is taken,
// and the header is written again with the CRC. Copying what was checked
// also means a file rewritten under us cannot get a CRC of other bytes.
ErrorCode store_in_one_pass(const CompressOptions& options, CompressParts& parts, ArchiveEntry& entry, int handle,
                            std::int32_t size, DosDateTime mod_time, std::uint32_t attributes, Stream* out) {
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
    std::string progress;
    add_count_text(options, progress, count);
    add_stored_text(options, progress);
    print_text(options, progress);

    entry.crc = crc;
    if (stream_seek(out, offset, SEEK_SET) != 0) return ZE_TEMP_FILE;
    rc = put_local_header(entry, out);
    if (rc != ZE_OK) return rc;
    const std::int64_t data_end = data_start + static_cast<std::int64_t>(expected);
    if (stream_seek(out, data_end, SEEK_SET) != 0) return ZE_TEMP_FILE;
    print_text(options, "\n");
    return ZE_OK;
}

}  // namespace

CompressContext::CompressContext(CompressOptions options) : parts_(std::make_unique<CompressParts>()) {
    set_options(std::move(options));
}

void CompressContext::set_options(CompressOptions options) {
    options_ = std::move(options);
    const SpillPlace place{options_.spill_memory, options_.temp_dir};
    parts_->shrink.spill = place;
    parts_->implode.spill = place;
}

CompressContext::~CompressContext() = default;

ErrorCode compress_file(CompressContext& ctx, ArchiveEntry& entry, Stream* out) {
    const CompressOptions& options = ctx.options();
    CompressParts& parts = ctx.parts();
    // Examine and open the file; nothing is written and the entry stays
    // unchanged when that fails.
    std::uint32_t attributes = 0;
    std::int32_t size = 0;
    FileIdentity examined;
    DosDateTime mod_time = file_info(entry.external_name().c_str(), &attributes, &size, &examined);
    if (mod_time == 0 || size < 0) return ZE_FILE_NOT_FOUND;
    InputFile input(input_open(entry.external_name().c_str(), examined));
    if (input.handle() < 0) return ZE_FILE_NOT_FOUND;
    // -m deletes the source only if it is still the file read here.
    if (options.note_source) entry.parts_mut().source = input_identity(input.handle());

    const FileFacts facts{mod_time, attributes, size};
    const Choice choice = coder_choice(options, entry.external_name().c_str(), size);
    if (choice == Choice::stored)
        return store_in_one_pass(options, parts, entry, input.handle(), size, mod_time, attributes, out);

    unsigned char* buffer = read_buffer(parts);
    if (buffer == nullptr) return ZE_OUT_OF_MEMORY;
    HandleSource source(input.handle(), buffer);
    CoderGuard guard(parts);
    Analysis a;
    a.choice = choice;
    ErrorCode rc = analyse(options, parts, guard, a, source, size, nullptr);
    print_text(options, a.progress);
    if (rc != ZE_OK) return rc;
    // A coded file is not read again.
    if (a.method != kMethodStored) input.close();
    rc = write_entry(entry, a, facts, out, [&] {
        return a.method == kMethodStored ? source.copy_to(out, a) : code_output(parts, guard, a, out);
    });
    if (rc != ZE_OK) return rc;
    print_text(options, "\n");
    return ZE_OK;
}

unsigned ThreadBudget::take(unsigned most) {
    const std::size_t sharing = 1 + queued_.load(std::memory_order_relaxed);
    int free = free_.load(std::memory_order_relaxed);
    for (;;) {
        const int share = static_cast<int>(static_cast<std::size_t>(free > 0 ? free : 0) / sharing);
        if (share <= 0 || most == 0) return 0;
        const int taken = share < static_cast<int>(most) ? share : static_cast<int>(most);
        if (free_.compare_exchange_weak(free, free - taken, std::memory_order_relaxed)) return static_cast<unsigned>(taken);
    }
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
