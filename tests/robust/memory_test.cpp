// Allocations that fail on any thread: a compressing thread's failure makes
// the writer compress that file alone (the same archive, status 0), and one
// on the run's own thread ends it through the error exit (status 4) with the
// old archive as it was and nothing left behind; the same when every
// allocation from some point on fails, as on a heap that has run out.
#include <filesystem>
#include <string>
#include <vector>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

using e2e::random_data;
using e2e::RunOptions;
using e2e::text_data;

constexpr long k2000 = 946684800;
constexpr long k2010 = 1262304000;

struct MemoryCase {
    const char* label;
    std::vector<std::string> args;
};

std::ostream& operator<<(std::ostream& os, const MemoryCase& c) { return os << c.label; }

class Memory : public RobustTest, public ::testing::WithParamInterface<MemoryCase> {
protected:
    // An old archive, then files read whole, two read as they are
    // compressed and one stored, as 8 threads take them.
    void prepare() {
        for (const std::string& name : list_dir()) std::filesystem::remove_all(path(name));
        if (old_.empty()) {
            write_file("A.TXT", text_data(500, 8));
            set_mtime("A.TXT", k2000);
            ASSERT_EQ(run({"-q", "X.ZIP", "A.TXT"}).status, 0);
            old_ = read_file("X.ZIP");
        }
        write_file("X.ZIP", old_);
        for (unsigned i = 0; i < 12; ++i) write_file("T" + std::to_string(i) + ".TXT", text_data(300 + 900 * i, 20 + i));
        write_file("BIG.TXT", text_data(200000, 3));
        write_file("HUGE.TXT", text_data(400000, 5));  // its output waits in a packed file
        write_file("NOISE.BIN", random_data(40000, 4));
        for (const std::string& name : list_dir())
            if (name != "X.ZIP") set_mtime(name, k2010);
    }
    RunOptions with_plan(const std::string& plan) const {
        RunOptions options;
        options.env["TOLVA_THREADS"] = "8";
        if (!plan.empty()) options.env["TOLVA_FAULTS"] = plan;
        return options;
    }
    std::vector<std::string> args() const {
        std::vector<std::string> a = GetParam().args;
        for (unsigned i = 0; i < 12; ++i) a.push_back("T" + std::to_string(i) + ".TXT");
        a.insert(a.end(), {"BIG.TXT", "HUGE.TXT", "NOISE.BIN"});
        return a;
    }
    std::string old_;
};

// Large files imploded in pieces on 8 threads, each thread failing its Nth
// allocation: the copy of what a helper runs, its match finder, its marks or
// its records. The file falls back to one thread, and the archive is the
// same as without faults.
using MemoryInPieces = RobustTest;
TEST_F(MemoryInPieces, AFailedAllocationOfAPieceGivesTheArchiveOfOneThread) {
    write_file("A.TXT", "old\n");
    ASSERT_EQ(run({"-q", "X.ZIP", "A.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    write_file("BIG.TXT", text_data(1500000, 31));
    write_file("NOISE.BIN", random_data(1000000, 32));
    RunOptions options;
    options.env["TOLVA_THREADS"] = "8";
    const std::vector<std::string> args = {"-q", "X.ZIP", "BIG.TXT", "NOISE.BIN"};
    RunResult clean = run(args, options);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::string complete = read_file("X.ZIP");
    for (long n = 1; n <= 48; ++n) {
        write_file("X.ZIP", old);
        const std::string where = "thread-alloc:" + std::to_string(n);
        options.env["TOLVA_FAULTS"] = where;
        RunResult r = run(args, options);
        EXPECT_EQ(r.status, 0) << where << "\n" << r.err;
        EXPECT_TRUE(read_file("X.ZIP") == complete) << where << ": another archive";
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
    }
}

TEST_P(Memory, CompressingThreadsOutOfMemoryLeaveTheWriterToDoTheirFiles) {
    prepare();
    RunResult clean = run(args(), with_plan(""));
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::string complete = read_file("X.ZIP");
    // Each compressing thread fails its Nth allocation: early ones while it
    // sets up, later ones on files read whole, streamed or imploded.
    std::vector<long> numbers;
    for (long n = 1; n <= 40; ++n) numbers.push_back(n);
    for (long n = 64; n <= 16384; n *= 2) numbers.push_back(n);
    for (long n : numbers) {
        prepare();
        const std::string where = "thread-alloc:" + std::to_string(n);
        RunResult r = run(args(), with_plan(where));
        EXPECT_EQ(r.status, 0) << where << "\n" << r.err;
        EXPECT_EQ(r.err, clean.err) << where;
        EXPECT_TRUE(read_file("X.ZIP") == complete) << where << ": another archive";
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
    }
}

TEST_P(Memory, TheWritersOwnThreadOutOfMemoryEndsWithTheOldArchive) {
    // From past the allocations of the program's static set-up, before it
    // runs, until 40 numbers in a row pass.
    int failed = 0;
    for (long n = 8, last_failure = 8; n - last_failure <= 40; ++n) {
        prepare();
        const std::string where = "alloc:" + std::to_string(n);
        RunResult r = run(args(), with_plan(where));
        if (r.status == 0) continue;
        ++failed;
        last_failure = n;
        EXPECT_EQ(r.status, 4) << where << "\n" << r.err;
        EXPECT_NE(r.err.find("zip error: Out of memory ("), std::string::npos) << where << "\n" << r.err;
        EXPECT_TRUE(read_file("X.ZIP") == old_) << where << ": the old archive changed";
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
    }
    EXPECT_GT(failed, 20);
}

TEST_P(Memory, AHeapThatRunsOutForGoodEndsCleanly) {
    prepare();
    RunResult clean = run(args(), with_plan(""));
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::string complete = read_file("X.ZIP");
    // Every allocation of the compressing threads from the Nth on fails:
    // the writer does their files, and the archive is the same.
    for (long n : {1L, 2L, 5L, 20L, 100L, 1000L}) {
        prepare();
        const std::string where = "thread-alloc:" + std::to_string(n) + "/1";
        RunResult r = run(args(), with_plan(where));
        EXPECT_EQ(r.status, 0) << where << "\n" << r.err;
        EXPECT_TRUE(read_file("X.ZIP") == complete) << where << ": another archive";
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
    }
    // Every allocation of the run's own thread from the Nth on fails: what
    // unwinds and the error exit allocate nothing, so the run still ends
    // with its status, the old archive and nothing left behind.
    int failed = 0;
    for (long n = 8, passed = 0; passed < 10; n += 3) {
        prepare();
        const std::string where = "alloc:" + std::to_string(n) + "/1";
        RunResult r = run(args(), with_plan(where));
        if (r.status == 0) {
            ++passed;
            EXPECT_TRUE(read_file("X.ZIP") == complete) << where << ": another archive";
            continue;
        }
        passed = 0;
        ++failed;
        EXPECT_EQ(r.status, 4) << where << "\n" << r.err;
        EXPECT_NE(r.err.find("zip error: Out of memory ("), std::string::npos) << where << "\n" << r.err;
        EXPECT_TRUE(read_file("X.ZIP") == old_) << where << ": the old archive changed";
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
    }
    EXPECT_GT(failed, 10);
}

INSTANTIATE_TEST_SUITE_P(Runs, Memory,
                         ::testing::Values(MemoryCase{"update", {"-q", "X.ZIP"}},
                                           MemoryCase{"grow_in_place", {"-qg", "X.ZIP"}}),
                         [](const ::testing::TestParamInfo<MemoryCase>& c) { return c.param.label; });

}  // namespace
}  // namespace tolva::robust
