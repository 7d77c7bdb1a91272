// The report printers: which stream each line goes to, its exact text, and
// the reporter's choices that silence progress and diagnostics.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/report.h"
#include "support/output_capture.h"

namespace tolva {
namespace {

using support::OutputCapture;

// The warning printer takes no reporter, so no quiet setting can reach it; standard output is
// captured too, to prove that nothing lands there. Each null argument comes out as "(null)", hence
// "(null)(null)" for the second call.
TEST(Report, WarningGoesToStandardErrorEvenWhenQuiet) {
    OutputCapture out(stdout);
    OutputCapture err(stderr);
    print_warning("name not matched: ", "FOO.C");
    print_warning(nullptr, nullptr);
    EXPECT_EQ(err.take(), "zip warning: name not matched: FOO.C\nzip warning: (null)(null)\n");
    EXPECT_EQ(out.take(), "");
}

TEST(Report, SystemReportNamesTheLastFailure) {
    OutputCapture err(stderr);
    // The report's text comes from errno, so it is set directly before the call, where nothing in
    // between can overwrite it.
    errno = ENOENT;
    print_system_report("zip error");
    EXPECT_EQ(err.take(), "zip error: No such file or directory\n");
}

TEST(Report, ProgressAndDiagnosticsFollowTheReporter) {
    struct Case {
        bool show_progress;
        bool diagnostics;
        const char* expected;
    };
    // These are the four combinations of the two switches. The progress text carries no newline,
    // so with both on the diagnostic follows on the same line, as "adding FOO.Czip diagnostic: 3".
    const Case cases[] = {
        {true, false, "adding FOO.C"},
        {false, false, ""},
        {true, true, "adding FOO.Czip diagnostic: 3\n"},
        {false, true, "zip diagnostic: 3\n"},
    };
    for (const Case& c : cases) {
        Reporter reporter(c.show_progress, c.diagnostics);
        OutputCapture out(stdout);
        OutputCapture err(stderr);
        reporter.progress("adding %s", "FOO.C");
        reporter.diagnostic("zip diagnostic: %d\n", 3);
        EXPECT_EQ(out.take(), c.expected) << "progress " << c.show_progress << ", diagnostics " << c.diagnostics;
        EXPECT_EQ(err.take(), "");
        // A silenced progress call is not counted, nor is a diagnostic: with false and true a line
        // is printed, yet the count stays 0.
        EXPECT_EQ(reporter.progress_printed(), c.show_progress ? 1u : 0u);
    }
}

TEST(Report, APlainRunShowsProgressWithoutDiagnostics) {
    const Reporter plain;
    EXPECT_TRUE(plain.shows_progress());
    EXPECT_FALSE(plain.shows_diagnostics());
}

}  // namespace
}  // namespace tolva
