// Proves that a file imploded in pieces on several threads gives exactly the
// bytes, size, flags, CRC and following ring of the one-thread coder, over
// split points, levels, windows and tree forms, and that data whose pieces
// never meet is left to the one-thread coder.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "implode/implode.h"
#include "implode_fixture.h"

namespace tolva::test {
namespace {

using Bytes = std::vector<unsigned char>;
using support::noise;
using support::plain_text;

struct Outcome {
    bool parallel = false;  // imp_size_parallel took the file
    ErrorCode result = ZE_OK;
    std::uint32_t size = 0;
    std::uint8_t flags = 0;
    std::uint32_t crc = 0;
    Bytes bytes;
    ImplodeHistory ring;
};

Bytes written_to_file(const TempDir& dir, ImplodeContext& ctx, ErrorCode* result) {
    Bytes bytes;
    const std::string name = dir.path() + "/OUT.BIN";
    Stream* out = stream_open(name.c_str(), "w+b");
    *result = imp_p2(ctx, out);
    if (out != nullptr) {
        stream_rewind(out);
        unsigned char buf[4096];
        std::size_t got;
        while ((got = stream_read(buf, 1, sizeof buf, out)) > 0) bytes.insert(bytes.end(), buf, buf + got);
        stream_discard(out);
        (void)delete_file(name.c_str());
    }
    return bytes;
}

ImplodeReader memory_reader(const Bytes& data) {
    return [&data](unsigned char* place, std::size_t length, std::int64_t offset) -> long {
        const std::size_t at = static_cast<std::size_t>(offset);
        if (at >= data.size()) return 0;
        const std::size_t n = std::min(length, data.size() - at);
        std::memcpy(place, data.data() + at, n);
        return static_cast<long>(n);
    };
}

// The file after `before` (a file imploded first in the same context), on
// several threads where that works, else in the one-thread calling order.
Outcome implode_split(const TempDir& dir, const Bytes& before, const Bytes& data, int level,
                      const ImplodeSplit& split, ImplodeForm form) {
    Outcome o;
    ImplodeContext ctx;
    ctx.spill.temp_dir = dir.path();  // where records go that do not stay in memory
    if (!before.empty()) (void)implode_bytes(ctx, dir, before, level);
    const std::int32_t size = static_cast<std::int32_t>(data.size());
    o.parallel = imp_size_parallel(ctx, memory_reader(data), size, level, split, &o.size, &o.flags, &o.crc, form);
    if (o.parallel) {
        o.bytes = written_to_file(dir, ctx, &o.result);
    } else {
        o.result = imp_setup(ctx, size, level, form);
        for (std::size_t at = 0; o.result == ZE_OK && at < data.size(); at += 4096)
            o.result = imp_p1(ctx, data.data() + at, static_cast<int>(std::min<std::size_t>(4096, data.size() - at)));
        if (o.result == ZE_OK) o.result = imp_size(ctx, &o.size, &o.flags);
        if (o.result == ZE_OK) o.bytes = written_to_file(dir, ctx, &o.result);
        o.crc = crc32_update(0, data.data(), data.size());
    }
    imp_clear(ctx);
    imp_save_history(ctx, o.ring);
    return o;
}

Outcome implode_one(const TempDir& dir, const Bytes& before, const Bytes& data, int level, ImplodeForm form) {
    return implode_split(dir, before, data, level, ImplodeSplit{}, form);
}

class ImplodeParallel : public ::testing::Test {
protected:
    void expect_same(const Bytes& data, int level, const ImplodeSplit& split, ImplodeForm form, bool splits,
                     const std::string& what, const Bytes& before = {}) {
        const Outcome one = implode_one(dir_, before, data, level, form);
        const Outcome many = implode_split(dir_, before, data, level, split, form);
        ASSERT_EQ(one.result, ZE_OK) << what;
        EXPECT_EQ(many.parallel, splits) << what;
        EXPECT_EQ(many.result, ZE_OK) << what;
        EXPECT_EQ(many.size, one.size) << what;
        EXPECT_EQ(many.flags, one.flags) << what;
        EXPECT_EQ(many.crc, one.crc) << what;
        EXPECT_EQ(many.bytes.size(), one.size) << what;
        EXPECT_TRUE(many.bytes == one.bytes) << what;
        EXPECT_TRUE(many.ring.same_ring(one.ring)) << what;
    }

