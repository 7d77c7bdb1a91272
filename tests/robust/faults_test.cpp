// Injected faults: the Nth write, flush, close, rename, read, create, input
// open, status check or removal of a small run fails, for every N the run
// reaches. Each run ends
// through the error exit with a code and its message (an input that cannot be
// opened is skipped with status 18 instead), the old archive stays
// byte-identical (restored, when grown in place), and no temporary or
// overflow file is left; the one run that reaches the end writes a sound archive.
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;
using e2e::random_data;
using e2e::RunOptions;
using e2e::text_data;

constexpr long k2000 = 946684800;
constexpr long k2010 = 1262304000;

// The messages of the codes a failing run may end with.
const std::map<int, std::string> kMessages = {
    {2, "Unexpected end of zip file"}, {4, "Out of memory"},
    {10, "Temporary file failure"},    {11, "Input file read failure"},
    {13, "Missing or empty zip file"}, {14, "Output file write failure"},
    {15, "Could not create output file"},
};

struct FaultCase {
    const char* label;
    const char* op;
    std::vector<std::string> args;
    bool old_archive;  // X.ZIP exists before the run (holding A.TXT and B.TXT)
    bool stored = false;  // C.BIN is stored by its suffix, copied as it is read
    const char* threads = "1";  // TOLVA_THREADS
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) {
    return os << c.label << " / " << c.op << " / " << c.threads << " threads";
}

class Faults : public RobustTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    std::map<std::string, std::string> files_ = {
        {"A.TXT", text_data(300, 1)},       // small: both coders
        {"B.TXT", text_data(20000, 2)},     // imploded
        {"C.BIN", random_data(70000, 3)},   // overflow files, then stored
        {"D.TXT", "d"},
    };
    std::optional<std::string> old_;

    void prepare(bool old_archive) {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        if (old_archive) {
            if (!old_) {
                write_file("A.TXT", text_data(500, 8));
                write_file("B.TXT", text_data(900, 9));
                set_mtime("A.TXT", k2000);
                set_mtime("B.TXT", k2000);
                ASSERT_EQ(run({"-q", "X.ZIP", "A.TXT", "B.TXT"}).status, 0);
                old_ = read_file("X.ZIP");
            }
            write_file("X.ZIP", *old_);
        }
        for (const auto& [name, bytes] : files_) {
            write_file(name, bytes);
            set_mtime(name, k2010);
        }
    }
};

