// Proves name gathering on a real directory: patterns, recursion, the archive
// branch, exclusion, and the repeat check over gathered names.
#include <gtest/gtest.h>

#include "select_fixture.h"
#include "support/output_capture.h"

namespace tolva {

// Files are created in a temporary directory and gathered through gather_pattern or gather_name,
// whose result carries an error code and a flag telling whether anything matched. A file unknown
// to the old archive is appended to the found list, while one the archive already holds gets its
// entry marked instead. A successful check_names() turns on exclude mode, after which the same
// calls unmark entries and drop found names. Settings are read during gathering, so each test sets
// them before the call they should affect.
void PrintTo(const Gathered& g, std::ostream* os) {
    *os << "{error " << g.error << (g.matched ? ", matched}" : ", nothing matched}");
}

namespace {

using Names = std::vector<std::string>;

constexpr Gathered kMatched{};
// Matching nothing is no error: the code stays ZE_OK and the matched flag alone sets it apart from
// success.
constexpr Gathered kNothing{ZE_OK, false};
constexpr Gathered kRefused{ZE_BAD_ARGUMENTS};

class Gather : public SelectDiskTest {
protected:
    Gathered pattern(std::string name) { return gather_pattern(sel(), name); }
    Gathered name(std::string n) { return gather_name(sel(), n); }
    ArchiveEntry& entry(const std::string& n) { return *find_entry(archive_, n); }
};

TEST_F(Gather, StarTakesNamesWithoutExtensionStarDotStarTakesAll) {
    make_file("foo");
    make_file("bar.c");
    make_file(".hidden");
    make_dir("sub");
    EXPECT_EQ(pattern("*"), kMatched);
    EXPECT_EQ(found_external_names(), (Names{"FOO"}));  // SUB matched, but no -r
    state_.found.clear();
    EXPECT_EQ(pattern("*.*"), kMatched);
    EXPECT_EQ(found_external_names(), (Names{".HIDDEN", "BAR.C", "FOO"}));
}

TEST_F(Gather, NamesAreUpperCasedWithForwardSlashesInPlace) {
    make_file("sub/foo.c");
    std::string given = "sub\\foo.c";
    EXPECT_EQ(gather_pattern(sel(), given), kMatched);
    EXPECT_EQ(given, "SUB/FOO.C");
    EXPECT_EQ(pattern("sub/f*.c"), kMatched);
    EXPECT_EQ(found_external_names(), (Names{"SUB/FOO.C", "SUB/FOO.C"}));
    EXPECT_EQ(found_names(), (Names{"SUB/FOO.C", "SUB/FOO.C"}));
}

TEST_F(Gather, WildcardsBeforeTheLastComponentAreRefused) {
    make_file("sub/foo.c");
    EXPECT_EQ(pattern("s*/foo.c"), kRefused);
    EXPECT_EQ(pattern("c:*.c/x"), kRefused);
    EXPECT_EQ(pattern("[a:]"), kRefused);
    EXPECT_TRUE(state_.found.empty());
}

TEST_F(Gather, NothingMatchedIsToldApartFromErrors) {
    make_file("sub/foo.c");
    std::string missing = "sub/nofile.c";
    EXPECT_EQ(gather_pattern(sel(), missing), kNothing);
    EXPECT_EQ(missing, "SUB/NOFILE.C");  // the caller's warning shows this form
    EXPECT_EQ(pattern("nodir/*.c"), kNothing);
    EXPECT_EQ(pattern("sub/"), kNothing);  // empty last component
    EXPECT_EQ(pattern("*.H"), kNothing);
    EXPECT_EQ(pattern("."), kNothing);  // "." and ".." are never gathered
    EXPECT_TRUE(state_.found.empty());
}

TEST_F(Gather, DirectoryWithoutRecursionCountsAsMatchedButGathersNothing) {
    make_file("sub/foo.c");
    EXPECT_EQ(pattern("sub"), kMatched);
    EXPECT_EQ(name("sub"), kMatched);
    EXPECT_TRUE(state_.found.empty());
}

TEST_F(Gather, RecursionIsDepthFirstInListingOrder) {
    for (const char* f : {"a.c", "b/x.c", "b/c/y.c", "b/z.c", "d.c"}) make_file(f);
    options_.recurse_dirs = true;
    EXPECT_EQ(name("."), kMatched);
    EXPECT_EQ(found_external_names(), (Names{"A.C", "B/C/Y.C", "B/X.C", "B/Z.C", "D.C"}));
    state_.found.clear();
    EXPECT_EQ(pattern("b"), kMatched);
    EXPECT_EQ(pattern("b/"), kNothing);
    EXPECT_EQ(name("b/"), kMatched);  // a trailing '/' gets no second one
    EXPECT_EQ(found_external_names(), (Names{"B/C/Y.C", "B/X.C", "B/Z.C", "B/C/Y.C", "B/X.C", "B/Z.C"}));
    options_.record_paths = false;
    state_.found.clear();
    EXPECT_EQ(pattern("b"), kMatched);
    EXPECT_EQ(found_names(), (Names{"Y.C", "X.C", "Z.C"}));
}

TEST_F(Gather, DriveCurrentDirectoryKeepsTheDrivePrefix) {
    make_file("foo.c");
    // A drive with no slash after it stands for the current directory there, so the wildcard
    // directly behind the colon is still in the last component and is accepted.
    EXPECT_EQ(pattern("c:*.c"), kMatched);
    EXPECT_EQ(found_external_names(), (Names{"C:FOO.C"}));
    EXPECT_EQ(found_names(), (Names{"FOO.C"}));
}

TEST_F(Gather, FileInTheOldArchiveMarksItsEntryInstead) {
    make_file("foo.c");
    make_file("new.c");
    set_archive_entries({"FOO.C", "OTHER.C"});
    entry("FOO.C").set_names(archive_.heads, "OLD", "FOO.C");
    reporter_ = Reporter(true, true);
    support::OutputCapture captured_stdout(stdout);
    EXPECT_EQ(pattern("*.c"), kMatched);
    EXPECT_EQ(captured_stdout.take(), "zip diagnostic: including FOO.C\n");
    EXPECT_TRUE(entry("FOO.C").mark);
    EXPECT_EQ(entry("FOO.C").external_name(), "FOO.C");
    EXPECT_FALSE(entry("OTHER.C").mark);
    EXPECT_EQ(found_external_names(), (Names{"NEW.C"}));
}

TEST_F(Gather, ArchiveBranchMatchesEntryNamesWithoutUpperCasing) {
    set_archive_entries({"FOO.C", "SUB/BAR.C", "X.H"});
    // No such file is on disk, so the text is matched against archive entries as typed, and the
    // lower-case c misses FOO.C.
    EXPECT_EQ(name("*.c"), kNothing);
    EXPECT_FALSE(entry("FOO.C").mark);
    EXPECT_EQ(name("*.C"), kMatched);
    EXPECT_TRUE(entry("FOO.C").mark);
    EXPECT_TRUE(entry("SUB/BAR.C").mark);  // '*' runs across '/'
    EXPECT_FALSE(entry("X.H").mark);
    EXPECT_EQ(name("gone.h"), kNothing);
    EXPECT_EQ(name("c:/X.H"), kMatched);  // the pattern is the archive form of the name
    EXPECT_TRUE(entry("X.H").mark);
}

TEST_F(Gather, ExcludeModeUnmarksEntriesAndDropsFoundNames) {
    for (const char* f : {"a.c", "b.c", "keep.c", "old.c"}) make_file(f);
    set_archive_entries({"OLD.C", "KEEP.C", "GONE.C"});
    for (ArchiveEntry& e : archive_.entries) e.mark = true;
    EXPECT_EQ(pattern("a.c"), kMatched);
    EXPECT_EQ(pattern("b.c"), kMatched);
    ASSERT_EQ(check_names(state_), ZE_OK);

    reporter_ = Reporter(true, true);
    support::OutputCapture captured_stdout(stdout);
    EXPECT_EQ(pattern("a.c"), kMatched);      // on disk, only found: dropped
    EXPECT_EQ(pattern("old.c"), kMatched);    // on disk, in the archive: unmarked
    EXPECT_EQ(pattern("GONE.*"), kMatched);   // a pattern: matched against the archive
    EXPECT_EQ(captured_stdout.take(),
              "zip diagnostic: excluding OLD.C\nzip diagnostic: excluding GONE.C\n");
    EXPECT_EQ(found_external_names(), (Names{"B.C"}));
    EXPECT_FALSE(entry("OLD.C").mark);
    EXPECT_FALSE(entry("GONE.C").mark);
    EXPECT_TRUE(entry("KEEP.C").mark);

    EXPECT_EQ(pattern("*.c"), kNothing);  // case matters: nothing removed
    EXPECT_EQ(pattern("*.C"), kMatched);   // removes found names by archive name, too
    EXPECT_TRUE(state_.found.empty());
    EXPECT_FALSE(entry("KEEP.C").mark);
    EXPECT_EQ(pattern("*.Z"), kNothing);
}

TEST_F(Gather, RepeatsAreCheckedOverGatheredNames) {
    make_file("foo.c");
    EXPECT_EQ(pattern("foo.c"), kMatched);
    EXPECT_EQ(pattern("*.C"), kMatched);
    EXPECT_EQ(state_.found.size(), 2u);
    EXPECT_EQ(check_names(state_), ZE_OK);
    EXPECT_EQ(found_external_names(), (Names{"FOO.C"}));
}

TEST_F(Gather, JunkedPathsCollideUnlessTheArchiveHoldsTheName) {
    make_file("a/foo.c");
    make_file("b/foo.c");
    options_.record_paths = false;
    EXPECT_EQ(pattern("a/foo.c"), kMatched);
    EXPECT_EQ(pattern("b/foo.c"), kMatched);
    support::OutputCapture captured_stderr(stderr);
    EXPECT_EQ(check_names(state_), ZE_BAD_ARGUMENTS);
    EXPECT_NE(captured_stderr.take().find("name in zip file repeated: FOO.C"), std::string::npos);

    reset_selection();
    options_.record_paths = false;
    set_archive_entries({"FOO.C"});
    EXPECT_EQ(pattern("a/foo.c"), kMatched);
    EXPECT_EQ(pattern("b/foo.c"), kMatched);
    EXPECT_EQ(check_names(state_), ZE_OK);
    EXPECT_TRUE(state_.found.empty());
    EXPECT_EQ(entry("FOO.C").external_name(), "B/FOO.C");
}

TEST_F(Gather, ShortNamesApplyToNamesGatheredAfterTheOption) {
    make_file("longfilename.text");
    EXPECT_EQ(pattern("longfilename.text"), kMatched);
    options_.msdos_style = msdos_short_names;
    EXPECT_EQ(pattern("longfilename.text"), kMatched);
    EXPECT_EQ(found_names(), (Names{"LONGFILENAME.TEXT", "LONGFILE.TEX"}));
}

}  // namespace
}  // namespace tolva
