// Private to the C library: what a tolva_context holds, and the helpers its
// calls share. Applications include tolva.h only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "base/error_code.h"
#include "compress/buffer_entry.h"
#include "compress/compress.h"
#include "compress/decode_entry.h"
#include "compress/prepared.h"
#include "implode/implode.h"
#include "tolva.h"

struct tolva_context {
    // The program's compressor, made for first passes of up to `room` bytes
    // of spill memory (its coders keep their buffers between calls) and made
    // anew, larger, when an input needs more: a first pass never leaves
    // memory.
    std::unique_ptr<tolva::CompressContext> compress;
    std::size_t room = 0;
    std::unique_ptr<tolva::EntryDecoders> decoders;  // made on first use
    std::string message;            // what went wrong in the last call, when a coder or check said it
    tolva_status last = TOLVA_OK;   // that call's status
};

namespace tolva::lib {

// The largest input: the program's own limit for a file.
inline constexpr std::size_t kLargestInput = 0x7FFFFFFF;

// The context's compressor for an input of `size` bytes, with `options` and
// spill memory enough to keep a coder's first pass over it in memory.
CompressContext& compressor(tolva_context& ctx, std::size_t size, CompressOptions options);

// Runs the analysis of `entry`, a buffer on the context's compressor. On a
// failure ctx.message gets the coder's explanation, if any.
[[nodiscard]] ErrorCode analyse_buffer(tolva_context& ctx, BufferEntry& entry, CoderChoice choice,
                                       const ImplodeHistory& history);

// The ring of a fresh process, where the program's first file starts.
const ImplodeHistory& fresh_history();

// The form of implode that the options of the C interface ask for; false
// for an unknown value.
bool implode_form(std::uint32_t window, std::uint32_t literal_tree, std::uint32_t level, ImplodeForm& form);

// Where a call's result goes: a buffer the library allocates (*allocated),
// or the caller's buffer of `capacity` bytes.
struct Output {
    std::uint8_t** allocated = nullptr;
    void* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t* size = nullptr;
    bool valid = false;  // the pointers the form needs are there

    static Output allocating(std::uint8_t** out, std::size_t* out_size) {
        return Output{out, nullptr, 0, out_size, out != nullptr && out_size != nullptr};
    }
    static Output into(void* out, std::size_t capacity, std::size_t* out_size) {
        return Output{nullptr, out, capacity, out_size, out_size != nullptr && (out != nullptr || capacity == 0)};
    }
    bool bad() const { return !valid; }
    // Before the call's work: nothing delivered yet.
    void reset() const {
        if (allocated != nullptr) *allocated = nullptr;
        *size = 0;
    }
    // The capacity the caller's buffer offers (unlimited when allocated).
    std::size_t room() const { return allocated != nullptr ? SIZE_MAX : capacity; }
    // TOLVA_E_BUFFER with the capacity needed.
    tolva_status too_small(std::size_t needed) const {
        *size = needed;
        return TOLVA_E_BUFFER;
    }
    // Hands `length` bytes at `data`, malloc'ed, to the caller: taken over
    // when allocating, copied into the caller's buffer otherwise.
    tolva_status deliver(unsigned char* data, std::size_t length) const;
};

// The status a coder's ErrorCode stands for.
tolva_status status_of(ErrorCode code);

// Runs `body`, which returns a tolva_status, with the context's message
// cleared first and its status kept after; an exception becomes a status
// (TOLVA_E_MEMORY for bad_alloc) and never leaves the library.
template <typename Body>
tolva_status guarded(tolva_context* ctx, Body body) noexcept {
    tolva_status status = TOLVA_E_INTERNAL;
    if (ctx != nullptr) ctx->message.clear();
    bool thrown = true;
    try {
        status = body();
        thrown = false;
    } catch (const std::bad_alloc&) {
        status = TOLVA_E_MEMORY;
    } catch (...) {
        status = TOLVA_E_INTERNAL;
    }
    // A coder left halfway by an exception is dropped: the next call makes
    // a new one instead of meeting it in the middle of a run.
    if (thrown && ctx != nullptr) {
        ctx->compress.reset();
        ctx->room = 0;
        ctx->decoders.reset();
    }
    if (ctx != nullptr) ctx->last = status;
    return status;
}

}  // namespace tolva::lib
