// The program's compressor over a buffer: the context's CompressContext and
// the spill memory that keeps a coder's first pass in memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib_context.h"
#include "spill/spill.h"  // kSpillMemory

namespace tolva::lib {
namespace {

// Spill memory that keeps a first pass over `size` bytes in memory, so that
// nothing goes to a file: implode keeps at most one 4-byte record per byte,
// shrink its output, at most its bound. (Pages untouched cost nothing.)
std::size_t room_for(std::size_t size) {
    const std::size_t need = std::max(4 * size, tolva_shrink_bound(size)) + 1024;
    std::size_t room = kSpillMemory;
    while (room < need) room *= 2;
    return room;
}

}  // namespace

tolva_status status_of(ErrorCode code) {
    switch (code) {
        case ZE_OK: return TOLVA_OK;
        case ZE_OUT_OF_MEMORY: return TOLVA_E_MEMORY;
        case ZE_ENTRY_TOO_BIG: return TOLVA_E_TOO_BIG;
        default: return TOLVA_E_INTERNAL;
    }
}

bool implode_form(std::uint32_t window, std::uint32_t literal_tree, std::uint32_t level, ImplodeForm& form) {
    switch (window) {
        case TOLVA_WINDOW_AUTO: form.window = ImplodeForm::Window::by_size; break;
        case TOLVA_WINDOW_4K: form.window = ImplodeForm::Window::small; break;
        case TOLVA_WINDOW_8K: form.window = ImplodeForm::Window::large; break;
        default: return false;
    }
    switch (literal_tree) {
        case TOLVA_LITERAL_TREE_AUTO: form.trees = ImplodeForm::Trees::smaller; break;
        case TOLVA_LITERAL_TREE_ON: form.trees = ImplodeForm::Trees::three; break;
        case TOLVA_LITERAL_TREE_OFF: form.trees = ImplodeForm::Trees::two; break;
        default: return false;
    }
    return level <= 9;
}

tolva_status Output::deliver(unsigned char* data, std::size_t length) const {
    if (allocated != nullptr) {
        *allocated = data;
    } else {
        if (length != 0) std::memcpy(buffer, data, length);
        std::free(data);
    }
    *size = length;
    return TOLVA_OK;
}

const ImplodeHistory& fresh_history() {
    static const ImplodeHistory fresh;
    return fresh;
}

CompressContext& compressor(tolva_context& ctx, std::size_t size, CompressOptions options) {
    const std::size_t room = room_for(size);
    if (!ctx.compress || ctx.room < room) {
        ctx.compress.reset();
        ctx.compress = std::make_unique<CompressContext>();
        ctx.room = room;
    }
    options.spill_memory = ctx.room;
    ctx.compress->set_options(std::move(options));
    return *ctx.compress;
}

ErrorCode analyse_buffer(tolva_context& ctx, BufferEntry& entry, CoderChoice choice, const ImplodeHistory& history) {
    const ErrorCode rc = entry.analyse(choice, history);
    if (rc != ZE_OK) ctx.message += compress_take_message(*ctx.compress);
    return rc;
}

}  // namespace tolva::lib
