// Proves that implode contexts are independent, that the ring history a
// context carries between files can be derived from the earlier files alone
// and loaded into another context, and that a context recovers from an error.
#include <gtest/gtest.h>

#include <vector>

#include "implode/implode.h"
#include "implode_decoder.h"
#include "implode_fixture.h"

namespace tolva::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Files whose run-outs read ring bytes of earlier files: short ones after
// long ones, both hash kinds, a ring that wraps, and an empty file.
std::vector<Bytes> file_sequence() {
    Bytes steer(300, '#');
    steer[53] = '1';
    return {skewed_text(20000, 1), bytes_of("wxyz1......................wxyz2,,,,,,,,,,,,,,,,wxyz"),
            steer,                 bytes_of("wxyz1......................wxyz2,,,,,,,,,,,,,,,,wxyz"),
            binary_like(13000, 2), skewed_text(90, 3),
            {},                    binary_like(700, 4),
            random_bytes(5000, 5), skewed_text(12288, 6),
            skewed_text(40, 7),    binary_like(600, 8)};
}

TEST(ImplodeContext, ContextsUsedAlternatelyMatchOneContextPerSequence) {
    TempDir dir;
    const std::vector<Bytes> files = file_sequence();
    std::vector<ImplodeRun> alternate;
    {
        ImplodeContext a;
        ImplodeContext b;
        for (std::size_t i = 0; i < files.size(); ++i) alternate.push_back(implode_bytes(i % 2 ? b : a, dir, files[i]));
    }
    for (std::size_t parity = 0; parity < 2; ++parity) {
        ImplodeContext alone;
        for (std::size_t i = parity; i < files.size(); i += 2) {
            const ImplodeRun run = implode_bytes(alone, dir, files[i]);
            ASSERT_EQ(run.result, ZE_OK);
            EXPECT_EQ(run.bytes, alternate[i].bytes) << "file " << i;
            std::string why;
            const auto d = implode_decode(run.bytes.data(), run.bytes.size(), files[i].size(), run.flags, &why);
            ASSERT_TRUE(d.has_value()) << why;
            EXPECT_TRUE(d->data == files[i]) << "file " << i;
        }
    }
}

TEST(ImplodeContext, DerivedHistoryGivesTheBytesOfAContinuedContext) {
    TempDir dir;
    const std::vector<Bytes> files = file_sequence();
    ImplodeContext continued;
    ImplodeHistory derived;  // the ring of a fresh process
    for (std::size_t i = 0; i < files.size(); ++i) {
        ImplodeHistory held;
        imp_save_history(continued, held);
        EXPECT_TRUE(held.same_ring(derived)) << "before file " << i;

        ImplodeContext fresh;
        ASSERT_EQ(imp_load_history(fresh, derived), ZE_OK);
        const ImplodeRun expected = implode_bytes(continued, dir, files[i]);
        const ImplodeRun loaded = implode_bytes(fresh, dir, files[i]);
        ASSERT_EQ(expected.result, ZE_OK);
        EXPECT_EQ(loaded.bytes, expected.bytes) << "file " << i;

        // Only files that were fed change the ring; the split of a feed does not matter.
        if (files[i].empty()) continue;
        derived.start_file();
        const std::size_t half = files[i].size() / 3;
        derived.feed(files[i].data(), half);
        derived.feed(files[i].data() + half, files[i].size() - half);
    }
}

TEST(ImplodeContext, HistoryLoadsOnlyBetweenFiles) {
    ImplodeContext ctx;
    ASSERT_EQ(imp_setup(ctx, 10, 5), ZE_OK);
    EXPECT_EQ(imp_load_history(ctx, ImplodeHistory{}), ZE_INTERNAL_LOGIC);
    EXPECT_EQ(imp_take_message(ctx), "\nimp_load_history called with wrong state 1");
    imp_clear(ctx);
    EXPECT_EQ(imp_load_history(ctx, ImplodeHistory{}), ZE_OK);
}

TEST(ImplodeContext, ReusedAfterASpillFailureGivesCorrectOutput) {
    TempDir dir;
    const Bytes large = random_bytes(30000, 9);  // more records than the memory part holds
    const Bytes next = skewed_text(3000, 10);
    ImplodeContext ctx;
    ctx.spill.temp_dir = dir.path() + "/missing";
    const ImplodeRun failed = implode_bytes(ctx, dir, large);
    ctx.spill.temp_dir = dir.path();
    EXPECT_EQ(failed.result, ZE_TEMP_FILE);

    ImplodeHistory held;
    imp_save_history(ctx, held);
    ImplodeContext fresh;
    fresh.spill.temp_dir = dir.path();
    ASSERT_EQ(imp_load_history(fresh, held), ZE_OK);
    const ImplodeRun run = implode_bytes(ctx, dir, next);
    ASSERT_EQ(run.result, ZE_OK);
    EXPECT_EQ(run.bytes, implode_bytes(fresh, dir, next).bytes);
    std::string why;
    const auto d = implode_decode(run.bytes.data(), run.bytes.size(), next.size(), run.flags, &why);
    ASSERT_TRUE(d.has_value()) << why;
    EXPECT_TRUE(d->data == next);
    EXPECT_TRUE(dir.entries().size() <= 1u) << "only the output file of the fixture may remain";
}

}  // namespace
}  // namespace tolva::test
