// Decompressing an entry's data into a buffer of its size, with the
// program's own decoders.
#include <cstdlib>
#include <cstring>

#include "base/decode_io.h"
#include "lib_context.h"

namespace tolva::lib {
namespace {

// A sink into the caller's buffer of exactly the entry's size.
struct BufferSink {
    unsigned char* data;
    std::size_t size;
    std::size_t at = 0;

    static bool write(void* opaque, const unsigned char* bytes, std::size_t length) {
        auto* self = static_cast<BufferSink*>(opaque);
        // Subtracting cannot wrap, since at never passes size, whereas at + length could overflow.
        // With size 10 and at 8, a write of 3 exceeds the 2 left and is refused whole, with
        // nothing copied.
        if (length > self->size - self->at) return false;
        std::memcpy(self->data + self->at, bytes, length);
        self->at += length;
        return true;
    }
    // The sink carries a pointer to this object, so the object must stay in place until the
    // decoder is done.
    ByteSink sink() { return ByteSink{&BufferSink::write, this}; }
};

// Overloads the ErrorCode version in lib_context.h; the argument's type picks between them.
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
    DecodeStatus status = DecodeStatus::ok;
    switch (method) {
        case TOLVA_METHOD_STORED:
            status = copy_stored(source.source(), out_size, sink.sink());
            break;
        case TOLVA_METHOD_SHRUNK:
            // Made once and then kept in the context, so later calls reuse the same decoder.
            if (!ctx.unshrink) ctx.unshrink.reset(new UnshrinkContext);
            status = unshrink(*ctx.unshrink, source.source(), out_size, sink.sink());
            break;
        case TOLVA_METHOD_IMPLODED:
            if (!ctx.explode) ctx.explode.reset(new ExplodeContext);
            status = explode(*ctx.explode, source.source(), out_size, flags, sink.sink());
            break;
        default:
            ctx.message = "unknown method";
            return TOLVA_E_ARGUMENT;
    }
    // A decoder may report ok after writing too little: 90 bytes for an out_size of 100 becomes
    // truncated, and so TOLVA_E_DATA.
    if (status == DecodeStatus::ok && sink.at != out_size) status = DecodeStatus::truncated;
    if (status != DecodeStatus::ok) ctx.message = decode_status_text(status);
    return status_of(status);
}

}  // namespace tolva::lib

extern "C" tolva_status tolva_decompress(tolva_context* ctx, uint32_t method, uint16_t flags, const void* in,
                                         size_t in_size, size_t out_size, uint8_t** out) {
    return tolva::lib::guarded(ctx, [&] {
        // guarded accepts a null context, so the check belongs here, before *ctx is used. Null
        // input passes only with a zero size.
        if (ctx == nullptr || out == nullptr || (in == nullptr && in_size != 0)) return TOLVA_E_ARGUMENT;
        *out = nullptr;
        if (out_size > 0xFFFFFFFFu) return TOLVA_E_TOO_BIG;
        // malloc(0) may return null, which the next line would take for lack of memory, so an
        // empty entry gets one byte.
        auto* buffer = static_cast<unsigned char*>(std::malloc(out_size == 0 ? 1 : out_size));
        if (buffer == nullptr) return TOLVA_E_MEMORY;
        // Gives the source a non-null pointer when in is null; in_size is then 0.
        static const unsigned char kNothing = 0;
        const tolva_status status = tolva::lib::decompress(
            *ctx, method, flags, in == nullptr ? &kNothing : static_cast<const unsigned char*>(in), in_size, out_size,
            buffer);
        if (status != TOLVA_OK) {
            std::free(buffer);
            return status;
        }
        *out = buffer;
        // The malloc'ed buffer now belongs to the caller, even for an empty entry.
        return TOLVA_OK;
    });
}
