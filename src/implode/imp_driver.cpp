// The implode coder's entry points: state machine, window choice, result mapping.
#include <cstdio>
#include <memory>

#include "bi_writer.h"
#include "ct_stats.h"
#include "ct_tables.h"
#include "imp_codes.h"
#include "implode/implode.h"
#include "mf_match.h"
#include "spill/spill.h"

namespace tolva {
namespace {

enum EngineState : int { idle = 0, accepting = 1, sized = 2, written = 3 };

constexpr std::uint16_t kMaxMatch = 320;

struct ImplodeEngine {
    int state = idle;
    unsigned window = 4096;
    unsigned raw_bits = 6;
    std::unique_ptr<SpillBuffer> records;
    bool ready = false;     // imp_setup completed
    bool have_size = false;  // imp_size completed
};

ImplodeEngine engine;

// Turns an inner result into the ErrorCode of an entry point.
ErrorCode map_result(int internal) {
    switch (internal) {
        case imp_ok:
            return ZE_OK;
        case imp_file_failure:
            return ZE_TEMP_FILE;
        case imp_no_memory:
            return ZE_OUT_OF_MEMORY;
        default:
            std::fprintf(stderr, "\nZE_MAP(%d)", internal);
            return ZE_INTERNAL_LOGIC;
    }
}

ErrorCode wrong_state(const char* entry) {
    std::fprintf(stderr, "\n%s called with wrong state %d", entry, engine.state);
    return ZE_INTERNAL_LOGIC;
}

ErrorCode bad_arguments(const char* entry) {
    std::fprintf(stderr, "\n%s called with bad arguments", entry);
    return ZE_INTERNAL_LOGIC;
}

}  // namespace

ErrorCode imp_setup(std::int32_t size, int level) {
    if (engine.state != idle) return wrong_state("imp_setup");
    engine.state = accepting;
    engine.ready = false;
    engine.have_size = false;
    engine.window = size < 5632 ? 4096 : 8192;
    engine.raw_bits = engine.window == 4096 ? 6 : 7;
    engine.records = spill_open('I');
    if (!engine.records) return ZE_OUT_OF_MEMORY;
    int rc = mf_init(engine.window, kMaxMatch, level, engine.records.get());
    if (rc != imp_ok) return map_result(rc);
    rc = ct_reset(engine.raw_bits);
    if (rc != imp_ok) return map_result(rc);
    engine.ready = true;
    return ZE_OK;
}

ErrorCode imp_p1(const unsigned char* data, int length) {
    if (engine.state != accepting) return wrong_state("imp_p1");
    if (data == nullptr || length < 0) return bad_arguments("imp_p1");
    if (length == 0) return ZE_OK;
    if (!engine.ready) return map_result(imp_inconsistent);
    return map_result(mf_feed(data, static_cast<unsigned>(length)));
}

ErrorCode imp_size(std::uint32_t* size_out, std::uint8_t* flags_out) {
    if (engine.state != accepting) return wrong_state("imp_size");
    engine.state = sized;
    if (size_out == nullptr || flags_out == nullptr) return bad_arguments("imp_size");
    if (!engine.ready) return map_result(imp_inconsistent);
    int rc = mf_finish();
    if (rc != imp_ok) return map_result(rc);
    rc = ct_choose();
    if (rc != imp_ok) return map_result(rc);
    const ChosenTrees* chosen = ct_chosen();
    *size_out = chosen->size;
    *flags_out = static_cast<std::uint8_t>((engine.window == 8192 ? 2 : 0) | (chosen->three_trees ? 4 : 0));
    engine.have_size = true;
    return ZE_OK;
}

ErrorCode imp_p2(Stream* out) {
    if (engine.state != sized) return wrong_state("imp_p2");
    engine.state = written;
    if (out == nullptr) return bad_arguments("imp_p2");
    if (!engine.have_size) return map_result(imp_inconsistent);
    int rc = ct_put_trees(out);
    if (rc != imp_ok) return map_result(rc);
    rc = ct_put_data(out, *engine.records);
    if (rc != imp_ok) return map_result(rc);
    (void)stream_flush(out);
    if (stream_error(out) != 0) return ZE_TEMP_FILE;
    return ZE_OK;
}

ErrorCode imp_clear() {
    (void)mf_finish();
    mf_detach();
    (void)spill_close(engine.records);
    (void)ct_free_all();
    engine.state = idle;
    engine.ready = false;
    engine.have_size = false;
    return ZE_OK;
}

}  // namespace tolva
