// The thread count changes nothing a run shows: for every file set and option
// of the table, one thread and several write byte-identical archives, print
// the same standard output and error, end with the same status and leave the
// same files behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>

#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

namespace fs = std::filesystem;

constexpr long k2000 = 946684800;
constexpr long k2010 = 1262304000;

// Bytes that match well but are not plain text: a binary-like mix.
std::string binary_data(std::size_t size, unsigned seed) {
    std::string noise = random_data(size, seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = (i % 7 < 4) ? '\0' : static_cast<char>(noise[i] & 0x0F);
    return out;
}

using Files = std::map<std::string, std::string>;

Files short_after_long() {
    // Files shorter than the ring right after a long one: their run-out reads
    // what the long one left there.
    const std::string long_text = text_data(40000, 1);
    Files f = {{"A/LONG.TXT", long_text}};
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "A/S%02d.TXT", i);
        const std::size_t size = 1 + static_cast<std::size_t>(i) * 97 % 3000;
        f[name] = i % 3 == 0 ? long_text.substr(0, size) : text_data(size, 100 + static_cast<unsigned>(i));
    }
    f["B/LONG2.TXT"] = text_data(15000, 2);
    f["B/T.TXT"] = long_text.substr(0, 400);
    return f;
}

Files mixed_methods() {
    return {
        {"M/EMPTY.TXT", ""},
        {"M/ONE.TXT", "x"},
        {"M/B512.TXT", text_data(512, 3)},
        {"M/B513.TXT", text_data(513, 4)},
        {"M/W5631.TXT", text_data(5631, 5)},
        {"M/W5632.TXT", text_data(5632, 6)},
        {"M/RING.BIN", binary_data(12288, 7)},
        {"M/NOISE.BIN", random_data(20000, 8)},  // stored: no coder gains
        {"M/DATA.ZIP", text_data(3000, 9)},       // stored by name with -n
        {"M/BIG.TXT", text_data(300000, 10)},     // larger than a worker takes
        {"M/AFTER.TXT", text_data(700, 11)},
        {"M/BIN.BIN", binary_data(90000, 12)},
        {"M/Z.TXT", text_data(100, 13)},
    };
}

Files many_small() {
    Files f;
    const std::string pool = text_data(100000, 14) + binary_data(50000, 15);
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "S/D%d/F%03d.DAT", i % 7, i);
        const std::size_t size = static_cast<std::size_t>(i) * 131 % 1500;
        f[name] = pool.substr(static_cast<std::size_t>(i) * 397 % 140000, size);
    }
    return f;
}

// Files large enough to be imploded in pieces when threads are free, one
// whose pieces never meet (a block repeated), and short files after them
// whose run-outs read the ring the large ones left.
Files large_files() {
    const std::string text = text_data(1536 * 1024, 21);
    const std::string block = random_data(1000, 22);
    std::string locked;
    while (locked.size() < 600 * 1024) locked += block;
    return {
        {"L/A.TXT", text},
        {"L/B.BIN", binary_data(800 * 1024, 23)},
        {"L/C.DAT", locked},
        {"L/D.TXT", text.substr(5000, 3000)},
        {"L/E.TXT", text_data(700 * 1024, 24)},
        {"L/F.TXT", text_data(200, 25)},
    };
}

Files one_large_file() { return {{"ONE.TXT", text_data(2 * 1024 * 1024, 26)}}; }

struct ThreadCase {
    const char* label;
    std::function<Files()> files;
    std::vector<std::string> args;
    std::string stdin_text;
    bool old_archive = false;  // X.ZIP made first from half the files, dated 2000
    std::map<std::string, std::string> env;
};

std::ostream& operator<<(std::ostream& os, const ThreadCase& c) { return os << c.label; }

class Threads : public E2eTest, public ::testing::WithParamInterface<ThreadCase> {
protected:
    struct Outcome {
        RunResult result;
        std::string archive;
        std::vector<std::string> left;  // every path left in the directory
    };

    void lay_out(const ThreadCase& c, const Files& files) {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        if (c.old_archive) {
            std::vector<std::string> args = {"-q", "X.ZIP"};
            int i = 0;
            for (const auto& [name, bytes] : files) {
                if (i++ % 2 != 0) continue;
                write_file(name, text_data(bytes.size() / 2 + 1, 77));
                set_mtime(name, k2000);
                args.push_back(name);
            }
            RunOptions one;
            one.env["TOLVA_THREADS"] = "1";
            ASSERT_EQ(run(args, one).status, 0);
        }
        for (const auto& [name, bytes] : files) {
            write_file(name, bytes);
            set_mtime(name, k2010);
        }
    }

