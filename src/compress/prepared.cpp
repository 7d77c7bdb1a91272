// A file compressed ahead of its turn: the analysis on a compressing thread,
// the output at the archive on the writing thread. The steps follow
// compress_file one for one, so that results, texts and bytes agree.
#include "compress/prepared.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/report.h"
#include "base/settings.h"
#include "base/zip_format.h"
#include "compress/compress.h"
#include "compress_parts.h"
#include "compress_steps.h"
#include "shrink.h"
#include "spill/spill.h"

namespace tolva {

using namespace compress_detail;

namespace {

// Compressed data larger than this waits for its turn in a file of the
// temporary directory (its name begins "_P"), not in memory.
constexpr std::uint32_t kPackedInMemory = 64 * 1024;
constexpr char kPackedLetter = 'P';

void append_format(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& text, const char* format, ...) {
    char line[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) text.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

// One file's analysis on one thread's coders.
class Analysis {
public:
    Analysis(CompressContext& ctx, PreparedEntry& prepared)
        : implode_(ctx.parts().implode), shrink_(ctx.parts().shrink), prepared_(prepared) {}

    // Records a failure with the errno it left and the coder's explanation,
    // then clears both coders: this thread goes on with other files, where
    // the one-thread run would end.
    void fail(ErrorCode& slot, ErrorCode rc) {
        slot = rc;
        prepared_.error_number = errno;
        prepared_.coder_message = imp_take_message(implode_);
        imp_clear(implode_);
        shr_clear(shrink_);
    }

    // Codes the chosen method's data into memory, or into a file of the
    // temporary directory when it is large.
    ErrorCode pack() {
        if (prepared_.compressed_size > kPackedInMemory) return pack_to_file();
        char* bytes = nullptr;
        std::size_t length = 0;
        Stream* memory = stream_open_memory(&bytes, &length);
        if (memory == nullptr) return ZE_OUT_OF_MEMORY;
        ErrorCode rc = prepared_.method == kMethodImploded ? imp_p2(implode_, memory) : shr_p2(shrink_, memory);
        const bool closed = stream_close(memory) == 0;
        if (rc == ZE_OK && !closed) rc = ZE_OUT_OF_MEMORY;
        if (rc == ZE_OK) prepared_.packed.assign(bytes, bytes + length);
        std::free(bytes);
        return rc;
    }

    ErrorCode pack_to_file() {
        ErrorCode rc = prepared_.packed_file.create(kPackedLetter);
        if (rc != ZE_OK) return rc;
        Stream* file = stream_over(prepared_.packed_file);
        if (file == nullptr) return ZE_TEMP_FILE;
        rc = prepared_.method == kMethodImploded ? imp_p2(implode_, file) : shr_p2(shrink_, file);
        if (stream_flush(file) != 0 && rc == ZE_OK) rc = ZE_TEMP_FILE;
        if (stream_close(file) != 0 && rc == ZE_OK) rc = ZE_TEMP_FILE;
        return rc;
    }

    ImplodeContext& implode_;
    ShrinkContext& shrink_;
    PreparedEntry& prepared_;
};


// Copies `size` bytes of compressed data from the start of a temporary file.
ErrorCode copy_packed(int fd, std::uint32_t size, Stream* out) {
    std::vector<unsigned char> buffer(kReadSize);
    std::uint32_t done = 0;
    while (done < size) {
        const std::size_t want = std::min<std::size_t>(buffer.size(), size - done);
        long n = input_read_at(fd, buffer.data(), want, done);
        if (n <= 0) return ZE_TEMP_FILE;
        const std::size_t length = static_cast<std::size_t>(n);
        if (stream_write(buffer.data(), 1, length, out) != length) return ZE_TEMP_FILE;
        done += static_cast<std::uint32_t>(length);
    }
    return ZE_OK;
}

// Copies a file from its start to out, as compress_file copies a file stored
// after its analysis.
ErrorCode copy_file(int handle, Stream* out) {
    if (input_rewind(handle) != 0) return ZE_READ_FAILURE;
    std::vector<unsigned char> buffer(kReadSize);
    for (;;) {
        long n = input_read(handle, buffer.data(), buffer.size());
        if (n < 0) return ZE_READ_FAILURE;
        if (n == 0) return ZE_OK;
        const std::size_t length = static_cast<std::size_t>(n);
        if (stream_write(buffer.data(), 1, length, out) != length) return ZE_TEMP_FILE;
    }
}

}  // namespace

void prepare_thread(std::size_t largest) {
    // A first-pass record per byte at most (4 bytes each); shrink codes of
    // at most 13 bits per byte.
    spill_set_thread_memory(4 * largest + 1024);
}

namespace {

// The analysis of one file whose bytes come from `next`, which gives the
// next piece of the file (at most kReadSize bytes, an empty one at the
// end) or a failure. The steps and texts are compress_file's.
template <typename NextPiece>
void analyse(CompressContext& ctx, PreparedEntry& prepared, const FileFacts& facts, CoderChoice choice,
             const ImplodeHistory& history, NextPiece next) {
    Analysis a(ctx, prepared);
    const bool shrink_runs = choice == CoderChoice::both || choice == CoderChoice::shrink_only;
    const bool implode_runs = choice == CoderChoice::both || choice == CoderChoice::implode_only;
    const bool progress = settings().show_progress;

    if (shrink_runs) {
        ErrorCode rc = shr_setup(a.shrink_);
        if (rc != ZE_OK) return a.fail(prepared.result, rc);
    }

    // The analysis pass, in the blocks compress_file hands the coders.
    std::uint32_t count = 0;
    std::uint32_t shrink_size = 0;
    std::uint32_t implode_size = 0;
    std::uint8_t flag_byte = 0;
    bool first_block = true;
    for (;;) {
        const unsigned char* piece = nullptr;
        std::size_t got = 0;
        ErrorCode read = next(piece, got);
        if (read != ZE_OK) return a.fail(prepared.result, read);
        if (got == 0) break;
        prepared.crc = crc32_update(prepared.crc, piece, got);
        for (std::size_t at = 0; at < got; at += kBlockSize) {
            const unsigned char* block = piece + at;
            const std::size_t length = std::min(kBlockSize, got - at);
            count += static_cast<std::uint32_t>(length);
            if (shrink_runs) {
                ErrorCode rc = shr_p1(a.shrink_, block, length);
                if (rc != ZE_OK) return a.fail(prepared.result, rc);
            }
            if (choice == CoderChoice::both) {
                ErrorCode rc = shr_size(a.shrink_, &shrink_size);
                if (rc != ZE_OK) return a.fail(prepared.result, rc);
            }
            if (implode_runs) {
                if (first_block) {
                    ErrorCode rc = imp_load_history(a.implode_, history);
                    if (rc == ZE_OK) rc = imp_setup(a.implode_, facts.size, settings().compress_level);
                    if (rc != ZE_OK) return a.fail(prepared.result, rc);
                }
                ErrorCode rc = imp_p1(a.implode_, block, static_cast<int>(length));
                if (rc != ZE_OK) return a.fail(prepared.result, rc);
            }
            first_block = false;
            if (choice == CoderChoice::both) break;
        }
        if (choice == CoderChoice::both) break;
    }

    if (show_sizes()) append_format(prepared.progress, " (n=%lu)", static_cast<unsigned long>(count));
    if (choice == CoderChoice::shrink_only) {
        ErrorCode rc = shr_size(a.shrink_, &shrink_size);
        if (rc != ZE_OK) return a.fail(prepared.result, rc);
    }
    if (shrink_runs && show_sizes())
        append_format(prepared.progress, " (s=%lu)", static_cast<unsigned long>(shrink_size));
    if (implode_runs) {
        ErrorCode rc = imp_size(a.implode_, &implode_size, &flag_byte);
        if (rc != ZE_OK) return a.fail(prepared.result, rc);
        if (show_sizes()) append_format(prepared.progress, " (i=%lu)", static_cast<unsigned long>(implode_size));
    }

    prepared.flag_byte = flag_byte;
    prepared.count = count;
    if (implode_runs && implode_size < count &&
        (choice == CoderChoice::implode_only || implode_size < shrink_size)) {
        prepared.method = kMethodImploded;
        prepared.compressed_size = implode_size;
        if (progress) append_format(prepared.progress, " (imploded %d%%)", percent_saved(count, implode_size));
        if (choice == CoderChoice::both) shr_clear(a.shrink_);
    } else if (shrink_runs && shrink_size < count) {
        prepared.method = kMethodShrunk;
        prepared.compressed_size = shrink_size;
        if (progress) append_format(prepared.progress, " (shrunk %d%%)", percent_saved(count, shrink_size));
        if (choice == CoderChoice::both) imp_clear(a.implode_);
    } else {
        prepared.method = kMethodStored;
        prepared.compressed_size = count;
        if (progress) append_format(prepared.progress, " (stored 0%%)");
        if (implode_runs) imp_clear(a.implode_);
        if (shrink_runs) shr_clear(a.shrink_);
    }
    // The file must not have changed size since it was examined.
    if (count != static_cast<std::uint32_t>(facts.size))
        return a.fail(prepared.result, without_system_error(ZE_READ_FAILURE));
    if (prepared.method == kMethodStored) return;

    ErrorCode rc = a.pack();
    if (rc != ZE_OK) return a.fail(prepared.output_result, rc);
    if (prepared.method == kMethodImploded) imp_clear(a.implode_);
    else shr_clear(a.shrink_);
}

}  // namespace

void prepare_entry(CompressContext& ctx, PreparedEntry& prepared, const std::vector<unsigned char>& data,
                   const FileFacts& facts, CoderChoice choice, const ImplodeHistory& history) {
    std::size_t at = 0;
    analyse(ctx, prepared, facts, choice, history, [&](const unsigned char*& piece, std::size_t& got) {
        piece = data.data() + at;
        got = std::min(kReadSize, data.size() - at);
        at += got;
        return ZE_OK;
    });
}

void prepare_file(CompressContext& ctx, PreparedEntry& prepared, int handle, const FileFacts& facts,
                  CoderChoice choice, const ImplodeHistory& history) {
    unsigned char* buffer = read_buffer(ctx.parts());
    if (buffer == nullptr) {
        prepared.result = ZE_OUT_OF_MEMORY;
        prepared.error_number = errno;
        return;
    }
    analyse(ctx, prepared, facts, choice, history, [&](const unsigned char*& piece, std::size_t& got) {
        const long n = input_read(handle, buffer, kReadSize);
        if (n < 0) return ZE_READ_FAILURE;
        piece = buffer;
        got = static_cast<std::size_t>(n);
        return ZE_OK;
    });
}

ErrorCode write_prepared(ArchiveEntry& entry, const PreparedEntry& prepared, const FileFacts& facts,
                         const std::vector<unsigned char>& data, int handle, Stream* out) {
    if (!prepared.progress.empty()) print_progress("%s", prepared.progress.c_str());
    auto failed = [&](ErrorCode rc) {
        errno = prepared.error_number;
        return rc;
    };
    if (prepared.result != ZE_OK) return failed(prepared.result);
    std::int64_t offset = 0;
    ErrorCode rc = entry_offset(entry, prepared.compressed_size, out, &offset);
    if (rc != ZE_OK) return rc;
    describe_entry(entry, prepared.method, prepared.flag_byte, prepared.compressed_size,
                   prepared.count, facts.mod_time, facts.attributes, offset);
    entry.crc = prepared.crc;

    rc = put_local_header(entry, out);
    if (rc != ZE_OK) return rc;
    const std::int64_t data_start = stream_tell(out);
    if (prepared.output_result != ZE_OK) return failed(prepared.output_result);
    if (prepared.method == kMethodStored && handle >= 0) {
        rc = copy_file(handle, out);
        if (rc != ZE_OK) return rc;
    } else if (prepared.packed_file.is_open()) {
        rc = copy_packed(prepared.packed_file.fd(), prepared.compressed_size, out);
        if (rc != ZE_OK) return rc;
    } else {
        const std::vector<unsigned char>& bytes = prepared.method == kMethodStored ? data : prepared.packed;
        if (stream_write(bytes.data(), 1, bytes.size(), out) != bytes.size()) return ZE_TEMP_FILE;
    }
    // The implode coder flushes the archive behind its data and checks it.
    if (prepared.method == kMethodImploded) {
        (void)stream_flush(out);
        if (stream_error(out) != 0) return ZE_TEMP_FILE;
    }
    if (data_start < 0 || stream_tell(out) != data_start + static_cast<std::int64_t>(prepared.compressed_size)) {
        return ZE_INTERNAL_LOGIC;
    }
    print_progress("\n");
    return ZE_OK;
}

}  // namespace tolva
