// A file compressed ahead of its turn: the pipeline with a file in memory or
// read as it goes for its source, and memory or a packed file for its sink,
// on a compressing thread; the entry written at the archive on the writing
// thread.
#include "compress/prepared.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/zip_format.h"
#include "compress/compress.h"
#include "compress_parts.h"
#include "pipeline.h"
#include "spill/spill.h"

namespace tolva {

using namespace compress_detail;

namespace {

// Compressed data larger than this waits for its turn in a file of the
// temporary directory (its name begins "_P"), not in memory.
constexpr std::uint32_t kPackedInMemory = 64 * 1024;
constexpr char kPackedLetter = 'P';

// Codes the chosen method's data into memory.
ErrorCode pack_in_memory(CompressParts& parts, CoderGuard& guard, PreparedEntry& prepared) {
    MemoryStream memory;
    if (memory.stream() == nullptr) return ZE_OUT_OF_MEMORY;
    ErrorCode rc = code_output(parts, guard, prepared.analysis, memory.stream());
    const bool closed = memory.close();
    if (rc == ZE_OK && !closed) rc = ZE_OUT_OF_MEMORY;
    if (rc == ZE_OK) prepared.packed.assign(memory.data(), memory.data() + memory.size());
    return rc;
}

// Codes the chosen method's data into a file of the temporary directory.
ErrorCode pack_to_file(const CompressOptions& options, CompressParts& parts, CoderGuard& guard,
                       PreparedEntry& prepared) {
    ErrorCode rc = prepared.packed_file.create(options.temp_dir, kPackedLetter, TempNaming::never);
    if (rc != ZE_OK) return rc;
    Stream* file = stream_over(prepared.packed_file);
    if (file == nullptr) return ZE_TEMP_FILE;
    rc = code_output(parts, guard, prepared.analysis, file);
    if (stream_flush(file) != 0 && rc == ZE_OK) rc = ZE_TEMP_FILE;
    if (stream_close(file) != 0 && rc == ZE_OK) rc = ZE_TEMP_FILE;
    return rc;
}

// Copies `size` bytes of compressed data from the start of a temporary
// file, as one range in the kernel where the file systems allow it. A file
// of the run's own that cannot be read is a temporary file's failure.
ErrorCode copy_packed(int fd, std::uint32_t size, Stream* out) {
    std::uint64_t copied = 0;
    const ErrorCode rc = copy_handle_range(fd, 0, out, size, &copied);
    return rc == ZE_READ_FAILURE || rc == ZE_UNEXPECTED_EOF ? ZE_TEMP_FILE : rc;
}

// The pipeline on a compressing thread: every failure is kept, with the
// errno it left and the coder's explanation, for the file's turn; the
// coders are cleared, since this thread goes on with other files.
void prepare(CompressContext& ctx, PreparedEntry& prepared, Source& source, const FileFacts& facts,
             CoderChoice choice, const ImplodeHistory& history) {
    CompressParts& parts = ctx.parts();
    auto fail = [&](ErrorCode& slot, ErrorCode rc) {
        slot = rc;
        prepared.error_number = errno;
        prepared.coder_message = imp_take_message(parts.implode);
    };
    CoderGuard guard(parts);
    Analysis& a = prepared.analysis;
    a.choice = choice;
    ErrorCode rc = analyse(ctx.options(), parts, guard, a, source, facts.size, &history);
    if (rc != ZE_OK) return fail(prepared.result, rc);
    if (a.method == kMethodStored) return;
    rc = a.compressed_size > kPackedInMemory ? pack_to_file(ctx.options(), parts, guard, prepared)
                                             : pack_in_memory(parts, guard, prepared);
    if (rc != ZE_OK) fail(prepared.output_result, rc);
}

}  // namespace

std::size_t spill_memory_for(std::size_t largest) {
    // A first-pass record per byte at most (4 bytes each); shrink codes of
    // at most 13 bits per byte.
    return 4 * largest + 1024;
}

void prepare_entry(CompressContext& ctx, PreparedEntry& prepared, const std::vector<unsigned char>& data,
                   const FileFacts& facts, CoderChoice choice, const ImplodeHistory& history) {
    MemorySource source(data);
    prepare(ctx, prepared, source, facts, choice, history);
}

void prepare_file(CompressContext& ctx, PreparedEntry& prepared, int handle, const FileFacts& facts,
                  CoderChoice choice, const ImplodeHistory& history) {
    unsigned char* buffer = read_buffer(ctx.parts());
    if (buffer == nullptr) {
        prepared.result = ZE_OUT_OF_MEMORY;
        prepared.error_number = errno;
        return;
    }
    HandleSource source(handle, buffer);
    prepare(ctx, prepared, source, facts, choice, history);
}

ErrorCode write_prepared(CompressContext& writer, ArchiveEntry& entry, const PreparedEntry& prepared,
                         const FileFacts& facts, const std::vector<unsigned char>& data, int handle, Stream* out) {
    const CompressOptions& options = writer.options();
    const Analysis& a = prepared.analysis;
    print_text(options, a.progress);
    auto failed = [&](ErrorCode rc) {
        errno = prepared.error_number;
        return rc;
    };
    if (prepared.result != ZE_OK) return failed(prepared.result);
    ErrorCode rc = write_entry(entry, a, facts, out, [&] {
        if (prepared.output_result != ZE_OK) return failed(prepared.output_result);
        unsigned char* buffer = read_buffer(writer.parts());
        ErrorCode written;
        if (a.method == kMethodStored) {
            MemorySource in_memory(data);
            HandleSource from_file(handle, buffer);
            if (handle >= 0 && buffer == nullptr) return ZE_OUT_OF_MEMORY;
            written = handle >= 0 ? from_file.copy_to(out, a) : in_memory.copy_to(out, a);
        } else if (prepared.packed_file.is_open()) {
            written = copy_packed(prepared.packed_file.fd(), a.compressed_size, out);
        } else {
            const std::vector<unsigned char>& bytes = prepared.packed;
            written = stream_write(bytes.data(), 1, bytes.size(), out) == bytes.size() ? ZE_OK : ZE_TEMP_FILE;
        }
        if (written != ZE_OK) return written;
        // The implode coder flushes the archive behind its data and checks it.
        if (a.method == kMethodImploded) {
            (void)stream_flush(out);
            if (stream_error(out) != 0) return ZE_TEMP_FILE;
        }
        return ZE_OK;
    });
    if (rc != ZE_OK) return rc;
    print_text(options, "\n");
    return ZE_OK;
}

}  // namespace tolva
