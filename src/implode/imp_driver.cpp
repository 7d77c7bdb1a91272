// The implode coder's entry points: state machine, window choice, result mapping.
#include <cstdio>
#include <new>

#include "base/zip_format.h"
#include "imp_context.h"
#include "implode/implode.h"

namespace tolva {
namespace {

// These mirror ImpState as plain ints because the context keeps its state as an int. Within this
// file a run goes idle, accepting, sized, written; imp_size_parallel goes from idle straight to
// sized, and imp_clear returns to idle.
constexpr int idle = imp_idle, accepting = imp_accepting, sized = imp_sized, written = imp_written;

// Lengths of 66 and more share the last length symbol and carry 8 extra bits, so 320 fits: 320 -
// 66 = 254.
constexpr std::uint16_t kMaxMatch = 320;

// A format without %d ignores the extra value, and snprintf cuts the text to 95 characters.
void explain(ImplodeContext& ctx, const char* format, const char* entry, int value = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, entry, value);
    ctx.message += text;
}

// Turns an inner result into the ErrorCode of an entry point.
ErrorCode map_result(ImplodeContext& ctx, ImpResult internal) {
    // Results without an ErrorCode of their own end in the default case; no_slot, for instance,
    // adds "\nZE_MAP(6)" to the message.
    switch (internal) {
        case ImpResult::ok:
            return ZE_OK;
        case ImpResult::file_failure:
            return ZE_TEMP_FILE;
        case ImpResult::no_memory:
            return ZE_OUT_OF_MEMORY;
        default:
            // There is no work when its allocation in imp_setup failed and a later call still
            // reports here.
            if (ctx.work) {
                // What the table builder found goes first.
                ctx.message += ctx.work->tables.message;
                // Cleared so that a later failure does not repeat this text.
                ctx.work->tables.message.clear();
            }
            char text[32];
            std::snprintf(text, sizeof text, "\nZE_MAP(%d)", static_cast<int>(internal));
            ctx.message += text;
            return ZE_INTERNAL_LOGIC;
    }
}

ErrorCode wrong_state(ImplodeContext& ctx, const char* entry) {
    explain(ctx, "\n%s called with wrong state %d", entry, ctx.state);
    return ZE_INTERNAL_LOGIC;
}

ErrorCode bad_arguments(ImplodeContext& ctx, const char* entry) {
    explain(ctx, "\n%s called with bad arguments", entry);
    return ZE_INTERNAL_LOGIC;
}

// Empties the record store for the next file; its memory stays.
void close_records(ImplodeWork& w) {
    // mf_init gave the finder a pointer to this store, so the finder lets go before the store is
    // emptied.
    mf_detach(w.finder);
    if (w.records_open) (void)spill_reset(*w.records);
    w.records_open = false;
}

}  // namespace

ImplodeContext::ImplodeContext() = default;

ImplodeContext::~ImplodeContext() {
    if (work) close_records(*work);
}

ErrorCode imp_setup(ImplodeContext& ctx, std::int32_t size, int level, ImplodeForm form) {
    if (ctx.state != idle) return wrong_state(ctx, "imp_setup");
    // The state advances before anything can fail. After a failed setup ready stays false, and
    // imp_clear must run before the next imp_setup.
    ctx.state = accepting;
    // Work left by an earlier file or made by imp_load_history is reused, along with the history
    // in its finder.
    if (!ctx.work) {
        ctx.work.reset(new (std::nothrow) ImplodeWork);
        if (!ctx.work) return ZE_OUT_OF_MEMORY;
    }
    ImplodeWork& w = *ctx.work;
    w.ready = false;
    w.have_size = false;
    switch (form.window) {
        case ImplodeForm::Window::by_size: w.window = size < kImplodeLargeWindowFrom ? 4096 : 8192; break;
        case ImplodeForm::Window::small: w.window = 4096; break;
        case ImplodeForm::Window::large: w.window = 8192; break;
    }
    // The distance symbol supplies 6 more bits, so 6 + 6 bits reach 4096 and 6 + 7 reach 8192. The
    // farthest distance gives symbol 63 in both: 4095 >> 6 and 8191 >> 7.
    w.raw_bits = w.window == 4096 ? 6 : 7;
    if (!spill_ready(w.records, 'I', ctx.spill)) return ZE_OUT_OF_MEMORY;
    // Set only once the store is ready, since close_records resets the store only under this flag.
    w.records_open = true;
    ImpResult rc = mf_init(w.finder, w.window, kMaxMatch, level, w.records.get(), &w.stats);
    if (rc != ImpResult::ok) return map_result(ctx, rc);
    // Clears the counters the finder was just pointed at, so it must come before the first imp_p1.
    rc = ct_reset(w.stats, w.tables, w.raw_bits, form.trees);
    if (rc != ImpResult::ok) return map_result(ctx, rc);
    w.ready = true;
    return ZE_OK;
}

