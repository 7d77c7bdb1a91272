// The coders over a buffer: the steps compressing a file takes, fed from
// memory and written into memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "lib_context.h"
#include "spill/spill.h"

namespace tolva::lib {
namespace {

// The coders take their input in blocks of at most this, as from a file.
constexpr std::size_t kBlock = 4096;

// Spill memory that keeps a first pass over `size` bytes in memory: at most
// one 4-byte record (implode) or one code of 13 bits (shrink) per byte.
std::size_t room_for(std::size_t size) {
    std::size_t room = kSpillMemory;
    while (room < 4 * size + 1024) room *= 2;
    return room;
}

// A memory stream that the coder's second pass writes to.
class MemoryOut {
public:
    Stream* stream() { return memory_.stream(); }
    // Closes the stream and hands its bytes to `packed`; false when they
    // did not all arrive.
    bool finish(Packed& packed) {
        if (!memory_.close()) return false;
        std::free(packed.data);
        packed.size = memory_.size();
        packed.data = reinterpret_cast<unsigned char*>(memory_.release());
        return true;
    }

private:
    MemoryStream memory_;
};

}  // namespace

Packed::~Packed() { std::free(data); }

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

ErrorCode shrink_buffer(tolva_context& ctx, const unsigned char* in, std::size_t size, std::size_t capacity,
                        Coded& coded) {
    const std::size_t room = room_for(size);
    if (!ctx.shrink || ctx.shrink_room < room) {
        ctx.shrink.reset();
        ctx.shrink.reset(new ShrinkContext);
        ctx.shrink_room = room;
    }
    ShrinkContext& sc = *ctx.shrink;
    MemoryOut out;
    if (out.stream() == nullptr) return ZE_OUT_OF_MEMORY;
    sc.spill.memory = ctx.shrink_room;
    ErrorCode rc = shr_setup(sc);
    for (std::size_t at = 0; rc == ZE_OK && at < size; at += kBlock)
        rc = shr_p1(sc, in + at, std::min(kBlock, size - at));
    if (rc == ZE_OK) rc = shr_size(sc, &coded.size);
    coded.written = rc == ZE_OK && coded.size <= capacity;
    if (coded.written) rc = shr_p2(sc, out.stream());
    shr_clear(sc);
    if (rc != ZE_OK || !coded.written) return rc;
    if (!out.finish(coded.packed)) return ZE_OUT_OF_MEMORY;
    if (coded.packed.size != coded.size) return ZE_INTERNAL_LOGIC;
    return ZE_OK;
}

ErrorCode implode_buffer(tolva_context& ctx, const unsigned char* in, std::size_t size, ImplodeForm form, int level,
                         const ImplodeHistory* history, std::size_t capacity, Coded& coded) {
    const std::size_t room = room_for(size);
    if (!ctx.implode || ctx.implode_room < room) {
        ctx.implode.reset();
        ctx.implode.reset(new ImplodeContext);
        ctx.implode_room = room;
    }
    ImplodeContext& ic = *ctx.implode;
    MemoryOut out;
    if (out.stream() == nullptr) return ZE_OUT_OF_MEMORY;
    // Without a history the input starts from the ring of a fresh process,
    // as the first file of a run does.
    static const ImplodeHistory fresh;
    ErrorCode rc = imp_load_history(ic, history != nullptr ? *history : fresh);
    ic.spill.memory = ctx.implode_room;
    if (rc == ZE_OK) rc = imp_setup(ic, static_cast<std::int32_t>(size), level, form);
    for (std::size_t at = 0; rc == ZE_OK && at < size; at += kBlock)
        rc = imp_p1(ic, in + at, static_cast<int>(std::min(kBlock, size - at)));
    if (rc == ZE_OK) rc = imp_size(ic, &coded.size, &coded.flag_byte);
    coded.written = rc == ZE_OK && coded.size <= capacity;
    if (coded.written) rc = imp_p2(ic, out.stream());
    imp_clear(ic);
    ctx.message += imp_take_message(ic);
    if (rc != ZE_OK || !coded.written) return rc;
    if (!out.finish(coded.packed)) return ZE_OUT_OF_MEMORY;
    if (coded.packed.size != coded.size) return ZE_INTERNAL_LOGIC;
    return ZE_OK;
}

}  // namespace tolva::lib
