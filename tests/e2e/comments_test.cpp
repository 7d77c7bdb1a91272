// Entry comments (-c) and the archive comment (-z) read from standard input.
#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

// Feeds comment text to the binary on standard input, then reads the finished archive back to see
// what was stored. The archive comment is tested by a table of inputs and by tests of its prompts,
// in-place rewriting and size limit; entry comments are tested for input order and for updates.
// The listing helper parses the archive bytes directly, so stored comments are compared exactly,
// while the extractors confirm that several of the results still open.
class Comments : public E2eTest {
protected:
    ListedArchive listing(const std::string& archive) { return list_archive(read_file(archive)); }
};

struct ArchiveCommentCase {
    const char* label;
    std::string input;
    std::string comment;
};

void PrintTo(const ArchiveCommentCase& c, std::ostream* os) { *os << c.label; }

class ArchiveComment : public Comments, public ::testing::WithParamInterface<ArchiveCommentCase> {};

TEST_P(ArchiveComment, BecomesTheLinesJoinedByCrLf) {
    write_file("A.C", "a");
    RunResult r = run({"-qz", "X", "A.C"}, GetParam().input);
    ASSERT_EQ(r.status, 0) << r.err;
    auto a = listing("X.ZIP");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.comment, GetParam().comment);
    expect_archive_ok("X.ZIP", {{"A.C", "a"}});
}

// A line holding just a dot ends the comment, but a dot at the end of input without a line feed is
// kept as text. An empty first line gives two CR LF pairs before abc, not one. The 300-character
// line is cut after 256, and the remaining 44 become a line of their own.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveComment,
    ::testing::Values(ArchiveCommentCase{"two lines and a dot", "first\nsecond\n.\nignored\n", "first\r\nsecond"},
                      ArchiveCommentCase{"lone dot first", ".\n", ""},
                      ArchiveCommentCase{"empty first line", "\nabc\n.\n", "\r\n\r\nabc"},
                      ArchiveCommentCase{"empty line between", "a\n\nb\n.\n", "a\r\n\r\nb"},
                      ArchiveCommentCase{"dot without line end", "a\n.", "a\r\n."},
                      ArchiveCommentCase{"end of input", "only\n", "only"},
                      ArchiveCommentCase{"no input", "", ""},
                      ArchiveCommentCase{"long line split at 256", std::string(300, 'x') + "\n.\n",
                                         std::string(256, 'x') + "\r\n" + std::string(44, 'x')}));

TEST_F(Comments, ArchiveCommentPromptsShowTheOldCommentUnlessQuiet) {
    write_file("A.C", "a");
    ASSERT_EQ(run({"-qz", "X", "A.C"}, "old comment\n.\n").status, 0);
    RunResult r = run({"-z", "X"}, "new\n.\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so an extra or missing line fails as well.
    EXPECT_EQ(r.out,
              "current zip file comment is:\nold comment\n"
              "enter new zip file comment (end with .):\n");
    EXPECT_EQ(listing("X.ZIP").comment, "new");
    RunResult quiet = run({"-qz", "X"}, "newer\n.\n");
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(listing("X.ZIP").comment, "newer");
}

TEST_F(Comments, ArchiveCommentWithGrowRewritesOnlyTheDirectoryInPlace) {
    write_file("A.C", text_data(5000));
    ASSERT_EQ(run({"-qz", "X", "A.C"}, "a rather long comment\n.\n").status, 0);
    std::string before = read_file("X.ZIP");
    auto old = list_archive(before);
    ASSERT_EQ(run({"-qgz", "X"}, "short\n.\n").status, 0);
    std::string after = read_file("X.ZIP");
    // The central directory starts at cd_offset, so everything before it is entry data, which must
    // stay byte for byte the same.
    EXPECT_EQ(after.substr(0, old.cd_offset), before.substr(0, old.cd_offset)) << "entries untouched";
    auto now = list_archive(after);
    EXPECT_EQ(now.comment, "short");
    // The old comment has 21 characters and the new one 5, so the file must shrink by exactly 16.
    EXPECT_EQ(after.size(), before.size() - 16) << "no stale bytes after the shorter end record";
    expect_archive_ok("X.ZIP", {{"A.C", text_data(5000)}});
}

TEST_F(Comments, EntryCommentsForEachCompressedEntry) {
    write_file("A.C", "a");
    write_file("B.C", "b");
    // Input is consumed in entry order: A.C takes the first line, then B.C takes 256 of the 300
    // characters.
    RunResult r = run({"-c", "X", "A.C", "B.C"}, "comment of a\n" + std::string(300, 'y') + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Enter comment for A.C:\n"), std::string::npos);
    EXPECT_NE(r.out.find("Enter comment for B.C:\n"), std::string::npos);
    auto a = listing("X.ZIP");
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[0].comment, "comment of a");
    EXPECT_EQ(a.entries[1].comment, std::string(256, 'y')) << "the rest of a long line is the next entry's";

    // Updating B.C only: A.C keeps its comment, B.C gets a new one; an empty
    // line removes a comment.
    write_file("B.C", "bb");
    ASSERT_EQ(run({"-qc", "X", "B.C"}, "\n").status, 0);
    a = listing("X.ZIP");
    EXPECT_EQ(a.entries[0].comment, "comment of a");
    EXPECT_EQ(a.entries[1].comment, "");
    expect_archive_ok("X.ZIP", {{"A.C", "a"}, {"B.C", "bb"}});
}

TEST_F(Comments, NamesFromStandardInputLeaveNothingForComments) {
    write_file("A.C", "a");
    // The - argument turns standard input into the list of names. Nothing is left when -c and -z
    // want their text, so both comments stay empty and the run still succeeds.
    RunResult r = run({"-qcz", "X", "-"}, "A.C\n");
    ASSERT_EQ(r.status, 0) << r.err;
    auto a = listing("X.ZIP");
    EXPECT_EQ(a.entries.at(0).comment, "");
    EXPECT_EQ(a.comment, "");
}

TEST_F(Comments, ArchiveCommentOverTheLimitIsRefusedAndTheArchiveKept) {
    write_file("A.C", "a");
    ASSERT_EQ(run({"-q", "X", "A.C"}).status, 0);
    std::string before = read_file("X.ZIP");
    std::string input;
    // Joined by CR LF, 300 lines of 250 characters make 75000 + 299 * 2 = 75598 bytes, more than
    // the 65535 that the 16-bit length field of the end record can state. Each line stays below
    // 256, so none is split.
    for (int i = 0; i < 300; ++i) input += std::string(250, 'c') + "\n";
    RunResult r = run({"-qz", "X"}, input + ".\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("zip error: Invalid comment format ("), std::string::npos) << r.err;
    EXPECT_EQ(read_file("X.ZIP"), before);
    expect_no_temp_files();
}

}  // namespace
}  // namespace tolva::e2e
