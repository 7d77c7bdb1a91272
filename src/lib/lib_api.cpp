// The C interface: contexts, versions, statuses, compressing and the CRC.
#include <cstdlib>

#include "base/crc32.h"
#include "dos/dos.h"
#include "lib_context.h"

extern "C" {

// Puts a plain C surface over the coders of tolva::lib. The two compressing calls run their work
// inside guarded: pointers are checked first, then the outputs are cleared, and they are filled
// only once the coder has succeeded. Coded bytes travel in a Packed, whose release() hands the
// buffer to the caller, to be given back through tolva_free. Version, status text, CRC and DOS
// time need no context.
uint32_t tolva_version(void) { return TOLVA_VERSION_NUMBER; }

const char* tolva_status_text(int status) {
    switch (status) {
        case TOLVA_OK: return "success";
        case TOLVA_E_ARGUMENT: return "bad argument";
        case TOLVA_E_MEMORY: return "out of memory";
        case TOLVA_E_TOO_BIG: return "too big for the format";
        case TOLVA_E_DATA: return "damaged compressed data";
        case TOLVA_E_INTERNAL: return "internal error";
        case TOLVA_E_BUFFER: return "buffer too small";
        default: return "unknown status";
    }
}

tolva_status tolva_context_new(tolva_context** ctx) {
    if (ctx == nullptr) return TOLVA_E_ARGUMENT;
    *ctx = new (std::nothrow) tolva_context;
    return *ctx != nullptr ? TOLVA_OK : TOLVA_E_MEMORY;
}

void tolva_context_free(tolva_context* ctx) { delete ctx; }

// A stored message wins over the generic text of the last status. A null context gives the same
// empty string as a success, so the result is never null.
const char* tolva_message(const tolva_context* ctx) {
    if (ctx == nullptr) return "";
    if (!ctx->message.empty()) return ctx->message.c_str();
    return ctx->last == TOLVA_OK ? "" : tolva_status_text(ctx->last);
}

void tolva_free(void* data) { std::free(data); }

size_t tolva_shrink_bound(size_t size) {
    // Every byte but the first is taken in one of three places. The main
    // loop puts at most one code for it, plus the pair 256, 1 at each of the
    // four widenings (9 to 13 bits). The step that runs while the table is
    // full puts three: the string so far, then 256, 2. That step can run for
    // every byte: a partial clear frees only leaves, and after a long enough
    // run of one byte value the table is one chain whose only leaf is taken
    // again at once. The end puts the last string. So at most 3n + 6 codes
    // of at most 13 bits, padded to whole bytes.
    if (size > tolva::lib::kLargestInput) return 0;
    if (size == 0) return 0;
    return (13 * (3 * size + 6) + 7) / 8;
}

size_t tolva_implode_bound(size_t size) {
    // The trees come first: at most one byte per value and a count byte,
    // 257 for literals and 65 each for lengths and distances. Each item then
    // covers its bytes of input at a cost of at most 20 bits a byte: a
    // literal costs 9 bits with two trees, 17 with three (codes of at most
    // 16 bits); a match costs a flag, 7 low distance bits, two codes of at
    // most 16 bits and 8 more bits from a length of 65 on, so 40 bits for
    // the 2 bytes of the shortest two-tree match is the dearest (with three
    // trees a match of 2 goes out as two literals). The last byte is padded.
    if (size > tolva::lib::kLargestInput) return 0;
    return 257 + 65 + 65 + (20 * size + 7) / 8;
}

}  // extern "C"