TEST_P(Faults, EveryReachableCallFailsCleanly) {
    const FaultCase& c = GetParam();
    // The archive of a run without faults; a run whose fault was harmless
    // (an ignored result) must write exactly this.
    prepare(c.old_archive);
    RunOptions clean_options;
    clean_options.env["TOLVA_THREADS"] = c.threads;
    if (c.stored) clean_options.env["NOZIP"] = ".BIN";
    RunResult clean = run(c.args, clean_options);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::string complete = read_file("X.ZIP");
    std::map<std::string, std::string> expected = {{"C.BIN", files_.at("C.BIN")}, {"D.TXT", files_.at("D.TXT")}};
    if (c.args[0] != "-qg") expected = files_;
    expect_archive_ok("X.ZIP", expected);

    // Calls of one kind come in bursts; once 40 numbers in a row pass without
    // a failure the run has no further call of that kind. With several
    // threads a write that fails ahead of the writer is harmless (the writer
    // compresses that file again, alone), and such writes may come first.
    const int window = std::string(c.threads) != "1" && std::string(c.op) == "write" ? 400 : 40;
    int failed_runs = 0, last_failure = 0;
    for (int n = 1; n <= 3000 && n - last_failure <= window; ++n) {
        prepare(c.old_archive);
        RunOptions options = clean_options;
        options.env["TOLVA_FAULTS"] = std::string(c.op) + ":" + std::to_string(n);
        RunResult r = run(c.args, options);
        const std::string where = std::string(c.op) + ":" + std::to_string(n);
        if (r.status == 0) {
            EXPECT_EQ(r.err.find("zip error"), std::string::npos) << where << ": " << r.err;
            EXPECT_TRUE(read_file("X.ZIP") == complete) << where << ": a successful run wrote another archive";
            EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
            continue;
        }
        ++failed_runs;
        last_failure = n;
        const bool archive_there = exists("X.ZIP");
        if (r.status == 18) {
            // An input that could not be opened is left out; the run completes.
            EXPECT_STREQ(c.op, "open") << where << ": " << r.err;
            EXPECT_NE(r.err.find("zip warning: could not open for reading: "), std::string::npos) << where;
            EXPECT_EQ(r.err.find("zip error"), std::string::npos) << where << ": " << r.err;
            expect_archive_ok("X.ZIP");
            EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
            continue;
        }
        auto message = kMessages.find(r.status);
        if (message == kMessages.end()) {
            ADD_FAILURE() << where << ": status " << r.status << "\n" << r.err;
            continue;
        }
        EXPECT_NE(r.err.find("zip error: " + message->second + " ("), std::string::npos)
            << where << ": status " << r.status << "\n" << r.err;
        if (c.old_archive) {
            ASSERT_TRUE(archive_there) << where;
            EXPECT_TRUE(read_file("X.ZIP") == *old_) << where << ": the old archive changed\n" << r.err;
        } else {
            EXPECT_FALSE(archive_there) << where << ": an archive was left\n" << r.err;
        }
        std::vector<std::string> left = temp_files_below(dir_);
        if (r.err.find("zip warning: new zip file left as: ") != std::string::npos) {
            // The complete new archive stays under its temporary name, as the warning says.
            ASSERT_EQ(left.size(), 1u) << where;
            EXPECT_TRUE(read_file(fs::relative(left[0], dir_).string()) == complete) << where;
        } else {
            EXPECT_EQ(left, std::vector<std::string>{}) << where << "\n" << r.err;
        }
        // Every source is still there: nothing is moved or lost on a failure.
        for (const auto& [name, bytes] : files_) EXPECT_EQ(read_file(name), bytes) << where << ": " << name;
    }
    // With several threads the coders keep the output of files this small in
    // memory: growing in place then creates no file at all.
    const bool creates_nothing = std::string(c.threads) != "1" && std::string(c.op) == "create" && c.args[0] == "-qg";
    // A removal that fails once succeeds when it is tried again at the end.
    if (!creates_nothing && std::string(c.op) != "temp-unlink") {
        EXPECT_GT(failed_runs, 0) << "the run never reached a failing " << c.op;
    }
}