ErrorCode imp_p1(ImplodeContext& ctx, const unsigned char* data, int length) {
    if (ctx.state != accepting) return wrong_state(ctx, "imp_p1");
    if (data == nullptr || length < 0) return bad_arguments(ctx, "imp_p1");
    // Comes before the ready test, so an empty block succeeds even after a failed setup.
    if (length == 0) return ZE_OK;
    if (!ctx.work || !ctx.work->ready) return map_result(ctx, ImpResult::inconsistent);
    return map_result(ctx, mf_feed(ctx.work->finder, data, static_cast<unsigned>(length)));
}

ErrorCode imp_size(ImplodeContext& ctx, std::uint32_t* size_out, std::uint8_t* flags_out) {
    if (ctx.state != accepting) return wrong_state(ctx, "imp_size");
    ctx.state = sized;
    if (size_out == nullptr || flags_out == nullptr) return bad_arguments(ctx, "imp_size");
    if (!ctx.work || !ctx.work->ready) return map_result(ctx, ImpResult::inconsistent);
    ImplodeWork& w = *ctx.work;
    // Matches still held back become records here, so the counts are complete only afterwards and
    // ct_choose must follow.
    ImpResult rc = mf_finish(w.finder);
    if (rc != ImpResult::ok) return map_result(ctx, rc);
    rc = ct_choose(w.stats, w.tables);
    if (rc != ImpResult::ok) return map_result(ctx, rc);
    const ChosenTrees* chosen = ct_chosen(w.stats);
    *size_out = chosen->size;
    *flags_out = static_cast<std::uint8_t>((w.window == 8192 ? kImplodeFlagLargeWindow : 0) |
                                           (chosen->three_trees ? kImplodeFlagThreeTrees : 0));
    w.have_size = true;
    return ZE_OK;
}

ErrorCode imp_p2(ImplodeContext& ctx, Stream* out) {
    if (ctx.state != sized) return wrong_state(ctx, "imp_p2");
    ctx.state = written;
    if (out == nullptr) return bad_arguments(ctx, "imp_p2");
    // The state alone is not enough: a failed imp_size also leaves it at sized.
    if (!ctx.work || !ctx.work->have_size) return map_result(ctx, ImpResult::inconsistent);
    ImplodeWork& w = *ctx.work;
    if (w.parallel) {
        const ImpResult rc = imp_parallel_write(w, out);
        if (rc != ImpResult::ok) return map_result(ctx, rc);
    } else {
        // The trees precede the data in the output, as a decoder needs them to read the codes.
        ImpResult rc = ct_put_trees(w.stats, w.tables, out);
        if (rc != ImpResult::ok) return map_result(ctx, rc);
        rc = ct_put_data(w.stats, w.tables, w.writer, w.finder, out, *w.records);
        if (rc != ImpResult::ok) return map_result(ctx, rc);
    }
    (void)stream_flush(out);
    // Also catches a failed flush, whose own result is dropped above.
    if (stream_error(out) != 0) return ZE_TEMP_FILE;
    return ZE_OK;
}

// Accepted in any state, including after a failure. The work object itself is kept for the next
// file.
void imp_clear(ImplodeContext& ctx) {
    if (ctx.work) {
        ImplodeWork& w = *ctx.work;
        // The records still held are dropped, not spilled into a store that
        // is emptied next: clearing runs on the way out of failures, where
        // creating an overflow file could fail or throw in turn.
        mf_abandon(w.finder);
        close_records(w);
        w.parallel.reset();
        ct_free_all(w.tables);
        w.ready = false;
        w.have_size = false;
    }
    ctx.state = idle;
}

std::string imp_take_message(ImplodeContext& ctx) {
    std::string text = std::move(ctx.message);
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    ctx.message.clear();
    return text;
}

void imp_save_history(const ImplodeContext& ctx, ImplodeHistory& history) {
    // Without work there is no history yet, and the caller gets a default one.
    history = ctx.work ? ctx.work->finder.history : ImplodeHistory{};
}

ErrorCode imp_load_history(ImplodeContext& ctx, const ImplodeHistory& history) {
    // Refused during a run, because the finder's matching depends on the history already in place.
    if (ctx.state != idle) return wrong_state(ctx, "imp_load_history");
    if (!ctx.work) {
        ctx.work.reset(new (std::nothrow) ImplodeWork);
        if (!ctx.work) return ZE_OUT_OF_MEMORY;
    }
    ctx.work->finder.history = history;
    return ZE_OK;
}

}  // namespace tolva