    Outcome run_with(const ThreadCase& c, const Files& files, const std::string& threads) {
        lay_out(c, files);
        RunOptions options;
        options.env = c.env;
        options.env["TOLVA_THREADS"] = threads;
        options.stdin_text = c.stdin_text;
        Outcome o;
        o.result = run(c.args, options);
        if (exists("X.ZIP")) o.archive = read_file("X.ZIP");
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            o.left.push_back(fs::relative(entry.path(), dir_).string());
        std::sort(o.left.begin(), o.left.end());
        return o;
    }
};

TEST_P(Threads, EveryThreadCountWritesTheSameArchive) {
    const ThreadCase& c = GetParam();
    const Files files = c.files();
    const Outcome one = run_with(c, files, "1");
    ASSERT_FALSE(one.archive.empty()) << one.result.err;
    for (const char* threads : {"2", "8"}) {
        const Outcome many = run_with(c, files, threads);
        EXPECT_EQ(many.result.status, one.result.status) << threads << " threads";
        EXPECT_EQ(many.result.out, one.result.out) << threads << " threads";
        EXPECT_EQ(many.result.err, one.result.err) << threads << " threads";
        EXPECT_TRUE(many.archive == one.archive) << threads << " threads: another archive";
        EXPECT_EQ(many.left, one.left) << threads << " threads";
    }
    expect_no_temp_files();
}

const ThreadCase kCases[] = {
    {"short files after long ones", short_after_long, {"-r", "X.ZIP", "A", "B"}, "", false, {}},
    {"mixed methods", mixed_methods, {"-rn", "X.ZIP", "M"}, "", false, {}},
    {"mixed methods, sizes shown", mixed_methods, {"-rv", "X.ZIP", "M"}, "", false, {}},
    {"level 0", mixed_methods, {"-r0", "X.ZIP", "M"}, "", false, {}},
    {"level 9", short_after_long, {"-r9q", "X.ZIP", "A", "B"}, "", false, {}},
    {"implode only", mixed_methods, {"-ri", "X.ZIP", "M"}, "", false, {}},
    {"shrink only", mixed_methods, {"-rs", "X.ZIP", "M"}, "", false, {}},
    {"many small files", many_small, {"-rq", "X.ZIP", "S"}, "", false, {}},
    {"updating an old archive", short_after_long, {"-u", "X.ZIP", "A", "B"}, "", true, {}},
    {"freshening", mixed_methods, {"-f", "X.ZIP"}, "", true, {}},
    {"growing in place", many_small, {"-rg", "X.ZIP", "S"}, "", true, {}},
    {"moving", short_after_long, {"-rm", "X.ZIP", "A"}, "", false, {}},
    {"comments", mixed_methods, {"-rcz", "X.ZIP", "M"}, std::string(13, '\n') + "archive\n.\n", false, {}},
    {"large files in pieces", large_files, {"-rq", "X.ZIP", "L"}, "", false, {}},
    {"large files in pieces, level 9, sizes shown", large_files, {"-rv9", "X.ZIP", "L"}, "", false, {}},
    {"one large file", one_large_file, {"-i", "X.ZIP", "ONE.TXT"}, "", false, {}},
    {"suffixes that store everything", mixed_methods, {"-rn", "X.ZIP", "M"}, "", false, {{"NOZIP", ".TXT;"}}},
    // Files are compressed as they are found, before the checks that need
    // the whole list: what those checks drop, or options given after the
    // names, cost work done ahead and never change the archive.
    {"a file named again inside its tree", short_after_long, {"-r", "X.ZIP", "A/S05.TXT", "A", "B"}, "", false, {}},
    {"files found and then excluded", short_after_long, {"-r", "X.ZIP", "A", "B", "-x", "A/S1*", "B/T.TXT"}, "",
     false, {}},
    {"a level given after the names", short_after_long, {"-r", "X.ZIP", "A", "B", "-9"}, "", false, {}},
    {"sizes shown from after the names", short_after_long, {"-r", "X.ZIP", "A", "B", "-v"}, "", false, {}},
    {"a folder found and then excluded", many_small, {"-rq", "X.ZIP", "S", "-x", "S/D2/*.*"}, "", false,
     {}},
};