namespace tolva::lib {
namespace {

// One coder over the input, its data kept whatever its size, into `out`.
tolva_status code_buffer(tolva_context& ctx, const void* in, size_t in_size, CoderChoice choice,
                         CompressOptions options, uint16_t* flags, const Output& out) {
    options.keep_coded = true;
    BufferEntry entry(compressor(ctx, in_size, std::move(options)), static_cast<const unsigned char*>(in), in_size);
    ErrorCode rc = analyse_buffer(ctx, entry, choice, fresh_history());
    if (rc != ZE_OK) return status_of(rc);
    const Analysis& a = entry.analysis();
    if (flags != nullptr) *flags = a.flag_byte;
    if (a.compressed_size > out.room()) return out.too_small(a.compressed_size);
    MemoryStream memory;
    if (memory.stream() == nullptr) return TOLVA_E_MEMORY;
    rc = entry.code_output(memory.stream());
    if (rc != ZE_OK) return status_of(rc);
    if (!memory.close()) return TOLVA_E_MEMORY;
    if (memory.size() != a.compressed_size) return TOLVA_E_INTERNAL;
    const std::size_t size = memory.size();
    return out.deliver(reinterpret_cast<unsigned char*>(memory.release()), size);
}

tolva_status shrink_to(tolva_context* ctx, const void* in, size_t in_size, const Output& out) {
    return guarded(ctx, [&] {
        if (ctx == nullptr || out.bad() || (in == nullptr && in_size != 0)) return TOLVA_E_ARGUMENT;
        out.reset();
        if (in_size > kLargestInput) return TOLVA_E_TOO_BIG;
        return code_buffer(*ctx, in, in_size, CoderChoice::shrink_only, CompressOptions{}, nullptr, out);
    });
}

tolva_status implode_to(tolva_context* ctx, const void* in, size_t in_size, uint32_t window, uint32_t literal_tree,
                        uint32_t level, uint16_t* flags, const Output& out) {
    return guarded(ctx, [&] {
        if (ctx == nullptr || out.bad() || (in == nullptr && in_size != 0)) return TOLVA_E_ARGUMENT;
        out.reset();
        CompressOptions options;
        if (!implode_form(window, literal_tree, level, options.implode_form)) return TOLVA_E_ARGUMENT;
        if (in_size > kLargestInput) return TOLVA_E_TOO_BIG;
        options.level = static_cast<int>(level);
        return code_buffer(*ctx, in, in_size, CoderChoice::implode_only, std::move(options), flags, out);
    });
}

}  // namespace
}  // namespace tolva::lib

extern "C" {

tolva_status tolva_shrink(tolva_context* ctx, const void* in, size_t in_size, uint8_t** out, size_t* out_size) {
    return tolva::lib::shrink_to(ctx, in, in_size, tolva::lib::Output::allocating(out, out_size));
}

tolva_status tolva_shrink_into(tolva_context* ctx, const void* in, size_t in_size, void* out, size_t capacity,
                               size_t* out_size) {
    return tolva::lib::shrink_to(ctx, in, in_size, tolva::lib::Output::into(out, capacity, out_size));
}

tolva_status tolva_implode(tolva_context* ctx, const void* in, size_t in_size, uint32_t window, uint32_t literal_tree,
                           uint32_t level, uint16_t* flags, uint8_t** out, size_t* out_size) {
    return tolva::lib::implode_to(ctx, in, in_size, window, literal_tree, level, flags,
                                  tolva::lib::Output::allocating(out, out_size));
}

tolva_status tolva_implode_into(tolva_context* ctx, const void* in, size_t in_size, uint32_t window,
                                uint32_t literal_tree, uint32_t level, uint16_t* flags, void* out, size_t capacity,
                                size_t* out_size) {
    return tolva::lib::implode_to(ctx, in, in_size, window, literal_tree, level, flags,
                                  tolva::lib::Output::into(out, capacity, out_size));
}

uint32_t tolva_crc32(uint32_t crc, const void* data, size_t size) {
    if (data == nullptr || size == 0) return crc;
    return tolva::crc32_update(crc, static_cast<const unsigned char*>(data), size);
}

uint32_t tolva_dos_time(int year, int month, int day, int hour, int minute, int second) {
    return tolva::make_dos_time(year, month, day, hour, minute, second);
}

}  // extern "C"
