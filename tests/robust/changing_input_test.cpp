// Inputs that change under the program: files that grow, shrink or vanish
// between gathering and compression or while they are read, directories that
// vanish during a scan; and names with bytes outside ASCII, blanks and long
// paths. Warnings or errors as the program defines them, nothing lost.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;
using e2e::list_archive;
using e2e::random_data;
using e2e::text_data;

constexpr long k2000 = 946684800;
constexpr long k2010 = 1262304000;

class ChangingInput : public RobustTest {
protected:
    // Every entry of the archive has the CRC and size of the file given for it.
    void expect_entries(const std::string& archive, const std::map<std::string, std::string>& files) {
        auto listed = list_archive(read_file(archive));
        ASSERT_TRUE(listed.ok);
        std::map<std::string, std::string> seen;
        for (const auto& e : listed.entries) {
            auto f = files.find(e.name);
            if (f == files.end()) {
                ADD_FAILURE() << "unexpected entry " << e.name;
                continue;
            }
            EXPECT_EQ(e.crc, crc32_of(f->second)) << e.name;
            EXPECT_EQ(e.uncompressed, f->second.size()) << e.name;
            seen[e.name] = f->second;
        }
        EXPECT_EQ(seen.size(), files.size()) << "entries missing";
        expect_archive_ok(archive);
    }
};

// Names from standard input are gathered as they are read; the files then
// change before standard input ends and the run starts.
TEST_F(ChangingInput, FilesChangedBetweenGatheringAndCompression) {
    write_file("OLD.TXT", text_data(3000, 1));
    set_mtime("OLD.TXT", k2000);
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old_entry_bytes = read_file("X.ZIP").substr(0, 30 + 7);
    write_file("GROW.TXT", "short\n");
    write_file("SHRINK.TXT", text_data(50000, 2));
    write_file("GONE.TXT", "gone\n");
    for (const char* name : {"OLD.TXT", "GROW.TXT", "SHRINK.TXT", "GONE.TXT"}) set_mtime(name, k2010);

    Child c = start({"-q", "X.ZIP", "-"});
    send_stdin(c, "OLD.TXT GROW.TXT SHRINK.TXT GONE.TXT\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string grown = text_data(70000, 3);
    write_file("GROW.TXT", grown);
    write_file("SHRINK.TXT", "now short\n");
    fs::remove(path("GONE.TXT"));
    fs::remove(path("OLD.TXT"));
    RunResult r = wait(c);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // OLD.TXT vanished: its entry is carried over; GONE.TXT is left out.
    expect_entries("X.ZIP", {{"OLD.TXT", text_data(3000, 1)}, {"GROW.TXT", grown}, {"SHRINK.TXT", "now short\n"}});
    EXPECT_EQ(read_file("X.ZIP").substr(0, 37), old_entry_bytes);
}

// A file whose content outgrows the size it reported (a system file that
// reports size 0 but has text): the run ends with a read failure naming it,
// without a system report (no call failed), and the old archive is kept.
TEST_F(ChangingInput, FileLargerThanItsReportedSizeIsAReadFailure) {
    if (!fs::exists("/proc/version")) GTEST_SKIP() << "no /proc";
    write_file("OLD.TXT", "old\n");
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    fs::create_symlink("/proc/version", path("GROWING.TXT"));
    RunResult r = run({"-q", "X.ZIP", "GROWING.TXT"});
    EXPECT_EQ(r.status, 11) << r.err;
    // No system call failed, so no system report comes before the error line.
    EXPECT_EQ(r.err, "zip error: Input file read failure (was zipping GROWING.TXT)\n");
    EXPECT_TRUE(read_file("X.ZIP") == old);
    EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{});
}

