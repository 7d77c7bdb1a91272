// Names end to end: host names in UTF-8 are stored in code page 437 and found
// on disk again; names the code page lacks are passed over with status 18; no
// stored name climbs with "..".
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

std::vector<std::string> names_of(const ListedArchive& a) {
    std::vector<std::string> names;
    for (const auto& e : a.entries) names.push_back(e.name);
    return names;
}

class Names : public E2eTest {};

TEST_F(Names, NonAsciiNamesAreStoredInCodePage437AndFoundAgain) {
    write_file("R\xc3\xa9sum\xc3\xa9.txt", "cv\n");
    write_file("sub/\xe6\x97\xa5\xe6\x9c\xac.txt", "lacking\n");
    write_file("sub/ok.txt", "ok\n");
    RunResult r = run({"-r", "X", "R\xc3\xa9sum\xc3\xa9.txt", "sub", "\xe2\x82\xac.txt"});
    EXPECT_EQ(r.status, 18) << r.err;
    EXPECT_EQ(r.err,
              "zip warning: name has no code page 437 form, passed over: SUB/\xe6\x97\xa5\xe6\x9c\xac.txt\n"
              "zip warning: name has no code page 437 form, passed over: \xe2\x82\xac.txt\n");
    // Messages show the name as the terminal expects it, in UTF-8.
    EXPECT_NE(r.out.find("adding R\xc3\xa9SUM\xc3\xa9.TXT (stored 0%)"), std::string::npos) << r.out;
    EXPECT_EQ(names_of(list_archive(read_file("X.ZIP"))),
              (std::vector<std::string>{"R\x82SUM\x82.TXT", "SUB/OK.TXT"}));
    expect_archive_ok("X.ZIP");
    RunResult py = run_command({"python3", "-c",
                                "import zipfile; print(zipfile.ZipFile('X.ZIP').namelist()[0])"});
    EXPECT_EQ(py.out, "R\xc3\xa9SUM\xc3\xa9.TXT\n") << py.err;

    // -u finds the file under its stored name; -d takes the name as typed.
    set_mtime("R\xc3\xa9sum\xc3\xa9.txt", 2000000000);
    r = run({"-u", "X"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("updating R\xc3\xa9SUM\xc3\xa9.TXT"), std::string::npos) << r.out;
    r = run({"-d", "X", "R\xc3\xa9SUM\xc3\xa9.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_of(list_archive(read_file("X.ZIP"))), std::vector<std::string>{"SUB/OK.TXT"});
}

// The archive's file is spelled as typed; messages and the names inside keep
// the stored (upper-case) form, and an existing archive is found in any case.
TEST_F(Names, ANewArchiveIsCreatedUnderTheNameAsTyped) {
    write_file("a.txt", "a\n");
    write_file("Sub/keep", "");
    const std::pair<const char*, const char*> cases[] = {
        {"arc.zip", "arc.zip"}, {"arc", "arc.zip"},       {"ARC", "ARC.ZIP"},
        {"Arc", "Arc.zip"},     {"2027", "2027.zip"},     {"sub/x", "Sub/x.zip"},
    };
    for (const auto& [typed, file] : cases) {
        SCOPED_TRACE(typed);
        RunResult r = run({typed, "a.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "adding A.TXT (stored 0%)\n");
        expect_archive_ok(file, {{"A.TXT", "a\n"}});
        // Found again under another spelling, and kept under its own.
        write_file("b.txt", "b\n");
        std::string upper = typed;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        r = run({upper, "b.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_archive_ok(file, {{"A.TXT", "a\n"}, {"B.TXT", "b\n"}});
        std::filesystem::remove(path(file));
        std::filesystem::remove(path("b.txt"));
    }
    EXPECT_EQ(list_dir(), (std::vector<std::string>{"Sub", "a.txt"}));
    EXPECT_EQ(list_dir("Sub"), std::vector<std::string>{"keep"});
    // Messages name the archive in its stored form.
    ASSERT_EQ(run({"-q", "arc", "a.txt"}).status, 0);
    RunResult r = run({"-d", "arc", "none.txt"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "zip warning: name not matched: none.txt\nzip error: Nothing to do! (ARC.ZIP)\n");
    expect_no_temp_files();
}

TEST_F(Names, DotDotComponentsAreResolvedAndLeadingOnesDropped) {
    write_file("top/project/README", "read me\n");
    write_file("top/other.txt", "other\n");
    write_file("top/project/sub/x.c", "x\n");
    RunResult r = run({"-q", "top/X", "top/project/../project/README"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run({"-qr", "top/X", "top/project/../../top/other.txt", "top/project/sub/../sub"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_of(list_archive(read_file("top/X.ZIP"))),
              (std::vector<std::string>{"TOP/PROJECT/README", "TOP/OTHER.TXT", "TOP/PROJECT/SUB/X.C"}));
    // From inside the tree: "../" is dropped, once for the name given.
    r = run_command({"sh", "-c", "cd top/project && exec \"$0\" -qr ../Y ../other.txt ../project/sub", TOLVA_BINARY});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "zip warning: removing leading '../' from ../OTHER.TXT\n"
              "zip warning: removing leading '../' from ../PROJECT/SUB\n");
    EXPECT_EQ(names_of(list_archive(read_file("top/Y.ZIP"))),
              (std::vector<std::string>{"OTHER.TXT", "PROJECT/SUB/X.C"}));
    // A name that starts with "./" keeps it.
    r = run_command({"sh", "-c", "cd top && exec \"$0\" -q Z ./other.txt", TOLVA_BINARY});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_of(list_archive(read_file("top/Z.ZIP"))), std::vector<std::string>{"./OTHER.TXT"});
    expect_archive_ok("top/X.ZIP");
    expect_archive_ok("top/Y.ZIP");
}

// Archives that other tools wrote, data descriptors and UTF-8 names among
// them: adding, updating, deleting and growing work, and both extractors
// accept the result.
class ForeignArchives : public E2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignArchives, AddUpdateDeleteAndGrowWork) {
    const std::string fixture = std::string(TOLVA_E2E_GOLDEN_DIR) + "/../foreign/" + GetParam();
    ASSERT_EQ(run_command({"cp", fixture, path("X.ZIP")}).status, 0) << fixture;
    const std::string text = [] {
        std::string t;
        for (int i = 0; i < 40; ++i) t += "alpha beta gamma delta\n";
        return t;
    }();
    write_file("a.txt", text + "more\n");
    write_file("caf\xc3\xa9.txt", "caf, newer\n");
    write_file("new.txt", "new\n");
    set_mtime("a.txt", 2000000000);
    set_mtime("caf\xc3\xa9.txt", 2000000000);

    RunResult r = run({"-q", "X", "new.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"-u", "X"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("updating a.txt"), std::string::npos) << r.out;
    // The UTF-8 name is looked for on disk, and found, under its DOS form;
    // compressed anew, the entry keeps its name and the mark of UTF-8.
    EXPECT_NE(r.out.find("updating caf\xc3\xa9.txt"), std::string::npos) << r.out;
    const ListedArchive updated = list_archive(read_file("X.ZIP"));
    EXPECT_EQ(std::count_if(updated.entries.begin(), updated.entries.end(),
                            [](const ListedEntry& e) { return e.name == "caf\xc3\xa9.txt" && (e.flags & 0x800); }),
              1);
    r = run({"-d", "X", "dir/b.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    write_file("g.txt", "grown\n");
    r = run({"-qg", "X", "g.txt"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> names;
    for (const auto& e : list_archive(read_file("X.ZIP")).entries) names.push_back(e.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "dir/b.txt"), 0);
    EXPECT_EQ(names.back(), "G.TXT");
    expect_archive_ok("X.ZIP", {{"a.txt", text + "more\n"}, {"NEW.TXT", "new\n"}, {"G.TXT", "grown\n"}});
}

INSTANTIATE_TEST_SUITE_P(FromOtherTools, ForeignArchives,
                         ::testing::Values("bsdtar.zip", "7z-deflate.zip", "7z-store.zip", "py-plain.zip",
                                           "py-stream.zip"),
                         [](const auto& test_case) {
                             std::string n = test_case.param;
                             for (char& c : n)
                                 if (c == '-' || c == '.') c = '_';
                             return n;
                         });

// Unchanged entries keep their data descriptors byte for byte: deleting one
// entry of an archive whose entries all have one leaves the others as they
// were.
TEST_F(Names, EntriesWithDataDescriptorsAreCopiedAsTheyAre) {
    const std::string fixture = std::string(TOLVA_E2E_GOLDEN_DIR) + "/../foreign/py-stream.zip";
    ASSERT_EQ(run_command({"cp", fixture, path("X.ZIP")}).status, 0);
    const std::string before = read_file("X.ZIP");
    RunResult r = run({"-d", "X", "dir/b.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = read_file("X.ZIP");
    const ListedArchive old_list = list_archive(before);
    ASSERT_TRUE(old_list.ok);
    // The first entry, descriptor included, up to where the second began.
    const auto first_span = old_list.entries[1].offset;
    EXPECT_EQ(after.substr(0, first_span), before.substr(0, first_span));
    const ListedArchive new_list = list_archive(after);
    ASSERT_EQ(new_list.entries.size(), 2u);
    EXPECT_EQ(new_list.entries[1].flags & 0x0808u, 0x0808u);
    std::string text;
    for (int i = 0; i < 40; ++i) text += "alpha beta gamma delta\n";
    expect_archive_ok("X.ZIP", {{"a.txt", text}});
}

}  // namespace
}  // namespace tolva::e2e
