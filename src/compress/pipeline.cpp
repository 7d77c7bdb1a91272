// The pipeline of one file: the analysis over a source, the winner rule, the
// coded output into a sink, and the local header with the data behind it.
#include "pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/zip_format.h"
#include "compress/compress.h"
#include "compress_parts.h"

namespace tolva::compress_detail {

unsigned char* read_buffer(CompressParts& parts) {
    if (!parts.read_buffer)
        parts.read_buffer.reset(static_cast<unsigned char*>(::operator new[](kReadSize, kReadAlignment, std::nothrow)));
    return parts.read_buffer.get();
}

namespace {
bool show_progress(const CompressOptions& options) {
    return options.reporter != nullptr && options.reporter->shows_progress();
}
}  // namespace

bool show_sizes(const CompressOptions& options) {
    return show_progress(options) && options.reporter->shows_diagnostics();
}

void add_text(const CompressOptions& options, std::string& text, const char* format, ...) {
    if (!show_progress(options)) return;
    char line[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) text.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

void add_count_text(const CompressOptions& options, std::string& text, std::uint32_t count) {
    if (show_sizes(options)) add_text(options, text, " (n=%lu)", static_cast<unsigned long>(count));
}

void add_stored_text(const CompressOptions& options, std::string& text) {
    add_text(options, text, " (stored 0%%)");
}

void print_text(const CompressOptions& options, const std::string& text) {
    if (!text.empty() && show_progress(options)) options.reporter->progress("%s", text.c_str());
}

ErrorCode HandleSource::next(std::size_t most, const unsigned char*& piece, std::size_t& got) {
    const long n = input_read(handle_, buffer_, most);
    if (n < 0) return ZE_READ_FAILURE;
    piece = buffer_;
    got = static_cast<std::size_t>(n);
    return ZE_OK;
}

bool HandleSource::at_end() {
    // Read behind the block in use, which the coders still need.
    return input_read(handle_, buffer_ + kBlockSize, kBlockSize) == 0;
}

ErrorCode HandleSource::copy_to(Stream* out, const Analysis& a) {
    if (input_rewind(handle_) != 0) return ZE_READ_FAILURE;
    std::uint32_t copied = 0;
    std::uint32_t crc = 0;
    for (;;) {
        const long n = input_read(handle_, buffer_, kReadSize);
        if (n < 0) return ZE_READ_FAILURE;
        if (n == 0) break;
        const std::size_t length = static_cast<std::size_t>(n);
        // A file that grew is not copied further.
        if (length > a.count - copied) return without_system_error(ZE_READ_FAILURE);
        crc = crc32_update(crc, buffer_, length);
        copied += static_cast<std::uint32_t>(length);
        if (stream_write(buffer_, 1, length, out) != length) return ZE_TEMP_FILE;
    }
    if (copied != a.count || crc != a.crc) return without_system_error(ZE_READ_FAILURE);
    return ZE_OK;
}

bool HandleSource::written_since() const {
    const std::int64_t now = input_modified(handle_);
    return modified_ >= 0 && now >= 0 && now != modified_;
}

ErrorCode MemorySource::next(std::size_t most, const unsigned char*& piece, std::size_t& got) {
    piece = data_ + at_;
    got = std::min(most, size_ - at_);
    at_ += got;
    return ZE_OK;
}

bool MemorySource::at_end() { return at_ == size_; }

long HandleSource::read_at(unsigned char* place, std::size_t length, std::int64_t offset) const {
    std::size_t got = 0;
    while (got < length) {
        const long n = input_read_at(handle_, place + got, length - got, offset + static_cast<std::int64_t>(got));
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

long MemorySource::read_at(unsigned char* place, std::size_t length, std::int64_t offset) const {
    const std::size_t at = static_cast<std::size_t>(offset);
    if (offset < 0 || at >= size_) return 0;
    const std::size_t n = std::min(length, size_ - at);
    std::memcpy(place, data_ + at, n);
    return static_cast<long>(n);
}

// The bytes in memory are the ones analysed.
ErrorCode MemorySource::copy_to(Stream* out, const Analysis&) {
    return size_ == 0 || stream_write(data_, 1, size_, out) == size_ ? ZE_OK : ZE_TEMP_FILE;
}

CoderGuard::~CoderGuard() {
    const int saved = errno;
    release_shrink();
    release_implode();
    if (threads_ != nullptr) threads_->release();
    errno = saved;
}

void CoderGuard::hold_thread(ThreadBudget* threads) {
    if (threads_ != nullptr || threads == nullptr) return;
    threads_ = threads;
    threads_->hold();
}

unsigned CoderGuard::borrow_threads(unsigned most) {
    const unsigned taken = threads_ != nullptr ? threads_->take(most) : 0;
    borrowed_ += taken;
    return taken;
}

void CoderGuard::release_shrink() {
    if (shrink_) shr_clear(parts_.shrink);
    shrink_ = false;
}

void CoderGuard::release_implode() {
    if (implode_) imp_clear(parts_.implode);
    implode_ = false;
    if (borrowed_ != 0) threads_->release(borrowed_);
    borrowed_ = 0;
}

namespace {

// Sets the implode coder up for the file, from the history when there is one.
ErrorCode start_implode(const CompressOptions& options, CompressParts& parts, CoderGuard& guard, std::int32_t size,
                        const ImplodeHistory* history) {
    guard.implode_started();
    if (history != nullptr) {
        ErrorCode rc = imp_load_history(parts.implode, *history);
        if (rc != ZE_OK) return rc;
    }
    return imp_setup(parts.implode, size, options.level, options.implode_form);
}

// One block of the analysis: the coders that run, in turn.
ErrorCode feed_block(const CompressOptions& options, CompressParts& parts, CoderGuard& guard, Analysis& a,
                     Source& source, std::int32_t size, const ImplodeHistory* history, const unsigned char* block,
                     std::size_t length, bool first_block) {
    a.count += static_cast<std::uint32_t>(length);
    if (a.shrink_runs()) {
        ErrorCode rc = shr_p1(parts.shrink, block, length);
        if (rc != ZE_OK) return rc;
    }
    if (a.choice == CoderChoice::both) {
        // A small file is taken whole by one read; more data means it grew.
        if (!source.at_end() || a.count != static_cast<std::uint32_t>(size))
            return without_system_error(ZE_READ_FAILURE);
        ErrorCode rc = shr_size(parts.shrink, &a.shrink_size);
        if (rc != ZE_OK) return rc;
    }
    if (a.implode_runs()) {
        if (first_block) {
            ErrorCode rc = start_implode(options, parts, guard, size, history);
            if (rc != ZE_OK) return rc;
        }
        ErrorCode rc = imp_p1(parts.implode, block, static_cast<int>(length));
        if (rc != ZE_OK) return rc;
    }
    return ZE_OK;
}

// A large file imploded alone, in pieces on the threads of the run that are
// free: its size, flags and CRC, the bytes and the ring exactly those of one
// thread. False when that was not done (no thread free, or the coder left
// the file to the one-thread order); the threads stay borrowed until the
// coder is released.
bool implode_in_pieces(const CompressOptions& options, CompressParts& parts, CoderGuard& guard, Analysis& a,
                       const Source& source, std::int32_t size, const ImplodeHistory* history) {
    if (a.choice != CoderChoice::implode_only || size < kImplodeParallelFrom) return false;
    // The pieces take the coder's own form; a form fixed by the caller runs on one thread.
    if (options.implode_form.window != ImplodeForm::Window::by_size ||
        options.implode_form.trees != ImplodeForm::Trees::smaller)
        return false;
    const unsigned extra = guard.borrow_threads(kMostImplodeThreads - 1);
    if (extra == 0) return false;
    guard.implode_started();
    const ImplodeReader read = [&source](unsigned char* place, std::size_t length, std::int64_t offset) {
        return source.read_at(place, length, offset);
    };
    std::uint32_t crc = 0;
    if ((history != nullptr && imp_load_history(parts.implode, *history) != ZE_OK) ||
        !imp_size_parallel(parts.implode, read, size, options.level, ImplodeSplit{extra + 1, {}}, &a.implode_size,
                           &a.flag_byte, &crc)) {
        guard.release_implode();  // idle: nothing to clear but the threads
        return false;
    }
    a.crc = crc;
    a.count = static_cast<std::uint32_t>(size);
    return true;
}

// Reads the file through the coders that run and takes their sizes.
ErrorCode feed_and_size(const CompressOptions& options, CompressParts& parts, CoderGuard& guard, Analysis& a,
                        Source& source, std::int32_t size, const ImplodeHistory* history) {
    guard.hold_thread(options.threads);
    if (implode_in_pieces(options, parts, guard, a, source, size, history)) {
        add_count_text(options, a.progress, a.count);
        if (show_sizes(options)) add_text(options, a.progress, " (i=%lu)", static_cast<unsigned long>(a.implode_size));
        return ZE_OK;
    }
    if (a.shrink_runs()) {
        guard.shrink_started();
        ErrorCode rc = shr_setup(parts.shrink);
        if (rc != ZE_OK) return rc;
    }
    // With both coders the pass is one block: the file has at most 512 bytes.
    const bool one_block = a.choice == CoderChoice::both;
    const std::size_t read_size = one_block ? kBlockSize : kReadSize;
    bool first_block = true;
    for (;;) {
        const unsigned char* piece = nullptr;
        std::size_t got = 0;
        ErrorCode rc = source.next(read_size, piece, got);
        if (rc != ZE_OK) return rc;
        if (got == 0) break;
        a.crc = crc32_update(a.crc, piece, got);
        for (std::size_t at = 0; at < got; at += kBlockSize) {
            rc = feed_block(options, parts, guard, a, source, size, history, piece + at, std::min(kBlockSize, got - at),
                            first_block);
            if (rc != ZE_OK) return rc;
            first_block = false;
            if (one_block) break;
        }
        if (one_block) break;
    }

    // A file emptied since it was examined gave the coders no block: that is
    // a change of size, reported as one, not a coder asked out of turn.
    if (first_block && size != 0) return without_system_error(ZE_READ_FAILURE);

    // Only the C library implodes an empty buffer (the program stores empty
    // files): the coder is set up without a block.
    if (a.implode_runs() && first_block && size == 0) {
        ErrorCode rc = start_implode(options, parts, guard, size, history);
        if (rc != ZE_OK) return rc;
    }
    add_count_text(options, a.progress, a.count);
    if (a.choice == CoderChoice::shrink_only) {
        ErrorCode rc = shr_size(parts.shrink, &a.shrink_size);
        if (rc != ZE_OK) return rc;
    }
    if (a.shrink_runs() && show_sizes(options))
        add_text(options, a.progress, " (s=%lu)", static_cast<unsigned long>(a.shrink_size));
    if (a.implode_runs()) {
        ErrorCode rc = imp_size(parts.implode, &a.implode_size, &a.flag_byte);
        if (rc != ZE_OK) return rc;
        if (show_sizes(options)) add_text(options, a.progress, " (i=%lu)", static_cast<unsigned long>(a.implode_size));
    }
    return ZE_OK;
}

// The smallest wins; ties go to shrunk, and a coder must beat the input
// unless its data is to be kept. The coders not chosen are released.
void choose(const CompressOptions& options, Analysis& a, CoderGuard& guard) {
    const bool keep = options.keep_coded && a.choice != CoderChoice::both;
    if (a.implode_runs() && (a.implode_size < a.count || keep) &&
        (a.choice == CoderChoice::implode_only || a.implode_size < a.shrink_size)) {
        a.method = kMethodImploded;
        a.compressed_size = a.implode_size;
        add_text(options, a.progress, " (imploded %d%%)", percent_saved(a.count, a.implode_size));
        guard.release_shrink();
    } else if (a.shrink_runs() && (a.shrink_size < a.count || keep)) {
        a.method = kMethodShrunk;
        a.compressed_size = a.shrink_size;
        add_text(options, a.progress, " (shrunk %d%%)", percent_saved(a.count, a.shrink_size));
        guard.release_implode();
    } else {
        a.method = kMethodStored;
        a.compressed_size = a.count;
        add_stored_text(options, a.progress);
        guard.release_implode();
        guard.release_shrink();
    }
}

}  // namespace

ErrorCode analyse(const CompressOptions& options, CompressParts& parts, CoderGuard& guard, Analysis& a,
                  Source& source, std::int32_t size, const ImplodeHistory* history) {
    ErrorCode rc = feed_and_size(options, parts, guard, a, source, size, history);
    if (rc != ZE_OK) return rc;
    choose(options, a, guard);
    // The file must not have changed size since it was examined, nor have
    // been written to while it was read: the entry would then hold bytes of
    // no one version of it, which its CRC cannot tell.
    if (a.count != static_cast<std::uint32_t>(size)) return without_system_error(ZE_READ_FAILURE);
    if (source.written_since()) return without_system_error(ZE_READ_FAILURE);
    return ZE_OK;
}

ErrorCode code_output(CompressParts& parts, CoderGuard& guard, const Analysis& a, Stream* sink) {
    if (a.method == kMethodImploded) {
        ErrorCode rc = imp_p2(parts.implode, sink);
        if (rc != ZE_OK) return rc;
        guard.release_implode();
    } else {
        ErrorCode rc = shr_p2(parts.shrink, sink);
        if (rc != ZE_OK) return rc;
        guard.release_shrink();
    }
    return ZE_OK;
}

ErrorCode entry_offset(const ArchiveEntry& entry, std::uint32_t data_size, Stream* out, std::int64_t* offset) {
    *offset = stream_tell(out);
    if (*offset < 0) return ZE_WRITE_FAILURE;
    const std::uint64_t entry_end = static_cast<std::uint64_t>(*offset) + kLocalHeaderSize + entry.name.size() +
                                    entry.local_extra_length + data_size;
    return entry_end > kArchiveLimit ? ZE_ENTRY_TOO_BIG : ZE_OK;
}

void describe_entry(ArchiveEntry& entry, std::uint16_t method, std::uint8_t flag_byte, std::uint32_t compressed_size,
                    std::uint32_t count, DosDateTime mod_time, std::uint32_t attributes, std::int64_t offset) {
    // An old entry keeps its name as the archive had it, and with it the
    // mark of a name another tool stored as UTF-8 (flag bit 11). Such an
    // entry is recorded as made on host 14, a FAT file system with long
    // names: DOS attributes as ever, but extractors that convert the names
    // of host 0 from code page 437 would garble a UTF-8 one. The extra
    // fields that state the old file's times go with the old data.
    // An entry that the old archive records as made on Unix (host 3) stays
    // so, with the file's mode in the high half of its attributes, so that
    // extractors restore its permissions (an execute bit among them).
    constexpr std::uint16_t kMadeOnLongNameFat = 0x0E00;
    constexpr std::uint16_t kMadeOnUnix = 0x0300;
    const bool unix_entry = (entry.version_made_by >> 8) == (kMadeOnUnix >> 8);
    const std::uint16_t name_flag = entry.local_flags & kFlagUtf8Name;
    entry.version_made_by = unix_entry  ? kMadeOnUnix | kVersionMadeBy
                            : name_flag ? kMadeOnLongNameFat | kVersionMadeBy
                                        : kVersionMadeBy;
    entry.version_needed = kVersionNeeded;
    drop_time_extras(entry);
    entry.flags = static_cast<std::uint16_t>(flag_byte | name_flag);
    entry.local_flags = entry.flags;
    entry.descriptor_length = 0;  // the sizes are in the local header
    entry.method = method;
    entry.mod_time = mod_time;
    entry.compressed_size = compressed_size;
    entry.uncompressed_size = count;
    entry.name_length = static_cast<std::uint16_t>(entry.name.size());
    entry.disk_start = 0;
    entry.internal_attributes = 0;
    entry.external_attributes = unix_entry ? (attributes & 0xFFFF00FFu) : (attributes & 0xFF);
    entry.local_offset = static_cast<std::uint32_t>(offset);
}

}  // namespace tolva::compress_detail