std::string case_name(const ::testing::TestParamInfo<ThreadCase>& info) {
    std::string name = info.param.label;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(FileSets, Threads, ::testing::ValuesIn(kCases), case_name);

// Trees drawn from a seed: sizes at the coders' and the workers' limits and
// anywhere up to a few MiB, text, noise, runs of one byte, and short files
// cut from the end of a long one before them; each with options drawn too.
Files random_tree(unsigned seed) {
    std::mt19937 rng(seed);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::size_t edges[] = {0,    1,     319,   320,   511,   512,   513,    4096,   5631,  5632,
                                 8192, 12287, 12288, 12289, 32768, 65535, 65536, 65537, 131072};
    const char* dirs[] = {"R/A/", "R/B/", "R/B/C/"};
    const char* suffixes[] = {".TXT", ".BIN", ".ZIP", ".C", ""};
    Files f;
    std::string last_long;
    const std::size_t count = 1 + below(60);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size;
        const std::size_t pick = below(100);
        if (pick < 30) size = edges[below(std::size(edges))];
        else if (pick < 75) size = below(3000);
        else if (pick < 95) size = 3000 + below(200000);
        else size = 200000 + below(4600000);
        std::string bytes;
        const unsigned data_seed = seed * 100 + static_cast<unsigned>(i);
        switch (below(5)) {
        case 0: bytes = random_data(size, data_seed); break;
        case 1: bytes = std::string(size, static_cast<char>(below(256))); break;
        case 2: bytes = binary_data(size, data_seed); break;
        case 3:
            if (last_long.size() >= size) {
                bytes = last_long.substr(last_long.size() - size);
                break;
            }
            [[fallthrough]];
        default: bytes = text_data(size, data_seed); break;
        }
        if (bytes.size() > 12288) last_long = bytes;
        char name[32];
        std::snprintf(name, sizeof name, "%sF%02zu%s", dirs[below(3)], i, suffixes[below(5)]);
        f[name] = std::move(bytes);
    }
    return f;
}

