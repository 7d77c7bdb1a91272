// Runs under real limits on the address space (ulimit -v), from where the
// program cannot even be loaded to where the run succeeds, on one thread and
// on the default threads: every run ends with a status of its own (the
// archive written, or "Out of memory" with the old archive as it was),
// nothing is left behind, and more threads never need much more room than
// one thread does.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

using e2e::random_data;
using e2e::text_data;

// The limits tried, in KiB: finely from where the program cannot be loaded
// to past where a run first succeeds, then coarsely up to where threads
// start in numbers and run short in the middle of their work.
std::vector<long> limits() {
    std::vector<long> out;
    for (long kib = 1024; kib < 24 * 1024; kib += 1024) out.push_back(kib);
    for (long kib = 24 * 1024; kib <= 168 * 1024; kib += 12 * 1024) out.push_back(kib);
    return out;
}

// Under a limit the helper threads' small stacks take at most a sixteenth
// of it, and a worker's coders hold a little more while it runs: the room
// that more threads may need beyond one thread's, whatever the CPUs.
constexpr long kThreadsSlackKiB = 3 * 1024;

class AddressLimit : public RobustTest {
protected:
    void SetUp() override {
        RobustTest::SetUp();
        write_file("OLD.TXT", text_data(3000, 9));
        ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
        old_ = read_file("X.ZIP");
        // Files read whole ahead and files read as they are compressed.
        for (unsigned i = 0; i < 14; ++i)
            write_file("D/F" + std::to_string(i) + ".TXT", text_data(20000 + 17000 * i, 30 + i));
        write_file("D/NOISE.BIN", random_data(60000, 7));
    }

    // Runs at every limit and checks each outcome; the limits that succeeded.
    std::vector<long> sweep(const std::string& threads, const std::string& complete) {
        std::vector<long> succeeded;
        bool started = false;
        for (long limit : limits()) {
            write_file("X.ZIP", old_);
            const std::string where = (threads.empty() ? "default" : threads) + " threads, ulimit -v " +
                                      std::to_string(limit);
            const std::string command = "ulimit -v " + std::to_string(limit) + " && exec env " +
                                        (threads.empty() ? "" : "TOLVA_THREADS=" + threads + " ") +
                                        "\"$0\" -q -r X.ZIP D";
            RunResult r = run_command({"sh", "-c", command, TOLVA_BINARY});
            expect_no_temp_files();
            if (r.status == 127 && !started) {
                // The loader could not map the program: nothing of it ran.
                EXPECT_TRUE(read_file("X.ZIP") == old_) << where;
                continue;
            }
            started = true;
            if (r.status == 0) {
                EXPECT_TRUE(read_file("X.ZIP") == complete) << where << ": another archive";
                succeeded.push_back(limit);
                continue;
            }
            EXPECT_EQ(r.status, 4) << where << "\n" << r.err;
            EXPECT_NE(r.err.find("zip error: Out of memory ("), std::string::npos) << where << "\n" << r.err;
            EXPECT_TRUE(read_file("X.ZIP") == old_) << where << ": the old archive changed";
        }
        return succeeded;
    }

    std::string old_;
};

TEST_F(AddressLimit, EveryRunEndsWithItsStatusAndMoreThreadsFailNoLaterThanOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's run-time reserves more address space than any limit here";
#endif
    write_file("X.ZIP", old_);
    ASSERT_EQ(run({"-q", "-r", "X.ZIP", "D"}).status, 0);
    const std::string complete = read_file("X.ZIP");

    const std::vector<long> one = sweep("1", complete);
    const std::vector<long> many = sweep("", complete);
    ASSERT_FALSE(one.empty()) << "one thread never succeeded";
    EXPECT_EQ(one.back(), limits().back()) << "one thread failed with the most room";
    // Where one thread succeeds with room to spare, so do the default threads.
    for (long limit : one) {
        if (limit < one.front() + kThreadsSlackKiB) continue;
        EXPECT_NE(std::find(many.begin(), many.end(), limit), many.end())
            << "ulimit -v " << limit << ": one thread succeeds, the default threads fail";
    }
}

}  // namespace
}  // namespace tolva::robust
