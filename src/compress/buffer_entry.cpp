// A buffer through the pipeline's steps, for the C library.
#include "compress/buffer_entry.h"

#include "base/crc32.h"
#include "base/zip_format.h"
#include "compress_parts.h"
#include "pipeline.h"

namespace tolva {

using namespace compress_detail;

struct BufferEntry::State {
    State(CompressParts& parts, const unsigned char* bytes, std::size_t length)
        : data(bytes), size(length), source(bytes, length), guard(parts) {}
    const unsigned char* data;
    std::size_t size;
    MemorySource source;
    CoderGuard guard;
    Analysis analysis;
    std::uint16_t given_flags = 0;
    bool given = false;
    bool coded_out = false;
};

BufferEntry::BufferEntry(CompressContext& ctx, const unsigned char* data, std::size_t size)
    : ctx_(ctx), state_(std::make_unique<State>(ctx.parts(), data, size)) {}

BufferEntry::~BufferEntry() = default;

const Analysis& BufferEntry::analysis() const { return state_->analysis; }

ErrorCode BufferEntry::analyse(CoderChoice choice, const ImplodeHistory& history) {
    State& s = *state_;
    Analysis& a = s.analysis;
    a.choice = choice;
    if (choice == CoderChoice::stored) {
        a.count = static_cast<std::uint32_t>(s.size);
        a.crc = s.size == 0 ? 0 : crc32_update(0, s.data, s.size);
        a.method = kMethodStored;
        a.compressed_size = a.count;
        return ZE_OK;
    }
    return compress_detail::analyse(ctx_.options(), ctx_.parts(), s.guard, a, s.source,
                                    static_cast<std::int32_t>(s.size), &history);
}

void BufferEntry::take_as_given(std::uint16_t method, std::uint16_t flags, std::uint32_t crc,
                                std::uint32_t uncompressed) {
    State& s = *state_;
    s.given = true;
    s.given_flags = flags;
    s.analysis.method = method;
    s.analysis.crc = crc;
    s.analysis.count = uncompressed;
    s.analysis.compressed_size = static_cast<std::uint32_t>(s.size);
}

ErrorCode BufferEntry::code_output(Stream* sink) {
    State& s = *state_;
    ErrorCode rc = compress_detail::code_output(ctx_.parts(), s.guard, s.analysis, sink);
    if (rc == ZE_OK) s.coded_out = true;
    return rc;
}

ErrorCode BufferEntry::write_entry(ArchiveEntry& entry, const FileFacts& facts, Stream* out) {
    State& s = *state_;
    const Analysis& a = s.analysis;
    if (s.given) {
        // The program's header for the entry, but the flags as given.
        std::int64_t offset = 0;
        ErrorCode rc = entry_offset(entry, a.compressed_size, out, &offset);
        if (rc != ZE_OK) return rc;
        describe_entry(entry, a.method, 0, a.compressed_size, a.count, facts.mod_time, facts.attributes, offset);
        entry.flags = entry.local_flags = s.given_flags;
        entry.crc = a.crc;
        rc = put_local_header(entry, out);
        if (rc != ZE_OK) return rc;
        return s.source.copy_to(out, a);
    }
    return compress_detail::write_entry(entry, a, facts, out, [&] {
        if (a.method == kMethodStored) return s.source.copy_to(out, a);
        if (s.coded_out) return ZE_INTERNAL_LOGIC;  // its data went elsewhere
        return code_output(out);
    });
}

}  // namespace tolva
