// Every signal that ends a run takes the interrupt's way out: status 9, the
// interrupt line, the old archive as it was (its old end written back when
// grown in place) and no temporary, overflow, packed or undo file left. A
// closed screen and a file size limit end nothing by a signal: the run
// finishes without its lines, or fails at the write as any failed write does.
#include <signal.h>

#include <filesystem>
#include <optional>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;
using e2e::random_data;
using e2e::text_data;

constexpr long k2000 = 946684800;
constexpr long k2010 = 1262304000;

struct Mode {
    const char* label;
    std::vector<std::string> args;
    bool old_archive;  // X.ZIP holds OLD.TXT before the run
};

const Mode kModes[] = {
    {"new archive", {"-q", "X.ZIP", "A.TXT", "B.TXT", "C.BIN", "D.TXT"}, false},
    {"replacing", {"-q", "X.ZIP", "A.TXT", "B.TXT", "C.BIN", "D.TXT"}, true},
    {"growing in place", {"-qg", "X.ZIP", "A.TXT", "B.TXT", "C.BIN", "D.TXT"}, true},
};

class Signals : public RobustTest {
protected:
    const std::map<std::string, std::string> files_ = {
        {"A.TXT", text_data(300, 1)},
        {"B.TXT", text_data(300000, 2)},   // an overflow file, and a packed one ahead
        {"C.BIN", random_data(90000, 3)},  // overflow files, then stored
        {"D.TXT", "d"},
    };
    std::optional<std::string> old_;
    std::map<std::string, std::string> complete_;  // mode label + threads -> archive of a run left alone

    void prepare(const Mode& m) {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        if (m.old_archive) {
            if (!old_) {
                write_file("OLD.TXT", text_data(5000, 9));
                set_mtime("OLD.TXT", k2000);
                ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
                // What every interrupted run must leave, byte for byte.
                expect_archive_ok("X.ZIP", {{"OLD.TXT", text_data(5000, 9)}});
                old_ = read_file("X.ZIP");
                fs::remove(path("OLD.TXT"));
            }
            write_file("X.ZIP", *old_);
        }
        for (const auto& [name, bytes] : files_) {
            write_file(name, bytes);
            set_mtime(name, k2010);
        }
    }

    const std::string& complete(const Mode& m, const std::string& threads) {
        const std::string key = std::string(m.label) + threads;
        if (!complete_.count(key)) {
            prepare(m);
            e2e::RunOptions options;
            options.env["TOLVA_THREADS"] = threads;
            RunResult r = run(m.args, options);
            EXPECT_EQ(r.status, 0) << r.err;
            complete_[key] = read_file("X.ZIP");
        }
        return complete_[key];
    }

    // Checks what a run that ended by an interrupt left.
    void expect_interrupted(const Mode& m, const RunResult& r, const std::string& where) {
        EXPECT_EQ(r.status, 9) << where << "\n" << r.err;
        EXPECT_EQ(r.err, "zip error: Interrupted (aborting)\n") << where;
        if (m.old_archive) {
            ASSERT_TRUE(exists("X.ZIP")) << where;
            EXPECT_TRUE(read_file("X.ZIP") == *old_) << where << ": the old archive changed";
        } else {
            EXPECT_FALSE(exists("X.ZIP")) << where << ": an archive was left";
        }
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
        for (const auto& [name, bytes] : files_) EXPECT_TRUE(read_file(name) == bytes) << where << ": " << name;
    }
};

class EndingSignals : public Signals, public ::testing::WithParamInterface<const char*> {};