// A large file cut short or replaced at a random moment while it is being
// compressed: either the run read a consistent file and the archive is
// sound, or it ends with the read failure and the old archive is kept.
TEST_F(ChangingInput, FileCutWhileItIsReadNeverGivesABadEntry) {
    write_file("OLD.TXT", "old\n");
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    const std::string big = text_data(6000000, 4);
    std::mt19937 rng(7);
    int failures = 0;
    for (int i = 0; i < 12; ++i) {
        write_file("BIG.TXT", big);
        // Imploded at two levels, and stored, which copies as it reads.
        const bool stored = i % 3 == 2;
        std::map<std::string, std::string> env;
        if (stored) env["NOZIP"] = ";";
        Child c = start({stored ? "-qn" : "-q", i % 2 ? "-0" : "-9", "X.ZIP", "BIG.TXT"}, env);
        ASSERT_TRUE(wait_for_handler(c));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
        ASSERT_EQ(::truncate(path("BIG.TXT").c_str(), static_cast<off_t>(rng() % big.size())), 0);
        RunResult r = wait(c);
        ASSERT_NE(r.status, -1) << r.err;
        if (r.status == 0) {
            expect_archive_ok("X.ZIP");
            write_file("X.ZIP", old);
        } else {
            ++failures;
            EXPECT_EQ(r.status, 11) << r.err;
            EXPECT_EQ(r.err, "zip error: Input file read failure (was zipping BIG.TXT)\n");
            EXPECT_TRUE(read_file("X.ZIP") == old);
        }
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{});
    }
    EXPECT_GT(failures, 0) << "no cut came while the file was read";
}

// A file that loses to storing is read twice: its CRC is taken by the
// analysis and its bytes are copied by a second read. When the file is
// rewritten in between (the fault plan changes a byte just before the second
// read), the copy does not match the CRC: the run ends with the read failure
// of a file that changed size, and the old archive is kept (put back, when
// grown in place), on one thread or with workers.
TEST_F(ChangingInput, FileChangedBetweenItsTwoReadsIsAReadFailure) {
    write_file("OLD.TXT", "old\n");
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    struct Case {
        const char* options;
        const char* threads;
    };
    for (const Case& c : {Case{"-q", "1"}, Case{"-q", "4"}, Case{"-qg", "1"}, Case{"-qg", "4"}}) {
        const std::string label = std::string(c.options) + " with " + c.threads + " threads";
        // Random data larger than a worker reads whole: each file is read as
        // it is imploded, then stored from a second read.
        write_file("R1.BIN", random_data(100000, 11));
        write_file("R2.BIN", random_data(100000, 12));
        e2e::RunOptions options;
        options.env["TOLVA_THREADS"] = c.threads;
        RunResult clean = run({c.options, "X.ZIP", "R1.BIN", "R2.BIN"}, options);
        ASSERT_EQ(clean.status, 0) << label << clean.err;
        expect_entries("X.ZIP", {{"OLD.TXT", "old\n"}, {"R1.BIN", random_data(100000, 11)},
                                 {"R2.BIN", random_data(100000, 12)}});
        write_file("X.ZIP", old);

        options.env["TOLVA_FAULTS"] = "rewrite:1";
        RunResult r = run({c.options, "X.ZIP", "R1.BIN", "R2.BIN"}, options);
        EXPECT_EQ(r.status, 11) << label << r.err;
        EXPECT_EQ(r.err, "zip error: Input file read failure (was zipping R1.BIN)\n") << label;
        EXPECT_NE(read_file("R1.BIN"), random_data(100000, 11)) << label << ": the fault changed nothing";
        EXPECT_TRUE(read_file("X.ZIP") == old) << label;
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << label;
        write_file("X.ZIP", old);
    }
}

