// The C interface: contexts, versions, statuses, compressing and the CRC.
#include <cstdlib>

#include "base/crc32.h"
#include "dos/dos.h"
#include "lib_context.h"

using tolva::lib::guarded;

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

tolva_status tolva_shrink(tolva_context* ctx, const void* in, size_t in_size, uint8_t** out, size_t* out_size) {
    return guarded(ctx, [&] {
        if (ctx == nullptr || out == nullptr || out_size == nullptr || (in == nullptr && in_size != 0))
            return TOLVA_E_ARGUMENT;
        *out = nullptr;
        *out_size = 0;
        if (in_size > tolva::lib::kLargestInput) return TOLVA_E_TOO_BIG;
        tolva::lib::Packed packed;
        const tolva::ErrorCode rc =
            tolva::lib::shrink_buffer(*ctx, static_cast<const unsigned char*>(in), in_size, packed);
        if (rc != tolva::ZE_OK) return tolva::lib::status_of(rc);
        *out_size = packed.size;
        *out = packed.release();
        return TOLVA_OK;
    });
}

tolva_status tolva_implode(tolva_context* ctx, const void* in, size_t in_size, uint32_t window, uint32_t literal_tree,
                           uint32_t level, uint8_t** out, size_t* out_size, uint16_t* flags) {
    return guarded(ctx, [&] {
        if (ctx == nullptr || out == nullptr || out_size == nullptr || (in == nullptr && in_size != 0))
            return TOLVA_E_ARGUMENT;
        *out = nullptr;
        *out_size = 0;
        tolva::ImplodeForm form;
        // Checks the options and fills form in one step, so it has to come before the coder. The
        // outputs are cleared by now, so a refused option still leaves *out null.
        if (!tolva::lib::implode_form(window, literal_tree, level, form)) return TOLVA_E_ARGUMENT;
        if (in_size > tolva::lib::kLargestInput) return TOLVA_E_TOO_BIG;
        tolva::lib::Packed packed;
        std::uint8_t flag_byte = 0;
        const tolva::ErrorCode rc = tolva::lib::implode_buffer(*ctx, static_cast<const unsigned char*>(in), in_size,
                                                               form, static_cast<int>(level), packed, &flag_byte);
        if (rc != tolva::ZE_OK) return tolva::lib::status_of(rc);
        // Reached only after the coder succeeded, so on failure the caller's flags keep their old
        // value.
        if (flags != nullptr) *flags = flag_byte;
        *out_size = packed.size;
        *out = packed.release();
        return TOLVA_OK;
    });
}

tolva_status tolva_crc32(uint32_t* crc, const void* data, size_t size) {
    if (crc == nullptr || (data == nullptr && size != 0)) return TOLVA_E_ARGUMENT;
    // Size 0 leaves *crc unchanged and keeps a null data pointer away from crc32_update. Passing
    // "ab" and then "c", starting from 0, ends at the same 0x352441C2 as "abc" in one call.
    if (size != 0) *crc = tolva::crc32_update(*crc, static_cast<const unsigned char*>(data), size);
    return TOLVA_OK;
}

uint32_t tolva_dos_time(int year, int month, int day, int hour, int minute, int second) {
    return tolva::make_dos_time(year, month, day, hour, minute, second);
}

}  // extern "C"
