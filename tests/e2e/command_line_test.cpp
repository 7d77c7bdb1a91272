// The command line through the binary: screens, refusals and options-only runs.
#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class CommandLine : public E2eTest {};

TEST_F(CommandLine, NoArgumentsShowsTitleAndSeventeenHelpLines) {
    RunResult r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0].size(), 75u);
    EXPECT_EQ(lines[0].substr(0, 5), "TOLVA");
    EXPECT_EQ(lines[1].size(), 71u);
    EXPECT_NE(lines[1].find("-h"), std::string::npos);
    EXPECT_EQ(lines[2].size(), 73u);
    EXPECT_EQ(lines[3], "No documentation    ");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Zip 1.0 (TOLVA 2 \xE1-version)");
    EXPECT_EQ(lines[6], "Use:  TOLVA [-options] [-b path] [-t mmddyy] zipfile list [-x list]");
    EXPECT_EQ(lines[12], "  -h   show this help               -a   only in 2.0 official ");
    EXPECT_EQ(lines[18], "  -b   use \"path\" for temp files    -t   only do files after \"mmddyy\"");
    EXPECT_EQ(lines[20], "  -x   exclude the names that follow from those operated on");
    EXPECT_EQ(list_dir(), std::vector<std::string>{});
}

TEST_F(CommandLine, NoticeScreenHasTitleBlankLineAndFourBlankRows) {
    RunResult r = run({"-l"});
    EXPECT_EQ(r.status, 0);
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[3], "No documentation    ");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], std::string(68, ' '));
    EXPECT_EQ(lines[6], std::string(73, ' '));
    EXPECT_EQ(lines[7], std::string(73, ' '));
    EXPECT_EQ(lines[8], std::string(40, ' '));
}

struct Refusal {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string context;
};

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

void PrintTo(const Refusal& r, std::ostream* os) { *os << "tolva " << joined(r.args); }

class CommandLineRefusal : public E2eTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CommandLineRefusal, EndsWithStatus16AndTheContext) {
    write_file("FOO.C", "int main;\n");
    write_file("SUB/FOO.C", "int sub;\n");
    const Refusal& c = GetParam();
    RunResult r = run(c.args, c.stdin_text);
    EXPECT_EQ(r.status, 16);
    std::string line = "zip error: Invalid command arguments (" + c.context + ")\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << "the error line is the last line";
    EXPECT_EQ(list_dir(), (std::vector<std::string>{"FOO.C", "SUB"})) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRefusal,
    ::testing::Values(Refusal{{"-a"}, "", "no such option: a"},
                      Refusal{{"-qa", "X", "FOO.C"}, "", "no such option: a"},
                      Refusal{{"-Q"}, "", "no such option: Q"},
                      Refusal{{"X", "-b", "T"}, "", "use -b before zip file name"},
                      Refusal{{"-du", "X"}, "", "specify just one action"},
                      Refusal{{"-u", "-u"}, "", "specify just one action"},
                      Refusal{{"-t", "010191", "-t", "010191"}, "", "can only have one -t"},
                      Refusal{{"-x"}, "", "nothing to exclude (-x) from"},
                      Refusal{{"X", "-x", "FOO.C"}, "", "nothing to exclude (-x) from"},
                      Refusal{{"X", "-", "-x", "FOO.C"}, "", "nothing to exclude (-x) from"},
                      Refusal{{"X", "FOO.C", "-x", "A", "-x"}, "", "nothing to exclude (-x) from"},
                      Refusal{{"-t", "-x"}, "", "nothing to exclude (-x) from"},
                      Refusal{{"-"}, "", "zip file cannot be stdin"},
                      Refusal{{"-b", "-"}, "", "zip file cannot be stdin"},
                      Refusal{{"-t", "-"}, "", "zip file cannot be stdin"},
                      Refusal{{"-t", "131291"}, "", "invalid date entered for -t option"},
                      Refusal{{"-t", "1231"}, "", "invalid date entered for -t option"},
                      Refusal{{"-t", "003191"}, "", "invalid date entered for -t option"},
                      Refusal{{"-d", "-k", "X", "FOO.C"}, "", "invalid option(s) used with -d"},
                      Refusal{{"-d", "X", "FOO.C", "-r"}, "", "invalid option(s) used with -d"},
                      Refusal{{"-dc", "X", "FOO.C"}, "", "invalid option(s) used with -d"},
                      Refusal{{"-di", "X", "FOO.C"}, "", "invalid option(s) used with -d"},
                      Refusal{{"-j", "X", "FOO.C", "SUB/FOO.C"}, "", "cannot repeat names in zip file"}));

struct QuietRun {
    std::vector<std::string> args;
    bool help = false;
};

void PrintTo(const QuietRun& r, std::ostream* os) { *os << "tolva " << joined(r.args); }

class CommandLineOptionsOnly : public E2eTest, public ::testing::WithParamInterface<QuietRun> {};

TEST_P(CommandLineOptionsOnly, EndsWithZeroAndTouchesNothing) {
    write_file("FOO.C", "x");
    RunResult r = run(GetParam().args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(!r.out.empty(), GetParam().help);
    EXPECT_EQ(list_dir(), std::vector<std::string>{"FOO.C"});
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineOptionsOnly,
                         ::testing::Values(QuietRun{{"-q"}}, QuietRun{{"-rq9"}}, QuietRun{{"-h"}, true},
                                           QuietRun{{"-b", "TMP"}}, QuietRun{{"-t"}},
                                           QuietRun{{"-t", "-t", "010191"}},
                                           QuietRun{{"X.ZIP", "FOO.C", "-t", "010191"}}));

TEST_F(CommandLine, HelpWithAnArchiveShowsHelpAndRuns) {
    write_file("FOO.C", "int x;\n");
    RunResult r = run({"-hq", "X", "FOO.C"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Use:  TOLVA"), std::string::npos);
    expect_archive_ok("X.ZIP", {{"FOO.C", "int x;\n"}});
}

}  // namespace
}  // namespace tolva::e2e