// A named pipe put in a file's place between its status check and its open
// (the run is stopped at that open) is not read and does not hang the run:
// the file is reported as one that could not be opened, as when the check
// itself finds a pipe, and the others go in. Also when a worker opens the
// file to examine it or again to compress it.
TEST_F(ChangingInput, PipeSwappedInBeforeTheOpenNeverHangs) {
    write_file("OLD.TXT", "old\n");
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    const std::map<std::string, std::string> inputs = {{"F1.TXT", text_data(100000, 21)},
                                                       {"F2.TXT", text_data(90000, 22)}};
    struct Case {
        const char* threads;
        int open;  // the open at which the run stops
    };
    for (const Case& c : {Case{"1", 1}, Case{"1", 2}, Case{"4", 1}, Case{"4", 3}}) {
        const std::string label = std::string(c.threads) + " threads, open " + std::to_string(c.open);
        for (const auto& [name, bytes] : inputs) write_file(name, bytes);
        write_file("X.ZIP", old);
        Child child = start({"-q", "X.ZIP", "F1.TXT", "F2.TXT"},
                            {{"TOLVA_THREADS", c.threads}, {"TOLVA_FAULTS", "open:" + std::to_string(c.open) + "=stop"}});
        ASSERT_TRUE(wait_until_stopped(child.pid)) << label;
        // Every input not yet open becomes a pipe.
        for (const auto& entry : inputs) {
            ASSERT_EQ(::mkfifo(path("PIPE").c_str(), 0600), 0);
            ASSERT_EQ(::rename(path("PIPE").c_str(), path(entry.first).c_str()), 0);
        }
        ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
        RunResult r = wait(child, 20000);
        ASSERT_NE(r.status, -1) << label << ": the run hung";
        EXPECT_EQ(r.status, 18) << label << r.err;
        EXPECT_EQ(r.err.find("zip error"), std::string::npos) << label << r.err;
        // What went in holds its file's bytes; what did not was reported.
        std::map<std::string, std::string> expected = {{"OLD.TXT", "old\n"}};
        for (const auto& [name, bytes] : inputs) {
            if (r.err.find("zip warning: could not open for reading: " + name + "\n") == std::string::npos)
                expected[name] = bytes;
        }
        EXPECT_LT(expected.size(), 3u) << label << ": nothing was reported\n" << r.err;
        expect_entries("X.ZIP", expected);
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << label;
        for (const auto& entry : inputs) fs::remove(path(entry.first));
    }
}

// A file written to while it is read, its size unchanged: the bytes read
// may be of no one version of it, though they agree with their CRC. Its
// modification time tells, and the run ends with the read failure of a file
// that changed, for a file read as it is imploded and one imploded in
// pieces, on one thread or with workers. (A new archive: the file's third
// read comes after its first pieces are read.)
TEST_F(ChangingInput, FileWrittenWhileItIsReadIsAReadFailure) {
    for (std::size_t size : {300000u, 3000000u}) {
        for (const char* threads : {"1", "4"}) {
            const std::string label = std::to_string(size) + " bytes, " + threads + " threads";
            write_file("F.TXT", text_data(size, 6));
            Child child = start({"-q", "X.ZIP", "F.TXT"}, {{"TOLVA_THREADS", threads}, {"TOLVA_FAULTS", "read:3=stop"}});
            ASSERT_TRUE(wait_until_stopped(child.pid)) << label;
            // A little later than the file's open, so that its clock moves.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::fstream f(path("F.TXT"), std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(f.is_open()) << label;
            f.seekp(static_cast<std::streamoff>(size / 2));
            f.write("QQQQ", 4);
            f.close();
            ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
            RunResult r = wait(child, 20000);
            EXPECT_EQ(r.status, 11) << label << r.err;
            EXPECT_EQ(r.err, "zip error: Input file read failure (was zipping F.TXT)\n") << label;
            EXPECT_FALSE(fs::exists(path("X.ZIP"))) << label;
            EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << label;
        }
    }
}

// A file emptied between its examination and its read gives the coders no
// block at all: that is the read failure of a file that changed size, not an
// internal error, for a file tried with both coders, one imploded alone and
// one large enough to be imploded in pieces, on one thread or with workers.
TEST_F(ChangingInput, FileEmptiedBeforeItsReadIsAReadFailure) {
    write_file("OLD.TXT", "old\n");
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    for (std::size_t size : {300u, 3000u, 3000000u}) {
        for (const char* threads : {"1", "4"}) {
            const std::string label = std::to_string(size) + " bytes, " + threads + " threads";
            write_file("F.TXT", text_data(size, 5));
            Child child = start({"-q", "X.ZIP", "F.TXT"}, {{"TOLVA_THREADS", threads}, {"TOLVA_FAULTS", "open:1=stop"}});
            ASSERT_TRUE(wait_until_stopped(child.pid)) << label;
            ASSERT_EQ(::truncate(path("F.TXT").c_str(), 0), 0);
            ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
            RunResult r = wait(child, 20000);
            EXPECT_EQ(r.status, 11) << label << r.err;
            EXPECT_EQ(r.err, "zip error: Input file read failure (was zipping F.TXT)\n") << label;
            EXPECT_TRUE(read_file("X.ZIP") == old) << label;
            EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << label;
        }
    }
}

