// Decompressing an entry's data into a buffer of its size, through the
// decoders by method that the program's --test runs.
#include <cstdlib>
#include <cstring>

#include "base/decode_io.h"
#include "compress/decode_entry.h"
#include "lib_context.h"

namespace tolva::lib {
namespace {

// A sink into the caller's buffer of exactly the entry's size.
struct BufferSink {
    unsigned char* data;
    std::size_t size;
    // Never exceeds `size`, as write() checks before it adds, so `size - at` cannot wrap.
    std::size_t at = 0;

    // Takes a chunk whole or not at all: with size 10 and at 8, a chunk of 3 is refused and
    // nothing is copied.
    static bool write(void* opaque, const unsigned char* bytes, std::size_t length) {
        auto* self = static_cast<BufferSink*>(opaque);
        if (length > self->size - self->at) return false;
        std::memcpy(self->data + self->at, bytes, length);
        self->at += length;
        return true;
    }
    // The sink keeps a pointer to this object, which must stay in place until decoding ends.
    ByteSink sink() { return ByteSink{&BufferSink::write, this}; }
};

// Both kinds of damaged input become TOLVA_E_DATA; only the context's message still tells them
// apart.
tolva_status status_of(DecodeStatus status) {
    switch (status) {
        case DecodeStatus::ok: return TOLVA_OK;
        case DecodeStatus::truncated:
        case DecodeStatus::bad_data: return TOLVA_E_DATA;
        case DecodeStatus::no_memory: return TOLVA_E_MEMORY;
        default: return TOLVA_E_INTERNAL;
    }
}

}  // namespace

tolva_status decompress(tolva_context& ctx, std::uint32_t method, std::uint16_t flags, const unsigned char* in,
                        std::size_t in_size, std::size_t out_size, unsigned char* out) {
    SpanSource source(in, in_size);
    BufferSink sink{out, out_size};
    // The range is checked before the cast: 0x10008 would otherwise narrow to 8 and pass for
    // another method.
    if (method > 0xFFFF || !method_decodable(static_cast<std::uint16_t>(method))) {
        ctx.message = "unknown method";
        return TOLVA_E_ARGUMENT;
    }
    if (!ctx.decoders) ctx.decoders = std::make_unique<EntryDecoders>();
    DecodeStatus status = decode_entry_data(*ctx.decoders, static_cast<std::uint16_t>(method), flags,
                                            source.source(), out_size, sink.sink());
    // The sink refuses bytes beyond out_size but cannot notice missing ones, so a decoder that
    // ends well after too few is caught here.
    if (status == DecodeStatus::ok && sink.at != out_size) status = DecodeStatus::truncated;
    if (status != DecodeStatus::ok) ctx.message = decode_status_text(status);
    return status_of(status);
}

}  // namespace tolva::lib

namespace tolva::lib {
namespace {

tolva_status decompress_to(tolva_context* ctx, const void* in, size_t in_size, uint32_t method, uint16_t flags,
                           size_t size, const Output& out) {
    return guarded(ctx, [&] {
        // Must come before reset(), which writes through the size pointer. A null ctx gets this
        // far because guarded() accepts one.
        if (ctx == nullptr || out.bad() || (in == nullptr && in_size != 0)) return TOLVA_E_ARGUMENT;
        out.reset();
        if (size > 0xFFFFFFFFu) return TOLVA_E_TOO_BIG;
        // Checked before any decoding, so a short buffer is left untouched and *out_size tells the
        // capacity to come back with.
        if (out.room() < size) return out.too_small(size);
        unsigned char* buffer = static_cast<unsigned char*>(out.buffer);
        if (out.allocated != nullptr) {
            // malloc(0) may return null, which would be taken for lack of memory, so an empty
            // entry still gets one byte.
            buffer = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
            if (buffer == nullptr) return TOLVA_E_MEMORY;
        }
        static const unsigned char kNothing = 0;
        const tolva_status status =
            decompress(*ctx, method, flags, in == nullptr ? &kNothing : static_cast<const unsigned char*>(in), in_size,
                       size, buffer);
        // The data was decoded straight into the caller's buffer; deliver() would free that
        // memory. On failure the size stays 0 from reset(), though part of the output may already
        // be written.
        if (out.allocated == nullptr) {
            if (status == TOLVA_OK) *out.size = size;
            return status;
        }
        // The caller's pointer is still null from reset(), so the buffer has to be released here.
        if (status != TOLVA_OK) {
            std::free(buffer);
            return status;
        }
        return out.deliver(buffer, size);
    });
}

}  // namespace
}  // namespace tolva::lib

extern "C" {

tolva_status tolva_decompress(tolva_context* ctx, const void* in, size_t in_size, uint32_t method, uint16_t flags,
                              size_t size, uint8_t** out, size_t* out_size) {
    return tolva::lib::decompress_to(ctx, in, in_size, method, flags, size,
                                     tolva::lib::Output::allocating(out, out_size));
}

// With capacity 0 `out` may be null: a size of 5 then gives TOLVA_E_BUFFER and 5 in *out_size.
tolva_status tolva_decompress_into(tolva_context* ctx, const void* in, size_t in_size, uint32_t method,
                                   uint16_t flags, size_t size, void* out, size_t capacity, size_t* out_size) {
    return tolva::lib::decompress_to(ctx, in, in_size, method, flags, size,
                                     tolva::lib::Output::into(out, capacity, out_size));
}

}  // extern "C"
