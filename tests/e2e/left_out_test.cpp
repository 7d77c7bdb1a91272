// Nothing named or found is left out without a word: of files whose names
// differ only in case all but the first are named and left out, two files
// that one archive name would stand for are refused, a directory that cannot be
// listed or a file that cannot be examined or named is reported and makes
// the status 18, and a pipe or device named on the command line is passed
// over with the reason.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>

#include "e2e_harness.h"
#include "support/data.h"

namespace tolva::e2e {
namespace {

namespace fs = std::filesystem;

class LeftOut : public E2eTest {};

struct TwinCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> left_out;  // "taken, left out: other" for each warning
    std::map<std::string, std::string> archived;
};

// Names that differ only in case are one DOS name: the first in byte order
// is archived, each other one is named beside it and left out, the rest of
// the run goes on and it ends with 18.
TEST_F(LeftOut, FilesWhoseNamesDifferOnlyInCaseAreLeftOutButTheFirst) {
    write_file("d/readme", "lower\n");
    write_file("d/README", "upper\n");
    write_file("d/other", "other\n");
    write_file("e/Makefile", "mixed\n");
    write_file("e/makefile", "lower\n");
    write_file("e/MAKEFILE", "upper\n");
    write_file("t/A/y", "y\n");
    write_file("t/a/x", "x\n");
    const std::map<std::string, std::string> d_all = {{"D/README", "upper\n"}, {"D/OTHER", "other\n"}};
    const std::vector<TwinCase> cases = {
        {"found by -r", {"-r", "X.ZIP", "d"}, {"d/README, left out: d/readme"}, d_all},
        {"found by a pattern", {"X.ZIP", "d/*"}, {"d/README, left out: d/readme"}, d_all},
        {"named in two spellings", {"X.ZIP", "d/readme", "d/README"}, {"d/README, left out: d/readme"},
         {{"D/README", "upper\n"}}},
        {"named once, in the case of the one left out", {"X.ZIP", "d/readme"}, {"d/README, left out: d/readme"},
         {{"D/README", "upper\n"}}},
        {"three of them", {"-r", "X.ZIP", "e"},
         {"e/MAKEFILE, left out: e/Makefile", "e/MAKEFILE, left out: e/makefile"},
         {{"E/MAKEFILE", "upper\n"}}},
        {"directories in a tree", {"-r", "X.ZIP", "t"}, {"t/A, left out: t/a"}, {{"T/A/Y", "y\n"}}},
        {"a directory named", {"-r", "X.ZIP", "t/a"}, {"t/A, left out: t/a"}, {{"T/A/Y", "y\n"}}},
        {"a file below one", {"X.ZIP", "t/a/y"}, {"t/A, left out: t/a"}, {{"T/A/Y", "y\n"}}},
    };
    for (const TwinCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("X.ZIP"));
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 18);
        std::string err;
        for (const std::string& w : c.left_out) err += "zip warning: name differs only in case from " + w + "\n";
        EXPECT_EQ(r.err, err);
        expect_archive_ok("X.ZIP", c.archived);
        EXPECT_EQ(list_archive(read_file("X.ZIP")).entries.size(), c.archived.size());
    }
    // Without -r, directories that a pattern matches take nothing: neither
    // twin is missed.
    fs::remove(path("X.ZIP"));
    write_file("t/top.txt", "top\n");
    RunResult top = run({"-q", "X.ZIP", "t/*.*"});
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.err, "");
    // Deleting and excluding take names, not files: a twin whose name the
    // names after -x leave out was not missed, and is not named; one whose
    // taken twin stays is.
    fs::remove(path("X.ZIP"));
    RunResult r = run({"-q", "-r", "X.ZIP", "d", "e", "-x", "d/readme"});
    EXPECT_EQ(r.status, 18);
    EXPECT_EQ(r.err,
              "zip warning: name differs only in case from e/MAKEFILE, left out: e/Makefile\n"
              "zip warning: name differs only in case from e/MAKEFILE, left out: e/makefile\n");
    expect_archive_ok("X.ZIP", {{"D/OTHER", "other\n"}, {"E/MAKEFILE", "upper\n"}});
    fs::remove(path("X.ZIP"));
    r = run({"-q", "-r", "X.ZIP", "d", "-x", "d/readme"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_archive_ok("X.ZIP", {{"D/OTHER", "other\n"}});
    ASSERT_EQ(run({"-q", "X.ZIP", "d/README"}).status, 18);
    r = run({"-d", "X.ZIP", "d/readme"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "deleting D/README\n");
    // Two files junked to one name are still refused.
    write_file("f/other", "another\n");
    r = run({"-j", "X.ZIP", "d/other", "f/other"});
    EXPECT_EQ(r.status, 16);
    EXPECT_NE(r.err.find("zip warning: name in zip file repeated: "), std::string::npos) << r.err;
}

// The same file named in two spellings is still one file, added once.
TEST_F(LeftOut, OneFileNamedInTwoCasesIsAddedOnce) {
    write_file("d/readme", "only\n");
    RunResult r = run({"-q", "X.ZIP", "d/readme", "D/README"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_archive_ok("X.ZIP", {{"D/README", "only\n"}});
}

// A directory the run may not list (no permission) is named in a warning,
// the rest of the tree is archived and the status is 18. As root the run is
// made as the user nobody, for whom the permission counts.
TEST_F(LeftOut, ADirectoryThatCannotBeListedIsReportedWithStatus18) {
    write_file("TREE/X.TXT", "x\n");
    write_file("TREE/LOCKED/Y.TXT", "y\n");
    ASSERT_EQ(::chmod(path("TREE/LOCKED").c_str(), 0), 0);
    std::vector<std::string> command = {TOLVA_BINARY, "-r", "X.ZIP", "TREE"};
    if (::geteuid() == 0) {
        if (run_command({"setpriv", "--version"}).status != 0) GTEST_SKIP() << "root, and no setpriv to drop it";
        ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
        command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    RunResult r = run_command(command);
    ::chmod(path("TREE/LOCKED").c_str(), 0755);
    EXPECT_EQ(r.status, 18) << r.err;
    EXPECT_EQ(r.err,
              "zip warning: Permission denied\n"
              "zip warning: could not open directory for reading: TREE/LOCKED\n");
    EXPECT_EQ(r.out, "adding TREE/X.TXT (stored 0%)\n");
    expect_archive_ok("X.ZIP", {{"TREE/X.TXT", "x\n"}});
}

// A listing that fails part way (a disk error while the entries are read)
// leaves out the whole directory with the system's reason, never only the
// entries after the failure, and the status is 18. Five reads list TREE
// (., .., SUB, X.TXT and its end); the seventh falls inside TREE/SUB.
TEST_F(LeftOut, ADirectoryWhoseListingFailsIsReportedWithStatus18) {
    write_file("TREE/X.TXT", "x\n");
    write_file("TREE/SUB/Y.TXT", "y\n");
    write_file("TREE/SUB/Z.TXT", "z\n");
    RunOptions faults;
    faults.env = {{"TOLVA_THREADS", "1"}, {"TOLVA_FAULTS", "readdir:7"}};
    RunResult r = run({"-r", "X.ZIP", "TREE"}, faults);
    EXPECT_EQ(r.status, 18) << r.err;
    EXPECT_EQ(r.err,
              "zip warning: Input/output error\n"
              "zip warning: could not open directory for reading: TREE/SUB\n");
    EXPECT_EQ(r.out, "adding TREE/X.TXT (stored 0%)\n");
    expect_archive_ok("X.ZIP", {{"TREE/X.TXT", "x\n"}});
}

struct LiteralCase {
    std::vector<std::string> args;
    std::vector<std::string> entries;
    std::string err;
    int status;
};

// A name met in a scan is one file's name: its '*', '?' and '[' match only
// themselves. A backslash (a separator on DOS) or a leading "X:" (a drive)
// cannot be part of a DOS name; such a file is named in a warning and the
// status is 18. Names the user types keep their wildcards.
TEST_F(LeftOut, NamesFoundInAScanAreTakenAsTheyAre) {
    for (const char* name : {"d/a*b", "d/axb", "d/c?d", "d/e[f", "d/g]h", "d/x\\y", "q:r", "plain"}) write_file(name, name);
    const std::vector<std::string> all = {"D/A*B", "D/AXB", "D/C?D", "D/E[F", "D/G]H"};
    const std::string backslash = "zip warning: name holds a backslash, passed over: D/X\\Y\n";
    const std::vector<LiteralCase> cases = {
        {{"-r", "X.ZIP", "d"}, all, backslash, 18},
        {{"X.ZIP", "d/*"}, all, backslash, 18},
        {{"X.ZIP", "d/a?b"}, {"D/A*B", "D/AXB"}, "", 0},
        {{"X.ZIP", "*"}, {"PLAIN"}, "zip warning: name would be taken for a drive, passed over: Q:R\n", 18},
    };
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        fs::remove(path("X.ZIP"));
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        // Each file holds its own host name; extractors take the names they
        // are given as patterns, so the entries are checked by their CRC.
        std::vector<std::string> names;
        for (const ListedEntry& e : list_archive(read_file("X.ZIP")).entries) {
            names.push_back(e.name);
            std::string host = e.name;
            for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(e.crc, support::crc32_of(host)) << e.name;
        }
        EXPECT_EQ(names, c.entries);
        expect_archive_ok("X.ZIP");
    }
}

// A file that a scan lists but whose status cannot be read is left out with
// the system's reason and status 18: in a directory that may be listed but
// not searched, and at a path longer than the host takes.
TEST_F(LeftOut, AListedFileThatCannotBeExaminedIsReportedWithStatus18) {
    write_file("TREE/X.TXT", "x\n");
    write_file("TREE/LISTED/Y.TXT", "y\n");
    ASSERT_EQ(::chmod(path("TREE/LISTED").c_str(), 0444), 0);
    // Directories of 200 characters down to just beyond the host's limit.
    const std::string part(200, 'd');
    std::string deep = "TREE/DEEP";
    ASSERT_EQ(::mkdir(path(deep).c_str(), 0755), 0);
    int fd = ::open(path(deep).c_str(), O_RDONLY | O_DIRECTORY);
    while (deep.size() + dir_.size() <= PATH_MAX) {
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        deep += "/" + std::string(200, 'D');
    }
    ::close(fd);

    std::vector<std::string> command = {TOLVA_BINARY, "-q", "-r", "X.ZIP", "TREE"};
    if (::geteuid() == 0) {
        if (run_command({"setpriv", "--version"}).status != 0) GTEST_SKIP() << "root, and no setpriv to drop it";
        ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
        command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    RunResult r = run_command(command);
    ::chmod(path("TREE/LISTED").c_str(), 0755);
    EXPECT_EQ(r.status, 18) << r.err;
    EXPECT_EQ(r.err,
              "zip warning: File name too long\n"
              "zip warning: could not examine: " + deep + "\n"
              "zip warning: Permission denied\n"
              "zip warning: could not examine: TREE/LISTED/Y.TXT\n");
    expect_archive_ok("X.ZIP", {{"TREE/X.TXT", "x\n"}});
}

// A named pipe given by name holds no file to archive: the warning says why
// it was passed over, and the other names are archived as usual.
TEST_F(LeftOut, ANamedPipeOnTheCommandLineIsPassedOverWithTheReason) {
    ASSERT_EQ(::mkfifo(path("PIPE").c_str(), 0644), 0);
    write_file("A.TXT", "a\n");
    RunResult alone = run({"X.ZIP", "PIPE"});
    EXPECT_EQ(alone.status, 12);
    EXPECT_EQ(alone.err,
              "zip warning: not a regular file (named pipe), skipped: PIPE\n"
              "zip error: Nothing to do! (X.ZIP)\n");
    RunResult mixed = run({"-q", "X.ZIP", "PIPE", "A.TXT"});
    EXPECT_EQ(mixed.status, 0);
    EXPECT_EQ(mixed.err, "zip warning: not a regular file (named pipe), skipped: PIPE\n");
    expect_archive_ok("X.ZIP", {{"A.TXT", "a\n"}});
}

}  // namespace
}  // namespace tolva::e2e
