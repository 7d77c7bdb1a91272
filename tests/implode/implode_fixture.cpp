// Test helpers for the implode coder.
#include "implode_fixture.h"

#include <memory>

#include "ct_stats.h"
#include "mf_match.h"
#include "dos/dos.h"
#include "implode/implode.h"
#include "spill/spill.h"

namespace tolva::test {

// Each stage runs only while run.result is ZE_OK, so the first failure is the one reported, while
// imp_clear runs on every path and lets the caller reuse ctx after an error.
ImplodeRun implode_bytes(ImplodeContext& ctx, const TempDir& dir, const std::vector<unsigned char>& data, int level,
                         std::int32_t declared, std::size_t block) {
    ImplodeRun run;
    // Any negative `declared` selects the buffer's size, so a negative size cannot reach imp_setup
    // through this helper; WindowFollowsDeclaredSize calls imp_setup itself for that.
    const std::int32_t size = declared >= 0 ? declared : static_cast<std::int32_t>(data.size());
    run.result = imp_setup(ctx, size, level);
    // With the default block, 5000 bytes go in as 4096 and then 904. Empty data never reaches
    // imp_p1. `block` must be above zero, or `at` would not advance.
    for (std::size_t at = 0; run.result == ZE_OK && at < data.size(); at += block) {
        const std::size_t n = std::min(block, data.size() - at);
        run.result = imp_p1(ctx, data.data() + at, static_cast<int>(n));
    }
    if (run.result == ZE_OK) run.result = imp_size(ctx, &run.size, &run.flags);
    if (run.result == ZE_OK) {
        const std::string name = dir.path() + "/OUT.BIN";
        Stream* out = stream_open(name.c_str(), "w+b");
        run.result = imp_p2(ctx, out);
        if (out != nullptr) {
            // The "w+b" mode allows reading back through the same stream, but only from the start
            // after a rewind. Bytes are collected even when imp_p2 failed, so check run.result
            // before relying on them.
            stream_rewind(out);
            unsigned char buf[4096];
            std::size_t got;
            while ((got = stream_read(buf, 1, sizeof buf, out)) > 0) run.bytes.insert(run.bytes.end(), buf, buf + got);
            stream_discard(out);
            (void)delete_file(name.c_str());
        }
    }
    imp_clear(ctx);
    return run;
}

ImplodeRun implode_bytes(const TempDir& dir, const std::vector<unsigned char>& data, int level,
                         std::int32_t declared, std::size_t block) {
    ImplodeContext ctx;
    return implode_bytes(ctx, dir, data, level, declared, block);
}

std::vector<MatchRecord> match_records(const std::vector<unsigned char>& data, int level, std::size_t first_block) {
    auto finder = std::make_unique<MatchFinder>();
    return match_records(*finder, data, level, first_block);
}

// Runs the first pass alone, with local statistics and store. A failure up to mf_finish returns an
// empty list, the same as for empty data.
std::vector<MatchRecord> match_records(MatchFinder& finder, const std::vector<unsigned char>& data, int level,
                                       std::size_t first_block) {
    // Room for a record per byte: the records never leave memory.
    std::unique_ptr<SpillBuffer> store = spill_open('I', SpillPlace{std::max(kSpillMemory, 4 * data.size()), {}});
    const unsigned window = data.size() < 5632 ? 4096 : 8192;
    std::vector<MatchRecord> records;
    auto stats = std::make_unique<Statistics>();
    auto tables = std::make_unique<CodeTables>();
    if (!store || ct_reset(*stats, *tables, window == 4096 ? 6 : 7) != ImpResult::ok ||
        mf_init(finder, window, 320, level, store.get(), stats.get()) != ImpResult::ok)
        return records;
    // Only the first feed uses first_block, which must not be zero; later ones take up to 4096
    // bytes.
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min<std::size_t>(at == 0 ? first_block : 4096, data.size() - at);
        if (mf_feed(finder, data.data() + at, static_cast<unsigned>(n)) != ImpResult::ok) return records;
        at += n;
    }
    if (mf_finish(finder) != ImpResult::ok) return records;
    // The finder belongs to the caller and outlives `store` and `stats`, whose raw pointers
    // mf_init received.
    mf_detach(finder);
    spill_rewind(*store);
    MatchRecord r;
    while (spill_read(*store, &r, sizeof r, 1) == 1) records.push_back(r);
    (void)spill_close(store);
    return records;
}

}  // namespace tolva::test