// Directories appear and vanish while a recursive scan runs over them: the
// run completes (status 0, or 18 when a found file could no longer be
// opened) with a sound archive that holds the files that stayed.
TEST_F(ChangingInput, DirectoriesVanishingDuringAScan) {
    write_file("TREE/STABLE.TXT", "stable\n");
    for (int round = 0; round < 10; ++round) {
        for (int d = 0; d < 40; ++d)
            for (int f = 0; f < 5; ++f) write_file("TREE/D" + std::to_string(d) + "/F" + std::to_string(f), "x");
        std::atomic<bool> stop{false};
        std::thread churn([&] {
            std::mt19937 rng(static_cast<unsigned>(round));
            while (!stop) {
                int d = static_cast<int>(rng() % 40);
                std::error_code ec;
                fs::remove_all(path("TREE/D" + std::to_string(d)), ec);
            }
        });
        RunResult r = run({"-qr", "X.ZIP", "TREE"});
        stop = true;
        churn.join();
        EXPECT_TRUE(r.status == 0 || r.status == 18) << "round " << round << ": " << r.status << "\n" << r.err;
        EXPECT_EQ(r.err.find("zip error"), std::string::npos) << r.err;
        // Directories are only removed, never made again: whatever is still
        // on disk was there all along and must be in the archive.
        auto listed = list_archive(read_file("X.ZIP"));
        std::set<std::string> names;
        for (const auto& e : listed.entries) names.insert(e.name);
        for (const auto& entry : fs::recursive_directory_iterator(path("TREE"))) {
            if (!entry.is_regular_file()) continue;
            std::string name = "TREE/" + fs::relative(entry.path(), path("TREE")).string();
            EXPECT_TRUE(names.count(name)) << "round " << round << ": " << name << " was lost\n"
                                           << r.err.substr(0, 200);
        }
        RunResult t = run_command({"unzip", "-tq", "X.ZIP"});
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{});
        fs::remove(path("X.ZIP"));
    }
}

// Names with characters outside ASCII, blanks, control bytes and a path of
// some 2,000 bytes go into the archive (in code page 437, upper-cased where
// ASCII) and come out whole; a name that is not UTF-8 has no code page 437
// form and is passed over with a warning and status 18.
TEST_F(ChangingInput, OddNamesAndLongPathsRoundTrip) {
    std::string deep = "ODD";
    for (int i = 0; i < 30; ++i) deep += "/level " + std::to_string(i) + std::string(50, 'x');
    struct OddName {
        std::string disk;
        std::string stored;
        std::string bytes;
    };
    const std::vector<OddName> disk = {
        {"ODD/caf\xc3\xa9 au lait.txt", "ODD/CAF\x82 AU LAIT.TXT", "utf-8 name\n"},
        {"ODD/  two  blanks  ", "ODD/  TWO  BLANKS  ", "blanks\n"},
        {"ODD/\x01\x7f control.bin", "ODD/\x01\x7f CONTROL.BIN", random_data(1000, 5)},
        {deep + "/deep file.txt", "", text_data(5000, 6)},
    };
    std::map<std::string, std::string> expected;
    for (const OddName& n : disk) {
        write_file(n.disk, n.bytes);
        std::string stored = n.stored;
        if (stored.empty()) {
            stored = n.disk;
            for (char& ch : stored)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        expected[stored] = n.bytes;
    }
    write_file("ODD/latin\xe9.txt", "latin-1 byte\n");
    const std::string passed_over = "zip warning: name has no code page 437 form, passed over: ODD/latin\xe9.txt\n";
    RunResult r = run({"-qr", "X.ZIP", "ODD"});
    ASSERT_EQ(r.status, 18) << r.err;
    EXPECT_EQ(r.err, passed_over);
    expect_entries("X.ZIP", expected);
    // Adding again reads the archive with these names, finds each file on
    // disk under its stored name and replaces every entry.
    RunResult again = run({"-qr", "X.ZIP", "ODD"});
    ASSERT_EQ(again.status, 18) << again.err;
    EXPECT_EQ(again.err, passed_over);
    expect_entries("X.ZIP", expected);
}

}  // namespace
}  // namespace tolva::robust
