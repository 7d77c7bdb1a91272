// Interrupts at random moments of runs over several megabytes: every run ends
// with status 9 and the interrupt line (or 0 when it had finished), leaves the
// old archive or the complete new one, no temporary or overflow file, and
// with -m deletes no source that the archive on disk does not hold.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;
using e2e::list_archive;
using e2e::random_data;
using e2e::text_data;

constexpr long k2000 = 946684800;
constexpr long k2010 = 1262304000;

struct Scenario {
    const char* label;
    std::vector<std::string> args;
    bool old_archive;   // X.ZIP holds OLD.TXT (and the sources, when update) before the run
    bool update;        // the sources are in the old archive and newer on disk
    bool move;          // -m: sources go once archived
};

const std::vector<std::string> kSources = {"BIG.TXT", "NOISE.BIN", "MORE.TXT", "SUB/MID.TXT", "SUB/TINY.C"};

class Interrupts : public RobustTest {
protected:
    void SetUp() override {
        RobustTest::SetUp();
        contents_ = {{"BIG.TXT", text_data(1500000, 1)},
                     {"NOISE.BIN", random_data(1000000, 2)},
                     {"MORE.TXT", text_data(800000, 3)},
                     {"SUB/MID.TXT", text_data(120000, 4)},
                     {"SUB/TINY.C", "int tiny;\n"}};
    }

    void clear_dir() {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    }

    // Lays out the files (and old archive) the scenario starts from.
    void prepare(const Scenario& s) {
        clear_dir();
        if (s.old_archive) {
            if (!old_archive_) {
                write_file("OLD.TXT", text_data(5000, 9));
                set_mtime("OLD.TXT", k2000);
                std::vector<std::string> args = {"-q", "X.ZIP", "OLD.TXT"};
                if (s.update)
                    for (const auto& [name, bytes] : contents_) {
                        write_file(name, text_data(100, 7));
                        set_mtime(name, k2000);
                        args.push_back(name);
                    }
                ASSERT_EQ(run(args).status, 0);
                old_archive_ = read_file("X.ZIP");
                clear_dir();
            }
            write_file("X.ZIP", *old_archive_);
            write_file("OLD.TXT", text_data(5000, 9));
            set_mtime("OLD.TXT", k2000);
        }
        for (const auto& [name, bytes] : contents_) {
            write_file(name, bytes);
            set_mtime(name, k2010);
        }
    }

    std::map<std::string, std::string> contents_;
    std::optional<std::string> old_archive_;
};

const Scenario kScenarios[] = {
    {"adding to a new archive", {"-q", "X.ZIP", "BIG.TXT", "NOISE.BIN", "MORE.TXT", "SUB/MID.TXT", "SUB/TINY.C"}, false, false, false},
    {"updating", {"-q", "X.ZIP", "BIG.TXT", "NOISE.BIN", "MORE.TXT", "SUB/MID.TXT", "SUB/TINY.C"}, true, true, false},
    {"growing in place", {"-qg", "X.ZIP", "BIG.TXT", "NOISE.BIN", "MORE.TXT", "SUB/MID.TXT", "SUB/TINY.C"}, true, false, false},
    {"moving", {"-qm", "X.ZIP", "BIG.TXT", "NOISE.BIN", "MORE.TXT", "SUB/MID.TXT", "SUB/TINY.C"}, true, false, true},
};

class RandomInterrupts : public Interrupts, public ::testing::WithParamInterface<int> {};

// 25 runs per scenario and thread count, 200 in all. TOLVA_ROBUST_SEED picks other moments.
TEST_P(RandomInterrupts, NeverLoseAnArchive) {
    const Scenario& s = kScenarios[GetParam() % 4];
    const std::map<std::string, std::string> env = {{"TOLVA_THREADS", GetParam() < 4 ? "1" : "4"}};
    unsigned seed = 20240611u + static_cast<unsigned>(GetParam());
    if (const char* more = std::getenv("TOLVA_ROBUST_SEED")) seed += static_cast<unsigned>(std::strtoul(more, nullptr, 10));
    std::mt19937 rng(seed);
    int interrupted = 0, finished = 0;
    old_archive_.reset();
    // The complete new archive, from a run that is left alone.
    prepare(s);
    Child ref = start(s.args, env);
    ASSERT_TRUE(wait_for_handler(ref));
    auto t0 = std::chrono::steady_clock::now();
    RunResult done = wait(ref);
    auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(done.status, 0) << s.label << ": " << done.err;
    const std::string complete = read_file("X.ZIP");
    const std::optional<std::string> old = old_archive_;

    for (int i = 0; i < 25; ++i) {
        prepare(s);
        const int sig = rng() % 2 ? SIGINT : SIGTERM;
        const long delay_us = static_cast<long>(rng() % static_cast<unsigned long>(run_us.count() * 11 / 10 + 1));
        Child c = start(s.args, env);
        ASSERT_TRUE(wait_for_handler(c)) << s.label;
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        kill(c.pid, sig);
        RunResult r = wait(c);
        // A run that finished before the signal shows how long a run takes
        // now; later delays stay within that, however loaded the machine.
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        if (r.status == 0 && took < run_us) run_us = took;
        const std::string where = std::string(s.label) + ", run " + std::to_string(i) + ", signal " +
                                  std::to_string(sig) + " after " + std::to_string(delay_us) + " us";
        ASSERT_NE(r.status, -1) << where << ": " << r.err;
        if (r.status == 9) {
            ++interrupted;
            EXPECT_EQ(r.err, "zip error: Interrupted (aborting)\n") << where;
        } else {
            ++finished;
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
        }
        std::string now = exists("X.ZIP") ? read_file("X.ZIP") : std::string();
        bool is_old = old ? (exists("X.ZIP") && now == *old) : !exists("X.ZIP");
        bool is_new = exists("X.ZIP") && now == complete;
        EXPECT_TRUE(is_old || is_new) << where << ": the archive is neither the old nor the new one ("
                                      << now.size() << " bytes)";
        if (r.status == 0) {
            EXPECT_TRUE(is_new) << where;
        }
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
        if (s.move) {
            auto listed = list_archive(now);
            for (const auto& [name, bytes] : contents_) {
                if (exists(name)) continue;
                bool held = false;
                for (const auto& e : listed.entries) held = held || (e.name == name && e.crc == crc32_of(bytes));
                EXPECT_TRUE(held) << where << ": " << name << " was deleted but the archive lacks it";
            }
        } else {
            for (const auto& [name, bytes] : contents_) EXPECT_TRUE(exists(name)) << where << ": " << name;
        }
    }
    // The delays spread over the whole run: many runs are cut short.
    EXPECT_GT(interrupted, 8) << "seed " << seed << ", finished " << finished;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RandomInterrupts, ::testing::Range(0, 8));

}  // namespace
}  // namespace tolva::robust
