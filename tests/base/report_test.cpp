// The report printers: which stream each line goes to, its exact text, and
// the settings that silence progress and diagnostics.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/report.h"
#include "base/settings.h"
#include "support/output_capture.h"

namespace tolva {
namespace {

using support::OutputCapture;

class Report : public ::testing::Test {
protected:
    void SetUp() override { mutable_settings() = RunSettings{}; }
    void TearDown() override { mutable_settings() = RunSettings{}; }
};

TEST_F(Report, WarningGoesToStandardErrorEvenWhenQuiet) {
    mutable_settings().show_progress = false;
    OutputCapture out(stdout);
    OutputCapture err(stderr);
    print_warning("name not matched: ", "FOO.C");
    print_warning(nullptr, nullptr);
    EXPECT_EQ(err.take(), "zip warning: name not matched: FOO.C\nzip warning: (null)(null)\n");
    EXPECT_EQ(out.take(), "");
}

TEST_F(Report, SystemReportNamesTheLastFailure) {
    OutputCapture err(stderr);
    errno = ENOENT;
    print_system_report("zip error");
    EXPECT_EQ(err.take(), "zip error: No such file or directory\n");
}

TEST_F(Report, ProgressAndDiagnosticsFollowTheirSettings) {
    struct Case {
        bool show_progress;
        bool diagnostics;
        const char* expected;
    };
    const Case cases[] = {
        {true, false, "adding FOO.C"},
        {false, false, ""},
        {true, true, "adding FOO.Czip diagnostic: 3\n"},
        {false, true, "zip diagnostic: 3\n"},
    };
    for (const Case& c : cases) {
        mutable_settings().show_progress = c.show_progress;
        mutable_settings().diagnostics = c.diagnostics;
        OutputCapture out(stdout);
        OutputCapture err(stderr);
        print_progress("adding %s", "FOO.C");
        print_diagnostic("zip diagnostic: %d\n", 3);
        EXPECT_EQ(out.take(), c.expected) << "progress " << c.show_progress << ", diagnostics " << c.diagnostics;
        EXPECT_EQ(err.take(), "");
    }
}

TEST(Settings, DefaultsAreThoseOfAPlainAddRun) {
    const RunSettings s;
    EXPECT_EQ(s.action, 1);  // add
    EXPECT_EQ(s.compress_level, 5);
    EXPECT_EQ(s.method_choice, -1);  // the compressor chooses
    EXPECT_TRUE(s.record_paths);
    EXPECT_TRUE(s.show_progress);
    EXPECT_FALSE(s.recurse_dirs || s.move_files || s.allow_grow || s.diagnostics || s.date_from_entries);
    EXPECT_EQ(s.date_cutoff, 0u);
    EXPECT_FALSE(s.store_suffixes || s.temp_dir || s.archive_name);
}

}  // namespace
}  // namespace tolva
