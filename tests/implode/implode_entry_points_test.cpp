// Proves the entry points' state machine, their messages and result codes, and output failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dos/dos.h"
#include "implode/implode.h"
#include "implode_decoder.h"
#include "implode_fixture.h"

namespace tolva::test {
namespace {

// Drives the entry points in and out of order and checks their result codes, their messages and
// the data they produce. The tests share one context per fixture object, and message_of runs a
// call and then takes the message it left there. The messages show the states: 0 before imp_setup,
// 1 after it, 2 after imp_size and 3 after imp_p2, while imp_clear makes the context ready for
// another imp_setup. A test that reuses the context must therefore clear it between runs.
class EntryPoints : public ::testing::Test {
protected:
    // Runs `call`; returns the explanation it left in the context.
    template <typename F>
    std::string message_of(F call) {
        call();
        return imp_take_message(ctx_);
    }
    ImplodeContext ctx_;
    std::uint32_t size_ = 0;
    std::uint8_t flags_ = 0;
    const unsigned char data_[4] = {'d', 'a', 't', 'a'};
};

TEST_F(EntryPoints, CallsInTheWrongStateAreRefusedWithTheirState) {
    ErrorCode rc = ZE_OK;
    EXPECT_EQ(message_of([&] { rc = imp_p1(ctx_, data_, 4); }), "\nimp_p1 called with wrong state 0");
    EXPECT_EQ(rc, ZE_INTERNAL_LOGIC);
    EXPECT_EQ(message_of([&] { rc = imp_size(ctx_, &size_, &flags_); }), "\nimp_size called with wrong state 0");
    EXPECT_EQ(rc, ZE_INTERNAL_LOGIC);
    EXPECT_EQ(message_of([&] { rc = imp_p2(ctx_, stdout); }), "\nimp_p2 called with wrong state 0");
    EXPECT_EQ(rc, ZE_INTERNAL_LOGIC);

    ASSERT_EQ(imp_setup(ctx_, 4, 5), ZE_OK);
    EXPECT_EQ(message_of([&] { rc = imp_setup(ctx_, 4, 5); }), "\nimp_setup called with wrong state 1");
    EXPECT_EQ(rc, ZE_INTERNAL_LOGIC);
    // This refusal must leave state 1 in place, which the accepted imp_p1 on the next line
    // confirms.
    EXPECT_EQ(message_of([&] { rc = imp_p2(ctx_, stdout); }), "\nimp_p2 called with wrong state 1");
    ASSERT_EQ(imp_p1(ctx_, data_, 4), ZE_OK) << "a refused call changes nothing";
    ASSERT_EQ(imp_size(ctx_, &size_, &flags_), ZE_OK);
    EXPECT_EQ(message_of([&] { rc = imp_size(ctx_, &size_, &flags_); }), "\nimp_size called with wrong state 2");
    EXPECT_EQ(message_of([&] { rc = imp_p1(ctx_, data_, 4); }), "\nimp_p1 called with wrong state 2");
    imp_clear(ctx_);
    imp_clear(ctx_);  // accepted in any state
    EXPECT_EQ(imp_take_message(ctx_), "");
}

TEST_F(EntryPoints, BadArgumentsAreRefused) {
    ASSERT_EQ(imp_setup(ctx_, 4, 5), ZE_OK);
    ErrorCode rc = ZE_OK;
    EXPECT_EQ(message_of([&] { rc = imp_p1(ctx_, nullptr, 4); }), "\nimp_p1 called with bad arguments");
    EXPECT_EQ(rc, ZE_INTERNAL_LOGIC);
    // The message names the arguments and not the state, so the refused null pointer before it
    // left the context in state 1.
    EXPECT_EQ(message_of([&] { rc = imp_p1(ctx_, data_, -1); }), "\nimp_p1 called with bad arguments");
    EXPECT_EQ(message_of([&] { rc = imp_p1(ctx_, data_, 0); }), "");
    EXPECT_EQ(rc, ZE_OK);

    // A null pointer still moves the state on.
    EXPECT_EQ(message_of([&] { rc = imp_size(ctx_, nullptr, &flags_); }), "\nimp_size called with bad arguments");
    EXPECT_EQ(rc, ZE_INTERNAL_LOGIC);
    EXPECT_EQ(message_of([&] { rc = imp_size(ctx_, &size_, &flags_); }), "\nimp_size called with wrong state 2");
    // The sizing never happened, so there is nothing to write.
    TempDir dir;
    // A real stream is passed so that the refusal comes from the missing sizing and not from the
    // check for a null stream.
    Stream* out = stream_open((dir.path() + "/O").c_str(), "w+b");
    EXPECT_EQ(message_of([&] { rc = imp_p2(ctx_, out); }), "\nZE_MAP(5)");
    EXPECT_EQ(rc, ZE_INTERNAL_LOGIC);
    stream_discard(out);
    imp_clear(ctx_);

    ASSERT_EQ(imp_setup(ctx_, 4, 5), ZE_OK);
    ASSERT_EQ(imp_size(ctx_, &size_, &flags_), ZE_OK);
    // A null stream is refused but still moves the state from 2 to 3, as the message of the next
    // call shows.
    EXPECT_EQ(message_of([&] { rc = imp_p2(ctx_, nullptr); }), "\nimp_p2 called with bad arguments");
    EXPECT_EQ(message_of([&] { rc = imp_p2(ctx_, stdout); }), "\nimp_p2 called with wrong state 3");
}

TEST_F(EntryPoints, LengthZeroChangesNothing) {
    TempDir dir;
    const auto data = skewed_text(3000, 4);
    // The reference run uses the same declared size, 3000, and the same level, 5, so the calls of
    // length 0 are the one difference between the two runs.
    const ImplodeRun plain = implode_bytes(dir, data);
    ASSERT_EQ(imp_setup(ctx_, 3000, 5), ZE_OK);
    ASSERT_EQ(imp_p1(ctx_, data.data(), 0), ZE_OK);
    ASSERT_EQ(imp_p1(ctx_, data.data(), 3000), ZE_OK);
    ASSERT_EQ(imp_p1(ctx_, data.data(), 0), ZE_OK);
    ASSERT_EQ(imp_size(ctx_, &size_, &flags_), ZE_OK);
    EXPECT_EQ(size_, plain.size);
    EXPECT_EQ(flags_, plain.flags);
}

TEST_F(EntryPoints, RejectedParametersMapToInternalLogic) {
    for (int level : {-1, 10}) {
        ErrorCode rc = ZE_OK;
        EXPECT_EQ(message_of([&] { rc = imp_setup(ctx_, 100, level); }), "\nZE_MAP(3)");
        EXPECT_EQ(rc, ZE_INTERNAL_LOGIC);
        // The failed imp_setup has still left state 0: imp_p1 answers with the mapped error and
        // not with its wrong-state message. That is why the loop must clear the context before the
        // next level.
        EXPECT_EQ(message_of([&] { rc = imp_p1(ctx_, data_, 4); }), "\nZE_MAP(5)") << "no data after a failed set-up";
        imp_clear(ctx_);
    }
}

TEST_F(EntryPoints, OutputFailuresGiveTempFile) {
    TempDir dir;
    const auto data = skewed_text(3000, 5);
    const std::string name = dir.path() + "/R";
    // Mode "rb" needs a file that exists, so an empty one is created first.
    Stream* make = stream_open(name.c_str(), "w+b");
    ASSERT_NE(make, nullptr);
    stream_discard(make);

    struct Case {
        const char* what;
        std::string path;
        const char* mode;
    };
    std::vector<Case> cases = {{"read-only stream", name, "rb"}};
    // On Linux this device opens normally and fails when written to, so the error has to come out
    // of imp_p2 and not out of the opening. Systems without it run the first case alone.
    if (std::filesystem::exists("/dev/full")) cases.push_back({"full device", "/dev/full", "w+b"});
    for (const Case& c : cases) {
        ASSERT_EQ(imp_setup(ctx_, 3000, 5), ZE_OK);
        ASSERT_EQ(imp_p1(ctx_, data.data(), 3000), ZE_OK);
        ASSERT_EQ(imp_size(ctx_, &size_, &flags_), ZE_OK);
        Stream* out = stream_open(c.path.c_str(), c.mode);
        ASSERT_NE(out, nullptr) << c.what;
        EXPECT_EQ(imp_p2(ctx_, out), ZE_TEMP_FILE) << c.what;
        stream_discard(out);
        imp_clear(ctx_);
    }
}

TEST_F(EntryPoints, SeveralFilesInOneProcessEachDecodeAlone) {
    // Runs of different kinds back to back, each checked by size; the state
    // that persists between runs must never leak into a later file's data.
    // Runs that do not wrap the ring leave their chains for the next run to
    // clear; small runs of both hash kinds follow each other here.
    TempDir dir;
    const std::vector<std::vector<unsigned char>> files = {
        skewed_text(20000, 1), random_bytes(3000, 2), std::vector<unsigned char>(13000, 7), binary_like(9000, 3),
        skewed_text(400, 4),   {},                     binary_like(700, 6),  skewed_text(90, 7),
        binary_like(600, 8),   skewed_text(12288, 5)};
    // The second round changes the level to 9 and starts on the ring that the first round left
    // behind.
    for (int round = 0; round < 2; ++round) {
        for (const auto& f : files) {
            const ImplodeRun run = implode_bytes(ctx_, dir, f, round == 0 ? 5 : 9);
            ASSERT_EQ(run.result, ZE_OK);
            EXPECT_EQ(run.size, run.bytes.size());
            std::string why;
            // The decoder starts with no history and gives 0 for positions before the file, so a
            // match that reached into an earlier file's bytes would not restore f.
            const auto d = implode_decode(run.bytes.data(), run.bytes.size(), f.size(), run.flags, &why);
            ASSERT_TRUE(d.has_value()) << why;
            EXPECT_TRUE(d->data == f);
        }
    }
}

}  // namespace
}  // namespace tolva::test