// The signal arrives as the run's first and second files are made (the
// temporary archive, the undo record, an overflow file), while files are
// compressed and written (overflow and packed files exist), and at the first
// flush to disk (of the undo record, or of the finished archive).
TEST_P(EndingSignals, EndTheRunAsAnInterruptDoes) {
    const std::string signal = GetParam();
    for (const Mode& m : kModes) {
        for (const char* threads : {"1", "4"}) {
            for (const char* call : {"create:1", "create:2", "write:60", "sync:1"}) {
                // A new archive without -m is never flushed.
                if (!m.old_archive && std::string(call) == "sync:1") continue;
                prepare(m);
                Child c = start(m.args, {{"TOLVA_THREADS", threads}, {"TOLVA_FAULTS", std::string(call) + "=" + signal}});
                RunResult r = wait(c);
                expect_interrupted(m, r, std::string(m.label) + ", " + threads + " threads, " + call + "=" + signal);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Names, EndingSignals,
                         ::testing::Values("hup", "int", "quit", "term", "usr1", "usr2", "alrm", "vtalrm", "prof",
                                           "xcpu", "io", "pwr", "rtmin", "rtmax"));

// SIGKILL, which no handler sees, at the same moments: the run's temporary
// archive, overflow and packed files (a large file's imploded in pieces
// too) have no names, so none is left; the old archive is as it was.
TEST_F(Signals, AKilledRunLeavesNoTemporaryFile) {
    for (const Mode& m : {kModes[0], kModes[1]}) {
        for (const char* threads : {"1", "4"}) {
            for (const char* call : {"create:1", "create:2", "write:60", "write:120", "sync:1"}) {
                if (!m.old_archive && std::string(call) == "sync:1") continue;
                prepare(m);
                write_file("E.TXT", text_data(1500000, 5));
                std::vector<std::string> args = m.args;
                args.push_back("E.TXT");
                const std::string where = std::string(m.label) + ", " + threads + " threads, " + call + "=kill";
                Child c = start(args, {{"TOLVA_THREADS", threads}, {"TOLVA_FAULTS", std::string(call) + "=kill"}});
                RunResult r = wait(c);
                EXPECT_EQ(r.status, 128 + SIGKILL) << where << "\n" << r.err;
                EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
                if (m.old_archive) {
                    EXPECT_TRUE(read_file("X.ZIP") == *old_) << where << ": the old archive changed";
                }
            }
        }
    }
}

// A real signal from outside, to a run started from a shell that ignores
// nothing, rather than one the run sends itself.
TEST_F(Signals, HangupFromOutsideEndsTheRunAsAnInterruptDoes) {
    const Mode& m = kModes[2];
    prepare(m);
    Child c = start(m.args, {{"TOLVA_THREADS", "4"}});
    ASSERT_TRUE(wait_for_handler(c));
    kill(c.pid, SIGHUP);
    RunResult r = wait(c);
    if (r.status == 0) GTEST_SKIP() << "the run was done before the signal came";
    expect_interrupted(m, r, "SIGHUP from outside");
}

// SIGPIPE and SIGXFSZ are ignored: the writes they stand for fail instead.
TEST_F(Signals, PipeAndFileSizeSignalsThemselvesChangeNothing) {
    for (const Mode& m : kModes) {
        for (const char* signal : {"pipe", "xfsz"}) {
            const std::string& want = complete(m, "1");
            prepare(m);
            Child c = start(m.args, {{"TOLVA_THREADS", "1"}, {"TOLVA_FAULTS", std::string("write:60=") + signal}});
            RunResult r = wait(c);
            EXPECT_EQ(r.status, 0) << m.label << ", " << signal << "\n" << r.err;
            EXPECT_TRUE(read_file("X.ZIP") == want) << m.label << ", " << signal;
            EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << m.label;
        }
    }
}

// `tolva -g ... | head -1`: the screen goes, the archive is completed, as it
// would have been, and the status is the run's.
TEST_F(Signals, AClosedScreenDoesNotEndTheRun) {
    for (const Mode& m : kModes) {
        for (const char* threads : {"1", "4"}) {
            for (Screen screen : {Screen::closed_output, Screen::closed_output_and_error}) {
                const std::string where = std::string(m.label) + ", " + threads + " threads" +
                                          (screen == Screen::closed_output ? "" : ", standard error closed too");
                const std::string& want = complete(m, threads);
                prepare(m);
                std::vector<std::string> args = m.args;
                args[0] = args[0] == "-qg" ? "-gv" : "-v";  // every line there is
                Child c = start(args, {{"TOLVA_THREADS", threads}}, screen);
                RunResult r = wait(c);
                EXPECT_EQ(r.status, 0) << where << "\n" << r.err;
                EXPECT_EQ(r.err, "") << where;
                EXPECT_TRUE(read_file("X.ZIP") == want) << where << ": not the complete archive";
                EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
                if (m.old_archive && std::string(threads) == "4") expect_archive_ok("X.ZIP", files_);
            }
        }
    }
}

// The write to the closed screen that fails (EPIPE) is not what the report of
// the failure before it shows.
TEST_F(Signals, AClosedScreenDoesNotChangeTheReportOfAFailure) {
    const Mode& m = kModes[2];
    prepare(m);
    // One thread: the first open of an input is then A.TXT's, whatever the timing.
    Child c = start({"-g", "X.ZIP", "A.TXT", "D.TXT"}, {{"TOLVA_FAULTS", "open:1"}, {"TOLVA_THREADS", "1"}},
                    Screen::closed_output);
    RunResult r = wait(c);
    EXPECT_EQ(r.status, 18) << r.err;
    EXPECT_EQ(r.err, "zip warning: Input/output error\nzip warning: could not open for reading: A.TXT\n");
    EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{});
}

// `ulimit -f`: the write that passes the limit fails with EFBIG and the run
// ends as for any failed write of its entries' data (status 10), with the old
// archive as it was: also one already larger than the limit, whose old end
// must be written back without a write beyond it.
TEST_F(Signals, AFileSizeLimitIsAWriteFailure) {
    struct Case {
        const char* label;
        const char* option;
        std::size_t old_size;  // of the old archive's one file
    };
    // The limit is 128 blocks: 64 KiB for a shell that counts 512-byte
    // blocks, 128 KiB for one that counts KiB; the sizes hold for both.
    // Files of 50,000 bytes stay in the coders' memory: only the archive
    // (or the temporary archive) grows past the limit.
    const Case cases[] = {
        {"growing in place", "-qg", 2000},
        {"replacing", "-q", 2000},
        {"growing an archive already past the limit", "-qg", 300000},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        write_file("OLD.BIN", random_data(c.old_size, 4));
        ASSERT_EQ(run({"-q", "X.ZIP", "OLD.BIN"}).status, 0);
        const std::string old = read_file("X.ZIP");
        std::vector<std::string> argv = {"sh", "-c", "ulimit -f 128 && exec \"$0\" \"$@\"", TOLVA_BINARY, c.option,
                                         "X.ZIP"};
        for (int i = 0; i < 9; ++i) {
            const std::string name = "F" + std::to_string(i) + ".BIN";
            write_file(name, random_data(50000, 10 + static_cast<unsigned>(i)));
            argv.push_back(name);
        }
        RunResult r = run_command(argv);
        EXPECT_EQ(r.status, 10) << c.label << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("zip error: File too large\nzip error: Temporary file failure (was zipping F", 0), 0u)
            << c.label << "\n" << r.err;
        EXPECT_TRUE(read_file("X.ZIP") == old) << c.label << ": the old archive changed";
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << c.label;
    }
}

}  // namespace
}  // namespace tolva::robust
