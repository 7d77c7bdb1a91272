// The command line through the binary: screens, refusals and options-only runs.
#include "e2e_harness.h"
#include "support/files.h"

namespace tolva::e2e {
namespace {

// Checks exit status, output streams and the remaining directory for command lines that show a
// screen, are refused or end without archiving. Screens are compared with golden files once the
// build date has been replaced by a placeholder. Refusals and option runs come from parameter
// tables, and each row starts in its own empty directory. One last test combines help with a real
// archive run.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    // A last line without a line feed still counts, while a final line feed adds no empty line:
    // "a\nb" and "a\nb\n" both give two lines.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class CommandLine : public E2eTest {};

// The screens as they must appear, beside this file in golden/. To renew one
// after a deliberate change: `build/tolva > tests/e2e/golden/help_screen.txt`
// (or `-l` for the notice screen), then put the date placeholder back.
std::string golden_screen(const std::string& name) { return support::read_file(TOLVA_E2E_GOLDEN_DIR "/" + name); }

// The title line names the build date, "Mmm dd yyyy" like __DATE__; the
// goldens hold that placeholder in its place, which keeps the line's length.
std::string without_build_date(std::string screen) {
    const std::string marker = ", built ";
    const std::size_t at = screen.find(marker);
    const std::size_t end_of_title = screen.find('\n');
    // Eleven is the length of the placeholder. The bound keeps the replacement inside the title
    // line; if the marker is missing or too little follows it, the screen stays unchanged for the
    // golden comparison to judge.
    if (at != std::string::npos && at + marker.size() + 11 <= end_of_title)
        screen.replace(at + marker.size(), 11, "Mmm dd yyyy");
    return screen;
}

TEST_F(CommandLine, NoArgumentsShowsTitleAndSeventeenHelpLines) {
    RunResult r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_build_date(r.out), golden_screen("help_screen.txt"));
    EXPECT_EQ(lines_of(r.out).size(), 21u);
    // Showing help must not create anything in the fresh directory.
    EXPECT_EQ(list_dir(), std::vector<std::string>{});
}

TEST_F(CommandLine, NoticeScreenHasTitleBlankLineAndFourBlankRows) {
    RunResult r = run({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_build_date(r.out), golden_screen("notice_screen.txt"));
    EXPECT_EQ(lines_of(r.out).size(), 9u);
}

// One refused command line. The test looks for context literally between the parentheses of the
// error line, so it must match to the character.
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

// GoogleTest finds this overload through the namespace of Refusal, so it has to stay beside the
// struct. It makes a failing row appear as the command that was typed.
void PrintTo(const Refusal& r, std::ostream* os) { *os << "tolva " << joined(r.args); }

class CommandLineRefusal : public E2eTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CommandLineRefusal, EndsWithStatus16AndTheContext) {
    // Both files exist, so rows that name them are not refused for a missing file. Their equal
    // last component is what makes the names repeat in the -j row.
    write_file("FOO.C", "int main;\n");
    write_file("SUB/FOO.C", "int sub;\n");
    const Refusal& c = GetParam();
    RunResult r = run(c.args, c.stdin_text);
    EXPECT_EQ(r.status, 16);
    std::string line = "zip error: Invalid command arguments (" + c.context + ")\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    // Other text may come before the error line but none after it: the tail of the same length
    // must equal the line.
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << "the error line is the last line";
    EXPECT_EQ(list_dir(), (std::vector<std::string>{"FOO.C", "SUB"})) << "nothing may be written";
}

// Some rows pin which rule applies. After -t, a following - or -x is not taken as the date, so
// those rows expect the stdin and exclude messages. The -d rows place the conflicting option
// before, within and after the other arguments, since its position must not matter.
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
                      Refusal{{"-j", "X", "FOO.C", "SUB/FOO.C"}, "", "cannot repeat names in zip file"},
                      // No last component: the suffix alone would make a hidden archive.
                      Refusal{{"SUB/", "FOO.C"}, "", "zip file name has no file part: SUB/"},
                      Refusal{{"SUB\\", "FOO.C"}, "", "zip file name has no file part: SUB\\"},
                      Refusal{{"", "FOO.C"}, "", "zip file name has no file part: "},
                      Refusal{{"C:", "FOO.C"}, "", "zip file name has no file part: C:"}));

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
    // Comparing two booleans checks both directions: a help row that prints nothing fails, and so
    // does any other row that prints something.
    EXPECT_EQ(!r.out.empty(), GetParam().help);
    EXPECT_EQ(list_dir(), std::vector<std::string>{"FOO.C"});
}

// A bare -t followed by a dated one is accepted, unlike two dated ones in the refusal table. The
// last row names an archive and a file, yet still expects that no X.ZIP appears.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineOptionsOnly,
                         ::testing::Values(QuietRun{{"-q"}}, QuietRun{{"-rq9"}}, QuietRun{{"-h"}, true},
                                           QuietRun{{"-b", "TMP"}}, QuietRun{{"-t"}},
                                           QuietRun{{"-t", "-t", "010191"}},
                                           QuietRun{{"X.ZIP", "FOO.C", "-t", "010191"}}));

TEST_F(CommandLine, HelpWithAnArchiveShowsHelpAndRuns) {
    write_file("FOO.C", "int x;\n");
    // The q in the same group does not suppress the help, and the help does not stop the archive
    // from being made.
    RunResult r = run({"-hq", "X", "FOO.C"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Use:  TOLVA"), std::string::npos);
    expect_archive_ok("X.ZIP", {{"FOO.C", "int x;\n"}});
}

}  // namespace
}  // namespace tolva::e2e