    TempDir dir_;
};

Bytes text_file(std::size_t size) { return skewed_text(size, 11); }

// Text, then machine code, then noise, then text again: the hash length
// comes from the start, the rest must still split.
Bytes mixed_file(std::size_t size) {
    Bytes data = plain_text(size / 4, 3);
    for (const Bytes& part : {binary_like(size / 4, 4), noise(size / 8, 5), skewed_text(size - size / 4 * 2 - size / 8, 6)})
        data.insert(data.end(), part.begin(), part.end());
    return data;
}

TEST_F(ImplodeParallel, SplitPointsGiveTheOneThreadBytes) {
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::int64_t> starts;
    };
    const Bytes text = text_file(600 * 1024);
    const Bytes binary = binary_like(600 * 1024, 7);
    const Bytes mixed = mixed_file(700 * 1024);
    const Case cases[] = {
        {"text, two pieces", text, {300 * 1024}},
        {"text, odd offsets", text, {70001, 140003, 280007, 450011}},
        {"text, smallest pieces", text, {69632, 139264, 208896, 278528, 348160, 417792, 487424}},
        {"text, last piece smallest", text, {static_cast<std::int64_t>(text.size()) - 69632}},
        {"binary, two pieces", binary, {300 * 1024}},
        {"binary, odd offsets", binary, {99999, 200001, 333333, 500000}},
        {"mixed, across each change", mixed, {175 * 1024 - 1, 350 * 1024 + 1, 437 * 1024}},
        {"noise", noise(400 * 1024, 9), {100000, 200000, 300000}},
    };
    for (const Case& c : cases)
        for (unsigned threads : {1u, 3u, 8u})
            expect_same(c.data, 5, ImplodeSplit{threads, c.starts}, {}, true,
                        std::string(c.name) + ", threads " + std::to_string(threads));
}

TEST_F(ImplodeParallel, EveryLevelWindowAndTreeFormGivesTheOneThreadBytes) {
    const Bytes text = text_file(420 * 1024);
    const Bytes binary = binary_like(420 * 1024, 8);
    const std::vector<std::int64_t> starts{140 * 1024 + 17, 280 * 1024 + 33};
    for (int level = 0; level <= 9; ++level) {
        expect_same(text, level, ImplodeSplit{4, starts}, {}, true, "text, level " + std::to_string(level));
        expect_same(binary, level, ImplodeSplit{4, starts}, {}, true, "binary, level " + std::to_string(level));
    }
    using W = ImplodeForm::Window;
    using T = ImplodeForm::Trees;
    for (W window : {W::small, W::large})
        for (T trees : {T::two, T::three, T::smaller})
            for (const Bytes* data : {&text, &binary})
                expect_same(*data, 8, ImplodeSplit{4, starts}, ImplodeForm{window, trees}, true,
                            "form " + std::to_string(static_cast<int>(window)) + "/" +
                                std::to_string(static_cast<int>(trees)));
}

TEST_F(ImplodeParallel, PiecesChosenBySizeAndThreadsGiveTheOneThreadBytes) {
    const Bytes text = text_file(3 * 1024 * 1024 + 12345);
    for (unsigned threads : {2u, 3u, 15u}) expect_same(text, 5, ImplodeSplit{threads, {}}, {}, true, "by size");
}

TEST_F(ImplodeParallel, TheRingOfAnEarlierFileAndTheRunOutMatch) {
    // The file before leaves its ring; this one's run-out reads its own bytes.
    expect_same(text_file(300 * 1024), 5, ImplodeSplit{2, {150 * 1024}}, {}, true, "after a file",
                binary_like(20000, 3));
    // Ends in a long match reaching to the last byte.
    Bytes ending = text_file(400 * 1024);
    ending.insert(ending.end(), ending.begin() + 1000, ending.begin() + 1700);
    expect_same(ending, 9, ImplodeSplit{2, {200 * 1024}}, {}, true, "long match at the end");
}

TEST_F(ImplodeParallel, DataWhosePiecesNeverMeetIsLeftToOneThread) {
    // A block repeated: every parse takes 320-byte matches at the block's
    // distance, in the phase where it began, and never meets another.
    const Bytes block = random_bytes(1000, 12);
    Bytes locked;
    while (locked.size() < 500 * 1024) locked.insert(locked.end(), block.begin(), block.end());
    expect_same(locked, 5, ImplodeSplit{4, {250 * 1024}}, {}, false, "phase-locked");
    // Zeros: 320-byte matches too; a fresh parse meets only where the split
    // falls in step with them.
    const Bytes zeros(500 * 1024, 0);
    expect_same(zeros, 5, ImplodeSplit{4, {250 * 1024}}, {}, true, "zeros in step");
    expect_same(zeros, 5, ImplodeSplit{4, {250 * 1024 + 7}}, {}, false, "zeros out of step");
}

TEST_F(ImplodeParallel, DataWithoutAnchorsStillMeets) {
    // Two letters at random: every byte pair is in the window from the start,
    // so no position forces a literal, yet the parses fall into step.
    Bytes two = random_bytes(400 * 1024, 13);
    for (unsigned char& c : two) c = static_cast<unsigned char>('a' + (c & 1));
    for (int level : {1, 5, 9})
        expect_same(two, level, ImplodeSplit{3, {130 * 1024, 260 * 1024 + 5}}, {}, true, "two letters");
}

TEST_F(ImplodeParallel, SmallFilesAndPiecesTooCloseAreLeftToOneThread) {
    const Bytes text = text_file(300 * 1024);
    expect_same(text, 5, ImplodeSplit{4, {}}, {}, false, "below the size for pieces");
    expect_same(text, 5, ImplodeSplit{4, {100 * 1024, 150 * 1024}}, {}, false, "pieces too close");
    expect_same(text, 5, ImplodeSplit{1, {}}, {}, false, "one thread");
}

TEST_F(ImplodeParallel, AFileOfAnotherSizeIsLeftToOneThread) {
    const Bytes text = text_file(300 * 1024);
    ImplodeContext ctx;
    ctx.spill.temp_dir = dir_.path();
    std::uint32_t size = 0, crc = 0;
    std::uint8_t flags = 0;
    for (std::int32_t declared : {static_cast<std::int32_t>(text.size() - 1), static_cast<std::int32_t>(text.size() + 1)})
        EXPECT_FALSE(imp_size_parallel(ctx, memory_reader(text), declared, 5, ImplodeSplit{2, {150 * 1024}}, &size,
                                       &flags, &crc));
    const ImplodeReader failing = [](unsigned char*, std::size_t, std::int64_t offset) -> long {
        return offset > 200 * 1024 ? -1 : 4096;
    };
    EXPECT_FALSE(imp_size_parallel(ctx, failing, static_cast<std::int32_t>(text.size()), 5,
                                   ImplodeSplit{2, {150 * 1024}}, &size, &flags, &crc));
    // Still idle: the one-thread order works.
    const ImplodeRun run = implode_bytes(ctx, dir_, text);
    EXPECT_EQ(run.result, ZE_OK);
}

// Two pieces read some bytes both: the window the second rebuilds, and the
// run-on of the first into the second. A byte that reads otherwise the second
// time (the file written to meanwhile) would make data that is not the file
// whose CRC is given: such a file is left to the one-thread order.
TEST_F(ImplodeParallel, AFileThatChangesBetweenTwoReadsOfAByteIsLeftToOneThread) {
    const Bytes text = text_file(300 * 1024);
    constexpr std::size_t kCut = 150 * 1024;
    for (std::size_t changed : {kCut - 1000, kCut + 100}) {
        std::mutex lock;
        std::vector<unsigned char> times_read(text.size(), 0);
        const ImplodeReader changing = [&](unsigned char* place, std::size_t length, std::int64_t offset) -> long {
            std::lock_guard<std::mutex> hold(lock);
            const std::size_t at = static_cast<std::size_t>(offset);
            if (at >= text.size()) return 0;
            const std::size_t n = std::min(length, text.size() - at);
            std::memcpy(place, text.data() + at, n);
            for (std::size_t i = at; i < at + n; ++i)
                if (++times_read[i] > 1 && i == changed) place[i - at] ^= 0x20;
            return static_cast<long>(n);
        };
        ImplodeContext ctx;
        ctx.spill.temp_dir = dir_.path();
        std::uint32_t size = 0, crc = 0;
        std::uint8_t flags = 0;
        EXPECT_FALSE(imp_size_parallel(ctx, changing, static_cast<std::int32_t>(text.size()), 5,
                                       ImplodeSplit{2, {static_cast<std::int64_t>(kCut)}}, &size, &flags, &crc))
            << "byte " << changed;
        EXPECT_GT(times_read[changed], 1) << "byte " << changed << " was read once";
        EXPECT_EQ(implode_bytes(ctx, dir_, text).result, ZE_OK);  // still idle
    }
}

TEST(Crc32, CombinedPartsGiveTheCrcOfTheWhole) {
    const Bytes data = random_bytes(10000, 1);
    const std::uint32_t whole = crc32_update(0, data.data(), data.size());
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, data.size()}) {
        const std::uint32_t a = crc32_update(0, data.data(), cut);
        const std::uint32_t b = crc32_update(0, data.data() + cut, data.size() - cut);
        EXPECT_EQ(crc32_combine(a, b, data.size() - cut), whole) << cut;
    }
}

}  // namespace
}  // namespace tolva::test
