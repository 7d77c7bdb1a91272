// --test: alone it tests every entry of an archive (one line each, a summary,
// other methods not testable, damage a failure with status 3); in an update
// it decodes every entry written anew before the archive counts, and a
// mismatch (made by the fault seam's garble) replaces, grows and deletes
// nothing, leaves no temporary file, names the entry and ends with status 5.
#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

class TestOption : public E2eTest {
protected:
    void write_tree() {
        write_file("A.TXT", text_data(20000, 1));   // imploded
        write_file("B.BIN", random_data(3000, 2));  // stored
        write_file("C.TXT", text_data(700, 3));     // small enough to be shrunk
    }
};

TEST_F(TestOption, AloneTestsEveryEntryWithALineEachAndASummary) {
    write_tree();
    ASSERT_EQ(run({"-q", "X", "A.TXT", "B.BIN", "C.TXT"}).status, 0);
    RunResult r = run({"--test", "X"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "testing A.TXT ok\ntesting B.BIN ok\ntesting C.TXT ok\n"
              "3 entries tested in X.ZIP: 3 ok, 0 not testable, 0 failed\n");
    EXPECT_EQ(r.err, "");
    // -q keeps the summary and whatever is not ok.
    EXPECT_EQ(run({"-q", "--test", "X"}).out, "3 entries tested in X.ZIP: 3 ok, 0 not testable, 0 failed\n");
    // One entry is counted in the singular, in the summary and with -v.
    ASSERT_EQ(run({"-q", "ONE", "A.TXT"}).status, 0);
    EXPECT_EQ(run({"-q", "--test", "ONE"}).out, "1 entry tested in ONE.ZIP: 1 ok, 0 not testable, 0 failed\n");
    write_file("NEW.TXT", "new\n");
    EXPECT_NE(run({"-v", "--test", "ONE", "NEW.TXT"}).out.find("zip diagnostic: tested 1 new entry\n"),
              std::string::npos);
    // Methods of other tools are reported, not failed.
    ASSERT_EQ(run_command({"cp", std::string(TOLVA_E2E_GOLDEN_DIR) + "/../foreign/7z-deflate.zip", path("F.ZIP")})
                  .status,
              0);
    r = run({"-q", "--test", "F.ZIP"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("testing a.txt not testable (method 8)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 0 failed\n"), std::string::npos) << r.out;
    // No archive at the name.
    r = run({"--test", "NONE"});
    EXPECT_EQ(r.status, 13);
    EXPECT_FALSE(exists("NONE.ZIP"));
}

TEST_F(TestOption, AloneADamagedEntryFailsWithStatus3) {
    write_tree();
    ASSERT_EQ(run({"-q", "X", "A.TXT", "B.BIN", "C.TXT"}).status, 0);
    std::string bytes = read_file("X.ZIP");
    ListedArchive listed = list_archive(bytes);
    ASSERT_TRUE(listed.ok);
    const ListedEntry& a = listed.entries[0];
    ASSERT_EQ(a.method, 6u);
    bytes[a.offset + 30 + a.name.size() + a.compressed / 2] ^= 0x10;
    write_file("X.ZIP", bytes);
    RunResult r = run({"-q", "--test", "X"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.substr(0, 22), "testing A.TXT failed: ") << r.out;
    EXPECT_NE(r.out.find("3 entries tested in X.ZIP: 2 ok, 0 not testable, 1 failed\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "zip error: Zip file structure invalid (1 entry failed the test in X.ZIP)\n");
}

TEST_F(TestOption, InAnUpdateAGoodRunWritesTheSameArchive) {
    write_tree();
    ASSERT_EQ(run({"-q", "X", "A.TXT", "B.BIN", "C.TXT"}).status, 0);
    RunResult r = run({"-q", "--test", "Y", "A.TXT", "B.BIN", "C.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file("X.ZIP") == read_file("Y.ZIP"));
    // Growing, and updating with carried entries, also pass.
    write_file("D.TXT", text_data(9000, 4));
    EXPECT_EQ(run({"-qg", "--test", "Y", "D.TXT"}).status, 0);
    EXPECT_EQ(run({"-q", "--test", "Y", "C.TXT"}).status, 0);
    expect_archive_ok("Y.ZIP");
}

TEST_F(TestOption, InAnUpdateAMismatchChangesNothing) {
    write_tree();
    write_file("D.TXT", text_data(9000, 4));
    // The garbled write is one of the new entries (which one depends on how
    // the writes fall, not on the bytes): X's entries are all replaced and G
    // only grows, so no old entry is copied before them.
    ASSERT_EQ(run({"-q", "X", "C.TXT", "D.TXT"}).status, 0);
    ASSERT_EQ(run({"-q", "G", "A.TXT", "B.BIN"}).status, 0);
    const std::string x = read_file("X.ZIP");
    const std::string g = read_file("G.ZIP");
    const struct {
        const char* label;
        std::vector<std::string> args;
        const char* archive;
        const std::string* before;
    } cases[] = {
        {"new archive", {"-q", "--test", "N", "C.TXT", "D.TXT"}, "N.ZIP", nullptr},
        {"replacing, with -m", {"-qm", "--test", "X", "C.TXT", "D.TXT"}, "X.ZIP", &x},
        {"growing in place, with -m", {"-qmg", "--test", "G", "C.TXT", "D.TXT"}, "G.ZIP", &g},
    };
    for (const auto& c : cases) {
        for (const char* threads : {"1", "4"}) {
            RunOptions options;
            options.env["TOLVA_FAULTS"] = "garble:1";
            options.env["TOLVA_THREADS"] = threads;
            RunResult r = run(c.args, options);
            EXPECT_EQ(r.status, 5) << c.label << " " << threads << r.err;
            EXPECT_EQ(r.err.find("zip error: Internal logic error (testing "), 0u) << c.label << " " << threads << r.err;
            EXPECT_NE(r.err.find(".TXT in the new zip file: "), std::string::npos) << c.label << " " << threads;
            if (c.before) {
                EXPECT_TRUE(read_file(c.archive) == *c.before) << c.label << " " << threads;
            } else {
                EXPECT_FALSE(exists(c.archive)) << c.label << " " << threads;
            }
            EXPECT_TRUE(exists("C.TXT") && exists("D.TXT")) << c.label << " " << threads;
            expect_no_temp_files();
        }
    }
}

// A new imploded entry whose data is damaged on the way out, as a coder
// whose code tables went wrong would leave it (its CRC is the file's), is
// caught before the archive counts, however the garbled write falls.
TEST_F(TestOption, InAnUpdateADamagedImplodedEntryChangesNothing) {
    // Both entries are replaced, so that no old entry is copied first.
    write_file("E.TXT", text_data(2000, 7));
    write_file("F.TXT", text_data(3000, 8));
    ASSERT_EQ(run({"-q", "X", "E.TXT", "F.TXT"}).status, 0);
    const std::string x = read_file("X.ZIP");
    write_file("E.TXT", text_data(12000, 5));
    write_file("F.TXT", text_data(30000, 6));
    for (const char* threads : {"1", "4"}) {
        for (int n = 1; n <= 3; ++n) {
            write_file("X.ZIP", x);
            const std::string where = std::string(threads) + " threads, garble:" + std::to_string(n);
            RunOptions options;
            options.env["TOLVA_FAULTS"] = "garble:" + std::to_string(n);
            options.env["TOLVA_THREADS"] = threads;
            RunResult r = run({"-q", "--test", "X", "E.TXT", "F.TXT"}, options);
            EXPECT_EQ(r.status, 5) << where << "\n" << r.err;
            EXPECT_EQ(r.err.find("zip error: Internal logic error (testing "), 0u) << where << "\n" << r.err;
            EXPECT_TRUE(read_file("X.ZIP") == x) << where << ": the old archive changed";
            expect_no_temp_files();
        }
    }
}

}  // namespace
}  // namespace tolva::e2e
