// Long options and "--" through the binary: screens, names from lists, the end of options, refusals.
#include "e2e_harness.h"
#include "support/files.h"

namespace tolva::e2e {
namespace {

// The separator depends on whether out is still empty, so no blank leads the line: {"X", "--",
// "-x"} gives "X -- -x". An argument that holds blanks is not quoted, so the result is for reading
// in test output and not for running.
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

// The files every case starts from: names with blanks, a name that looks like
// an option, and names that are only dashes.
class LongOptions : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        write_file("MY DIR/A B.TXT", "blank in both\n");
        write_file("PLAIN.TXT", "plain\n");
        // These three exist as real files so that reading such an argument as a name and reading
        // it as an option give different results. The archive holds the first as -X, since stored
        // names are in upper case.
        write_file("-x", "dash x\n");
        write_file("-", "dash\n");
        write_file("--", "two dashes\n");
    }
};

// The members are filled by position in the table, so a new one belongs at the end with a default,
// as list_name has.
struct NamedRun {
    std::vector<std::string> args;
    std::string list;        // written to LIST before the run
    std::string stdin_text;
    std::vector<std::string> stored;  // the archive's names, in order
    std::string list_name = "LIST";
};

// GoogleTest finds this by argument type, so it must stay in the namespace of NamedRun. Without it
// a failing case would be shown as raw bytes.
void PrintTo(const NamedRun& r, std::ostream* os) { *os << "tolva " << joined(r.args); }

// WithParamInterface adds the parameter alone, because the fixture already brings in the test base
// class.
class LongOptionsArchive : public LongOptions, public ::testing::WithParamInterface<NamedRun> {};