std::vector<ThreadCase> random_cases() {
    struct Options {
        std::vector<std::string> args;
        bool old_archive;
    };
    const Options options[] = {
        {{"-r", "X.ZIP", "R"}, false},    {{"-r9v", "X.ZIP", "R"}, false}, {{"-r0", "X.ZIP", "R"}, false},
        {{"-ri", "X.ZIP", "R"}, false},   {{"-rs", "X.ZIP", "R"}, false},  {{"-rn", "X.ZIP", "R"}, false},
        {{"-rjk", "X.ZIP", "R"}, false},  {{"-ru", "X.ZIP", "R"}, true},   {{"-rgv", "X.ZIP", "R"}, true},
        {{"-rm", "X.ZIP", "R"}, false},   {{"-f", "X.ZIP"}, true},         {{"-r", "X.ZIP", "R", "-x", "*.C"}, false},
    };
    static std::deque<std::string> labels;  // the cases point at their labels
    std::vector<ThreadCase> cases;
    for (unsigned seed = 1; seed <= 24; ++seed) {
        const Options& o = options[seed % std::size(options)];
        std::map<std::string, std::string> env;
        if (seed % 5 == 0) env["NOZIP"] = ".TXT;.ZIP";
        labels.push_back("seed " + std::to_string(seed));
        cases.push_back({labels.back().c_str(), [seed] { return random_tree(seed); }, o.args, "", o.old_archive, env});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RandomTrees, Threads, ::testing::ValuesIn(random_cases()), case_name);

// A file that cannot be read: the same warning at the same place, status 18.
TEST_F(E2eTest, AnUnreadableFileIsReportedAtItsTurn) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "6"}) {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        for (unsigned i = 0; i < 12; ++i) write_file("D/F" + std::to_string(i) + ".TXT", text_data(200 + 300 * i, i));
        fs::permissions(path("D/F5.TXT"), fs::perms::none);
        RunOptions options;
        options.env["TOLVA_THREADS"] = threads;
        RunResult r = run({"-r", "X.ZIP", "D"}, options);
        EXPECT_EQ(r.status, 18) << threads;
        outputs.push_back(r.out + "|" + r.err + "|" + read_file("X.ZIP"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// Threads that cannot start (the Nth start fails, as under a limit on
// processes) leave the run to those that did, down to the run's own thread:
// the scan helpers, the compressing threads and --test's helpers alike. The
// run shows and writes exactly what one thread does.
TEST_F(E2eTest, ThreadsThatCannotStartLeaveTheRunToTheOthers) {
    for (unsigned d = 0; d < 4; ++d)
        for (unsigned i = 0; i < 6; ++i)
            write_file("D/S" + std::to_string(d) + "/F" + std::to_string(i) + ".TXT",
                       text_data(i == 5 ? 90000 : 300 + 2000 * i, 10 * d + i));
    write_file("D/NOISE.BIN", random_data(80000, 99));
    const std::vector<std::string> args = {"-r", "--test", "X.ZIP", "D"};
    RunOptions one;
    one.env["TOLVA_THREADS"] = "1";
    RunResult expected = run(args, one);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const std::string archive = read_file("X.ZIP");
    // Four scan helpers, four compressing threads and three helpers of the
    // test start in turn; the 12th start is past them all.
    for (int n = 1; n <= 12; ++n) {
        fs::remove(path("X.ZIP"));
        RunOptions options;
        options.env["TOLVA_THREADS"] = "4";
        options.env["TOLVA_FAULTS"] = "thread:" + std::to_string(n);
        RunResult r = run(args, options);
        EXPECT_EQ(r.status, 0) << "thread:" << n << "\n" << r.err;
        EXPECT_EQ(r.out, expected.out) << "thread:" << n;
        EXPECT_EQ(r.err, expected.err) << "thread:" << n;
        EXPECT_TRUE(read_file("X.ZIP") == archive) << "thread:" << n;
    }
    expect_no_temp_files();
}

// Files taken ahead keep their inputs open until they are written: with few
// descriptors allowed, a file that cannot be opened for that reason is still
// compressed, as by one thread, and nothing is left out.
TEST_F(E2eTest, FewOpenFilesAllowedLeaveNothingOut) {
    const std::string text = text_data(170000, 1);
    for (unsigned i = 0; i < 100; ++i) write_file("D/F" + std::to_string(i) + ".TXT", text.substr(i * 997, 70000));
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "32"}) {
        const std::string command = std::string("ulimit -n 40 && exec env TOLVA_THREADS=") + threads +
                                    " \"$0\" -r X.ZIP D";
        RunResult r = run_command({"sh", "-c", command, TOLVA_BINARY});
        EXPECT_EQ(r.status, 0) << threads << " threads\n" << r.err;
        outputs.push_back(r.out + "|" + r.err + "|" + read_file("X.ZIP"));
        fs::remove(path("X.ZIP"));
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

// Files waiting for descriptors (few allowed, so files read as they are
// compressed wait for their turn) while compressing threads run out of
// memory: the writer drops the work ahead, waiting files included, and the
// run ends as with one thread instead of hanging.
TEST_F(E2eTest, WorkDroppedWhileFilesWaitForRoomEndsAsOneThread) {
    const std::string text = text_data(400000, 2);
    for (unsigned i = 0; i < 40; ++i) write_file("D/F" + std::to_string(i) + ".TXT", text.substr(i * 7919, 90000));
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "16"}) {
        const std::string command = std::string("ulimit -n 48 && exec timeout 60 env TOLVA_FAULTS=thread-alloc:40 "
                                                "TOLVA_THREADS=") +
                                    threads + " \"$0\" -r X.ZIP D";
        RunResult r = run_command({"sh", "-c", command, TOLVA_BINARY});
        EXPECT_EQ(r.status, 0) << threads << " threads\n" << r.err;
        outputs.push_back(r.out + "|" + r.err + "|" + read_file("X.ZIP"));
        fs::remove(path("X.ZIP"));
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    expect_no_temp_files();
}

// Files taken ahead whose output waits in packed files of the temporary
// directory: more of them than the run registers for removal at once still
// end as with one thread.
TEST_F(E2eTest, ManyPackedFilesAheadEndAsOneThread) {
    std::string letters = random_data(250000, 3);
    for (char& ch : letters) ch = static_cast<char>('a' + static_cast<unsigned char>(ch) % 26);
    for (unsigned i = 0; i < 100; ++i) write_file("D/F" + std::to_string(i) + ".TXT", letters.substr(i * 997, 150000));
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "32"}) {
        RunOptions options;
        options.env["TOLVA_THREADS"] = threads;
        RunResult r = run({"-r", "X.ZIP", "D"}, options);
        EXPECT_EQ(r.status, 0) << threads << " threads\n" << r.err;
        outputs.push_back(r.out + "|" + r.err + "|" + read_file("X.ZIP"));
        fs::remove(path("X.ZIP"));
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    expect_no_temp_files();
}

// A tree walked with helpers that list its directories ahead gathers and
// says exactly what one thread does, also where a directory or an entry is
// odd: names that differ only in case (refused), a dangling link, a link to a
// directory (not followed), a named pipe, a name with a backslash, a deep
// chain of directories, a directory that cannot be listed, and a pattern
// excluded after -x.
TEST_F(E2eTest, WalkingAheadChangesNothingTheWalkShows) {
    auto lay_out = [&](bool twins) {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        for (unsigned i = 0; i < 30; ++i)
            write_file("T/D" + std::to_string(i % 7) + "/F" + std::to_string(i) + ".TXT", text_data(100 + 37 * i, i));
        std::string deep = "T/DEEP";
        for (int i = 0; i < 12; ++i) deep += "/L" + std::to_string(i);
        write_file(deep + "/END.C", "end");
        write_file("T/D1/x.c", "lower");
        if (twins) write_file("T/D1/X.C", "upper");
        write_file("T/D2/back\\slash", "b");
        fs::create_symlink("NOWHERE", path("T/D3/DANGLING"));
        fs::create_directory_symlink("../D4", path("T/D3/LINKED"));
        ASSERT_EQ(::mkfifo(path("T/D5/PIPE").c_str(), 0600), 0);
        fs::create_directories(path("T/SHUT"));
        write_file("T/SHUT/IN.TXT", "in");
        // Both runs store the same times.
        for (const auto& entry : fs::recursive_directory_iterator(path("T")))
            if (entry.is_regular_file() && !entry.is_symlink())
                set_mtime(fs::relative(entry.path(), dir_).string(), k2010);
        fs::permissions(path("T/SHUT"), fs::perms::none);
    };
    for (bool twins : {false, true}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-r", "X.ZIP", "T"}, {"-rv", "X.ZIP", "T/D1", "T", "-x", "T/D6/*"}}) {
            std::vector<std::string> outputs;
            for (const char* threads : {"1", "8"}) {
                lay_out(twins);
                RunOptions options;
                options.env["TOLVA_THREADS"] = threads;
                RunResult r = run(args, options);
                fs::permissions(path("T/SHUT"), fs::perms::owner_all);
                outputs.push_back(std::to_string(r.status) + "|" + r.out + "|" + r.err + "|" +
                                  (exists("X.ZIP") ? read_file("X.ZIP") : ""));
            }
            EXPECT_TRUE(outputs[0] == outputs[1]) << args[1] << (twins ? " with twins\n" : "\n") << outputs[0]
                                                  << "\n---\n" << outputs[1];
        }
    }
}

// The thread count is a number from 1 to 256, on the command line or in the
// environment; the message says so, and a bad count in the environment is
// told before any name is warned about.
TEST_F(E2eTest, ThreadCountsOutsideTheRangeAreRefused) {
    write_file("A.TXT", "a");
    for (const char* bad : {"0", "257", "x", "", "4x"}) {
        RunResult r = run({"--threads=" + std::string(bad), "X.ZIP", "A.TXT"});
        EXPECT_EQ(r.status, 16) << bad;
        EXPECT_EQ(r.err, "zip error: Invalid command arguments (invalid thread count for --threads, not from 1 to 256)\n")
            << bad;
        RunOptions options;
        options.env["TOLVA_THREADS"] = bad;
        r = run({"X.ZIP", "A.TXT", "MISSING.TXT"}, options);
        if (std::string(bad).empty()) {
            EXPECT_EQ(r.status, 0) << "an empty TOLVA_THREADS is not set";
        } else {
            EXPECT_EQ(r.status, 16) << bad;
            EXPECT_EQ(r.err,
                      "zip error: Invalid command arguments (invalid thread count in TOLVA_THREADS, not from 1 to 256)\n")
                << bad;
        }
        fs::remove(path("X.ZIP"));
    }
    RunOptions options;
    options.env["TOLVA_THREADS"] = "x";
    EXPECT_EQ(run({"--threads=3", "-q", "Y.ZIP", "A.TXT"}, options).status, 0) << "the option wins";
}

}  // namespace
}  // namespace tolva::e2e