std::vector<FaultCase> fault_cases() {
    const std::vector<std::string> all = {"-q", "X.ZIP", "A.TXT", "B.TXT", "C.BIN", "D.TXT"};
    std::vector<std::string> grow = {"-qg", "X.ZIP", "C.BIN", "D.TXT"};
    std::vector<std::string> move = {"-qm", "X.ZIP", "A.TXT", "B.TXT", "C.BIN", "D.TXT"};
    std::vector<std::string> stored = {"-qn", "X.ZIP", "A.TXT", "B.TXT", "C.BIN", "D.TXT"};
    std::vector<FaultCase> cases;
    for (const char* op : {"write", "flush", "close", "rename", "read", "create", "open", "sync"}) {
        // A new archive is flushed to disk only when -m will delete its sources.
        if (std::string(op) == "sync")
            cases.push_back({"new archive moved", op, move, false});
        else
            cases.push_back({"new archive", op, all, false});
        cases.push_back({"update", op, all, true});
        // Growing in place renames nothing.
        if (std::string(op) != "rename") cases.push_back({"grow in place", op, grow, true});
        cases.push_back({"move", op, move, true});
        if (std::string(op) != "sync") cases.push_back({"stored by name", op, stored, false, true});
    }
    // The status checks and removals of temporary files: a removal that
    // fails is tried again at the end of the run.
    for (const char* op : {"temp-unlink", "temp-stat"}) {
        cases.push_back({"update", op, all, true});
        cases.push_back({"move", op, move, true});
    }
    // Every case again with files compressed ahead by several threads.
    const std::size_t one_thread = cases.size();
    for (std::size_t i = 0; i < one_thread; ++i) {
        FaultCase c = cases[i];
        c.threads = "4";
        cases.push_back(c);
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<FaultCase>& info) {
    std::string name = std::string(info.param.label) + "_" + info.param.op + "_" + info.param.threads + "_threads";
    for (char& ch : name)
        if (ch == ' ' || ch == '-') ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Ops, Faults, ::testing::ValuesIn(fault_cases()), case_name);

// A real full disk: the temporary directory (-b) is a small file system
// mounted for the test (root only), so the coders' overflow files and the
// temporary archive run out of space while they grow.
class DiskFull : public RobustTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        RobustTest::SetUp();
        fs::create_directories(path("SMALL"));
        if (geteuid() != 0 || mount("tmpfs", path("SMALL").c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "needs root to mount a small file system";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2(path("SMALL").c_str(), MNT_DETACH);
        RobustTest::TearDown();
    }
    bool mounted_ = false;
};

TEST_P(DiskFull, OverflowFileOnAFullDiskEndsCleanly) {
    write_file("OLD.TXT", text_data(4000, 1));
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    write_file("BIG.BIN", random_data(2000000, 2));
    write_file("BIG.TXT", text_data(3000000, 3));
    std::vector<std::string> args = {"-q", "-b", "SMALL"};
    std::string options = GetParam();
    if (!options.empty()) args.push_back(options);
    args.insert(args.end(), {"X.ZIP", "BIG.BIN", "BIG.TXT"});
    RunResult r = run(args);
    EXPECT_TRUE(r.status == 10 || r.status == 14) << "status " << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find("zip error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file("X.ZIP") == old) << "the archive changed";
    EXPECT_EQ(list_dir("SMALL"), std::vector<std::string>{});
    EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{});
}

// Implode's overflow file; shrink's (-s); implode's beside an archive grown in place.
INSTANTIATE_TEST_SUITE_P(Coders, DiskFull, ::testing::Values("", "-s", "-g"));

// A temporary directory with room for what one thread needs at a time: files
// compressed ahead hold overflow and packed files there at once, yet every
// thread count ends as one thread does, succeeding or failing at the same
// file. And the same files need an overflow file whatever the thread count:
// in a directory with no room at all, files whose first pass fits in a
// compressing thread's memory pass with one thread as with eight.
TEST_F(DiskFull, ManyThreadsNeedNoMoreTemporarySpaceThanOne) {
    struct Case {
        const char* label;
        std::size_t size;  // of each of six files
        bool noise;        // random bytes, else text
        bool full;         // the directory is filled up first
        int status;        // of the one-thread run
    };
    const Case cases[] = {
        {"text, room for one thread", 400000, false, false, 0},
        {"text, room for none", 2000000, false, false, 10},
        {"noise, no overflow file needed", 45000, true, true, 0},
    };
    for (const Case& c : cases) {
        std::map<std::string, RunResult> results;
        std::map<std::string, std::string> archives;
        const std::vector<std::string> left = c.full ? std::vector<std::string>{"FILL"} : std::vector<std::string>{};
        for (const char* threads : {"1", "8"}) {
            write_file("OLD.TXT", "old\n");
            set_mtime("OLD.TXT", k2000);
            fs::remove(path("X.ZIP"));
            ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
            if (c.full) write_file("SMALL/FILL", std::string(256 * 1024, 'f'));
            std::vector<std::string> args = {"-g", "-b", "SMALL", "X.ZIP"};
            for (unsigned i = 0; i < 6; ++i) {
                const std::string name = "F" + std::to_string(i) + ".DAT";
                write_file(name, c.noise ? random_data(c.size, 10 + i) : text_data(c.size, 10 + i));
                set_mtime(name, k2010);
                args.push_back(name);
            }
            RunOptions options;
            options.env["TOLVA_THREADS"] = threads;
            results[threads] = run(args, options);
            archives[threads] = read_file("X.ZIP");
            EXPECT_EQ(list_dir("SMALL"), left) << c.label << ", " << threads << " threads";
            fs::remove(path("SMALL/FILL"));
        }
        ASSERT_EQ(results["1"].status, c.status) << c.label << "\n" << results["1"].err;
        EXPECT_EQ(results["8"].status, results["1"].status) << c.label << "\n" << results["8"].err;
        EXPECT_EQ(results["8"].out, results["1"].out) << c.label;
        EXPECT_EQ(results["8"].err, results["1"].err) << c.label;
        EXPECT_TRUE(archives["8"] == archives["1"]) << c.label << ": another archive";
    }
}

// The archive itself on the small file system too: the packed files that
// files compressed ahead hold there fill it up while the writer writes an
// entry. The writer then takes back what it wrote of the entry and writes it
// once more without them, so more threads never fail at an earlier file than
// one thread (a worker's packed output may take less room than one thread's
// overflow file, so they may get further).
TEST_F(DiskFull, AFullDiskUnderTheArchiveFailsNoEarlierThanOneThread) {
    std::vector<std::string> args = {"-b", "SMALL", "X.ZIP"};
    for (unsigned i = 0; i < 40; ++i) {
        const std::string name = "F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT";
        const std::size_t size = std::size_t{30000} * (1 + i % 4) + (i % 4 == 3 ? 130000 : 0);
        // Every third a quarter noise: imploded to between a half and three quarters.
        write_file(name, i % 3 == 0 ? random_data(size / 4, 40 + i) + text_data(size - size / 4, 60 + i)
                                    : text_data(size, 60 + i));
        args.push_back(name);
    }
    // The file a run stopped at: the last progress line's, or past the last.
    auto stopped_at = [&](const RunResult& r) -> std::string {
        if (r.status == 0) return "~";
        const std::size_t line = r.out.rfind("adding ");
        return line == std::string::npos ? "" : r.out.substr(line + 7, 7);
    };
    // The whole archive takes about 1,100 KiB.
    for (const char* size : {"size=500k", "size=700k", "size=900k"}) {
        ASSERT_EQ(mount("tmpfs", path("SMALL").c_str(), "tmpfs", MS_REMOUNT, size), 0) << size;
        std::map<std::string, RunResult> results;
        for (const char* threads : {"1", "8"}) {
            fs::remove(path("X.ZIP"));
            RunOptions options;
            options.env["TOLVA_THREADS"] = threads;
            results[threads] = run(args, options);
            EXPECT_EQ(list_dir("SMALL"), std::vector<std::string>{}) << size << ", " << threads << " threads";
            if (results[threads].status != 0) {
                EXPECT_FALSE(exists("X.ZIP")) << size << ", " << threads << " threads";
            }
        }
        ASSERT_EQ(results["1"].status, 10) << size << "\n" << results["1"].err;
        EXPECT_NE(results["1"].err.find("No space left on device"), std::string::npos) << results["1"].err;
        EXPECT_GE(stopped_at(results["8"]), stopped_at(results["1"])) << size << "\n" << results["8"].out;
    }
}

// Every failed seek or tell, of the old archive, the new one or an input,
// is reported with its own cause (the injected EIO) as a read failure of the
// old archive or an input (11) or a failure of the new archive (10, 14):
// never as the file's end, an internal error, or an errno that the clean-up
// after it left (the files made ahead by compressing threads are removed
// before the error line is printed).
TEST_F(Faults, FailedSeeksAreReportedWithTheirCause) {
    write_file("OLD.BIN", random_data(90000, 5));
    write_file("OLD.TXT", text_data(60000, 6));
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.BIN", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    for (const char* threads : {"1", "8"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-q", "X.ZIP", "A.TXT", "B.TXT", "C.BIN", "D.TXT"},
              std::vector<std::string>{"-qg", "X.ZIP", "C.BIN", "D.TXT"},
              std::vector<std::string>{"-qd", "X.ZIP", "OLD.TXT"}}) {
            int failures = 0;
            for (int n = 1, last_failure = 0; n - last_failure <= 20; ++n) {
                prepare(false);
                write_file("X.ZIP", old);
                RunOptions options;
                options.env["TOLVA_THREADS"] = threads;
                options.env["TOLVA_FAULTS"] = "seek:" + std::to_string(n);
                RunResult r = run(args, options);
                if (r.status == 0) continue;
                ++failures;
                last_failure = n;
                const std::string where = args[0] + " seek:" + std::to_string(n) + ", " + threads + " threads";
                EXPECT_TRUE(r.status == 10 || r.status == 11 || r.status == 14) << where << ": " << r.err;
                EXPECT_EQ(r.err.rfind("zip error: Input/output error\nzip error: ", 0), 0u) << where << ": " << r.err;
                EXPECT_TRUE(read_file("X.ZIP") == old) << where << ": the old archive changed";
                EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
            }
            EXPECT_GT(failures, 0) << args[0] << ", " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace tolva::robust