TEST_P(LongOptionsArchive, StoresExactlyTheNamesGiven) {
    const NamedRun& c = GetParam();
    // Written for every case, so a row that uses no list still has an empty LIST beside its files.
    write_file(c.list_name, c.list);
    RunResult r = run(c.args, c.stdin_text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ListedArchive a = list_archive(read_file("X.ZIP"));
    ASSERT_TRUE(a.ok);
    std::vector<std::string> names;
    for (const ListedEntry& e : a.entries) names.push_back(e.name);
    // The order counts too: the row with PLAIN.TXT, "-" and "--" expects them as given, not
    // sorted.
    EXPECT_EQ(names, c.stored);
    expect_archive_ok("X.ZIP");
}

const std::string kTwoNamesByLine = "MY DIR/A B.TXT\nPLAIN.TXT\n";
// The length is spelled out because a plain literal would end at the first NUL: 14 characters and
// a NUL, then 9 and a NUL, make 25.
const std::string kTwoNamesByNul = std::string("MY DIR/A B.TXT\0PLAIN.TXT\0", 25);

// An exclusion after -x also acts on listed names: two names in LIST less PLAIN.TXT leave one.
// Where "-" and a list are both given, their names are stored in argument order, so -X from
// standard input comes before PLAIN.TXT.
INSTANTIATE_TEST_SUITE_P(
    Table, LongOptionsArchive,
    ::testing::Values(
        NamedRun{{"X", "--", "-x"}, "", "", {"-X"}},
        NamedRun{{"X", "PLAIN.TXT", "--", "-", "--"}, "", "", {"PLAIN.TXT", "-", "--"}},
        NamedRun{{"-q", "--", "X", "-x"}, "", "", {"-X"}},
        NamedRun{{"X", "--names-from=LIST"}, kTwoNamesByLine, "", {"MY DIR/A B.TXT", "PLAIN.TXT"}},
        // DOS line ends, empty lines and no line end after the last name.
        NamedRun{{"X", "--names-from=LIST"}, "\r\nMY DIR/A B.TXT\r\n\n-x", "", {"MY DIR/A B.TXT", "-X"}},
        NamedRun{{"X", "--names-from", "-"}, "", kTwoNamesByLine, {"MY DIR/A B.TXT", "PLAIN.TXT"}},
        NamedRun{{"X", "--names-from=-", "--null"}, "", kTwoNamesByNul, {"MY DIR/A B.TXT", "PLAIN.TXT"}},
        NamedRun{{"--null", "X", "--names-from=LIST"}, kTwoNamesByNul, "", {"MY DIR/A B.TXT", "PLAIN.TXT"}},
        NamedRun{{"X", "--null", "--names-from=LIST"}, std::string("PLAIN.TXT\0-x", 12), "", {"PLAIN.TXT", "-X"}},
        // The list's own name is a host name like any other argument.
        NamedRun{{"X", "--names-from=l\xC3\xAFst"}, "-x\n", "", {"-X"}, "l\xC3\xAFst"},
        NamedRun{{"X", "--names-from=LIST", "-x", "PLAIN.TXT"}, kTwoNamesByLine, "", {"MY DIR/A B.TXT"}},
        // The design's "-" still splits on blanks: the name with a blank is lost, as before.
        NamedRun{{"X", "-", "--names-from=LIST"}, "PLAIN.TXT\n", "-x", {"-X", "PLAIN.TXT"}}));

TEST_F(LongOptions, FreshenWithAListWorksOnTheListedEntriesOnly) {
    set_mtime("PLAIN.TXT", 1600000000);
    set_mtime("-x", 1600000000);
    ASSERT_EQ(run({"-q", "X", "PLAIN.TXT", "--", "-x"}).status, 0);
    set_mtime("PLAIN.TXT", 1700000000);
    // Both files must become newer than their entries. If only PLAIN.TXT did, the missing
    // "updating -X" would not show that the list limits the run.
    set_mtime("-x", 1700000000);
    write_file("LIST", "PLAIN.TXT\n");
    // Run without -q, since the checks below read the progress lines.
    RunResult r = run({"-f", "X", "--names-from=LIST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("updating PLAIN.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("updating -X"), std::string::npos) << r.out;
}

TEST_F(LongOptions, VersionNamesTheProgramAndItsVersion) {
    RunResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // The literals are joined at compile time, so TOLVA_VERSION has to be defined as a quoted
    // string.
    EXPECT_EQ(r.out, "TOLVA " TOLVA_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(LongOptions, HelpIsTheHelpScreenThenTheLongOptions) {
    RunResult h = run({"-h"});
    RunResult r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // This must stop the test on a mismatch: were the output shorter than the -h screen, the
    // substr below would throw.
    ASSERT_EQ(r.out.compare(0, h.out.size(), h.out), 0) << r.out;
    const std::string rest = r.out.substr(h.out.size());
    // The blanks after the last "--" make it match only the bare marker, not the start of another
    // option.
    for (const char* option : {"--names-from=FILE", "--null", "--threads=N", "--help", "--version", "--  "})
        EXPECT_NE(rest.find("  " + std::string(option)), std::string::npos) << option;
}

TEST_F(LongOptions, HelpAndVersionEndTheRunBeforeAnythingIsWritten) {
    for (const char* option : {"--help", "--version"}) {
        // The archive and file names are good ones, so a missing X.ZIP comes from the option
        // ending the run.
        RunResult r = run({"X", "PLAIN.TXT", option, "-x"});
        EXPECT_EQ(r.status, 0) << option << r.err;
        EXPECT_FALSE(exists("X.ZIP")) << option;
    }
}

// error_line leaves out the "zip error: " prefix and the line end, which the test adds.
struct LongRefusal {
    std::vector<std::string> args;
    std::string stdin_text;
    int status;
    std::string error_line;
};

void PrintTo(const LongRefusal& r, std::ostream* os) { *os << "tolva " << joined(r.args); }

class LongOptionsRefusal : public LongOptions, public ::testing::WithParamInterface<LongRefusal> {};

TEST_P(LongOptionsRefusal, EndsWithTheErrorAndWritesNothing) {
    const LongRefusal& c = GetParam();
    RunResult r = run(c.args, c.stdin_text);
    EXPECT_EQ(r.status, c.status);
    const std::string line = "zip error: " + c.error_line + "\n";
    // Checked first because the subtraction below is unsigned: a shorter text would wrap to a huge
    // position and substr would throw. Only the end is compared, so warnings may come before the
    // error.
    ASSERT_GE(r.err.size(), line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err;
    EXPECT_FALSE(exists("X.ZIP"));
}

// The row with --nul shows that a shortened --null is not accepted. Bad usage ends with 16, a list
// that cannot be opened with 18, and a run whose only name matches no file with 12.
INSTANTIATE_TEST_SUITE_P(
    Table, LongOptionsRefusal,
    ::testing::Values(
        LongRefusal{{"--bogus"}, "", 16, "Invalid command arguments (no such option: --bogus)"},
        LongRefusal{{"X", "PLAIN.TXT", "--nul"}, "", 16, "Invalid command arguments (no such option: --nul)"},
        LongRefusal{{"--help=yes"}, "", 16, "Invalid command arguments (option takes no value: --help)"},
        LongRefusal{{"X", "--names-from"}, "", 16, "Invalid command arguments (option needs a value: --names-from)"},
        LongRefusal{{"--names-from=-", "X"}, "PLAIN.TXT\n", 16,
                    "Invalid command arguments (use --names-from after zip file name)"},
        LongRefusal{{"X", "--names-from=-"}, std::string("PLAIN.TXT\0-x\0", 13), 16,
                    "Invalid command arguments (NUL in a listed name: use --null)"},
        LongRefusal{{"X", "--names-from=NOLIST"}, "", 18, "File not found or no read permission (NOLIST)"},
        // After "--" a long option is a name like any other.
        LongRefusal{{"X", "--", "--help"}, "", 12, "Nothing to do! (X.ZIP)"}));

}  // namespace
}  // namespace tolva::e2e
