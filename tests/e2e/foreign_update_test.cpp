// Updating archives that other tools wrote, as their users expect: entries
// found by name whatever the case, names and dates that the extractors
// restore after an update, encrypted entries carried over, and headers that
// disagree about a data descriptor reported like any other difference.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kCafe = "caf\xc3\xa9.txt";   // as the other tools stored it, UTF-8
const long kNewTime = 1893553446;               // 2030-01-02 03:04:06 UTC, an even second

std::string fixture(const std::string& name) { return std::string(TOLVA_E2E_GOLDEN_DIR) + "/../foreign/" + name; }

std::string repeated_text() {
    std::string t;
    for (int i = 0; i < 40; ++i) t += "alpha beta gamma delta\n";
    return t;
}

class ForeignUpdate : public E2eTest {
protected:
    void copy_fixture(const std::string& name) {
        ASSERT_EQ(run_command({"cp", fixture(name), path("X.ZIP")}).status, 0) << name;
    }

    // The files and modification times that `tool` restores from X.ZIP.
    std::map<std::string, long> restored_by(const std::string& tool) {
        const std::string out = "out-" + tool;
        fs::remove_all(path(out));
        fs::create_directory(path(out));
        // In a UTF-8 locale, as their users have it: in "C" unzip spells
        // out the characters of UTF-8 names.
        RunResult r = tool == "unzip"
                          ? run_command({"env", "LC_ALL=C.UTF-8", "unzip", "-q", "-o", "X.ZIP", "-d", out})
                          : run_command({"env", "LC_ALL=C.UTF-8", "7zz", "x", "-y", "-o" + out, "X.ZIP"});
        EXPECT_EQ(r.status, 0) << tool << r.out << r.err;
        std::map<std::string, long> files;
        for (const auto& f : fs::recursive_directory_iterator(path(out)))
            if (f.is_regular_file()) files[fs::relative(f.path(), path(out)).string()] = mtime(fs::relative(f.path(), dir_));
        return files;
    }

    // Both extractors test X.ZIP in a UTF-8 locale (in "C", unzip takes the
    // other tools' UTF-8 names for names that differ between the headers).
    void expect_tests_pass() {
        RunResult r = run_command({"env", "LC_ALL=C.UTF-8", "unzip", "-t", "X.ZIP"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        r = run_command({"env", "LC_ALL=C.UTF-8", "7zz", "t", "X.ZIP"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }

    void expect_restored(const std::map<std::string, long>& files) {
        for (const char* tool : {"unzip", "7zz"}) EXPECT_EQ(restored_by(tool), files) << tool;
    }
};

// The ids of each entry's central extra blocks, by name.
std::map<std::string, std::vector<unsigned>> central_extra_ids(const std::string& bytes) {
    std::map<std::string, std::vector<unsigned>> ids;
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        const unsigned n = get16(bytes, at + 28), m = get16(bytes, at + 30);
        std::vector<unsigned>& list = ids[bytes.substr(at + 46, n)];
        for (std::size_t b = at + 46 + n; b + 4 <= at + 46 + n + m; b += 4 + get16(bytes, b + 2))
            list.push_back(get16(bytes, b));
    }
    return ids;
}

class EachTool : public ForeignUpdate, public ::testing::WithParamInterface<const char*> {};

// A plain name finds its entry whatever the case of its letters, for replace,
// -f, -u and -d, the code page 437 letters of a UTF-8 name included; a
// pattern still matches with case.
TEST_P(EachTool, PlainNamesFindEntriesWhateverTheirCase) {
    copy_fixture(GetParam());
    write_file("a.txt", "replaced\n");
    set_mtime("a.txt", kNewTime);
    RunResult r = run({"X", "A.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "updating a.txt (stored 0%)\n");
    set_mtime("a.txt", kNewTime + 2);
    EXPECT_EQ(run({"-f", "X", "a.txt"}).out, "updating a.txt (stored 0%)\n");
    set_mtime("a.txt", kNewTime + 4);
    EXPECT_EQ(run({"-u", "X", "a.TXT"}).out, "updating a.txt (stored 0%)\n");

    r = run({"-d", "X", "*.TXT"});
    EXPECT_EQ(r.status, 12) << "patterns keep their case";
    const std::pair<const char*, std::string> deletions[] = {
        {"DIR/B.TXT", "dir/b.txt"}, {"CAF\xc3\x89.TXT", kCafe}, {"A.txt", "a.txt"}};  // the last one on disk, too
    for (const auto& [given, stored] : deletions) {
        r = run({"-d", "X", given});
        ASSERT_EQ(r.status, 0) << given << r.err;
        EXPECT_EQ(r.out, "deleting " + stored + "\n");
    }
    write_file("keep.txt", "kept\n");
    ASSERT_EQ(run({"-q", "X", "keep.txt"}).status, 0);
    expect_archive_ok("X.ZIP");
    EXPECT_EQ(restored_by("unzip").size(), 1u);
}

// Compressed anew, an entry keeps its name as the archive had it (its bytes
// and its UTF-8 mark) and shows the new file's date: the extra fields that
// stated the old times are gone, the others stay.
TEST_P(EachTool, UpdatedEntriesKeepTheirNamesAndTakeTheNewDates) {
    copy_fixture(GetParam());
    const std::string text = repeated_text() + "more\n";
    write_file("a.txt", text);
    write_file(kCafe, "caf, newer\n");
    write_file("dir/b.txt", "beta, newer\n");
    for (const std::string& f : {std::string("a.txt"), kCafe, std::string("dir/b.txt")}) set_mtime(f, kNewTime);
    const auto ids_before = central_extra_ids(read_file("X.ZIP"));

    RunResult r = run({"-u", "X"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_archive_ok("X.ZIP", {{"a.txt", text}, {"dir/b.txt", "beta, newer\n"}});
    expect_restored({{"a.txt", kNewTime}, {kCafe, kNewTime}, {"dir/b.txt", kNewTime}});
    for (const char* tool : {"unzip", "7zz"})
        EXPECT_EQ(read_file(std::string("out-") + tool + "/" + kCafe), "caf, newer\n") << tool;

    const auto ids_after = central_extra_ids(read_file("X.ZIP"));
    ASSERT_EQ(ids_after.size(), ids_before.size());
    for (const auto& [name, ids] : ids_before) {
        std::vector<unsigned> kept = ids;
        if (name != "dir/")
            kept.erase(std::remove_if(kept.begin(), kept.end(),
                                      [](unsigned id) { return id == 0x5455 || id == 0x000A || id == 0x5855; }),
                       kept.end());
        EXPECT_EQ(ids_after.at(name), kept) << name;
    }
}

// Moving and comments work on these archives too (adding, updating,
// deleting and growing are covered by the names tests).
TEST_P(EachTool, MovingAndCommentsWork) {
    copy_fixture(GetParam());
    write_file("moved.txt", "moved\n");
    RunResult r = run({"-qm", "X", "moved.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("moved.txt"));
    write_file("a.txt", "commented\n");
    r = run({"-qc", "X", "a.txt"}, "the a file\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"-qz", "X"}, "from another tool\n.\n");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_tests_pass();
    for (const char* tool : {"unzip", "7zz"}) {
        EXPECT_EQ(restored_by(tool).size(), 4u) << tool;
        EXPECT_EQ(read_file(std::string("out-") + tool + "/MOVED.TXT"), "moved\n") << tool;
        EXPECT_EQ(read_file(std::string("out-") + tool + "/a.txt"), "commented\n") << tool;
    }
    const ListedArchive listed = list_archive(read_file("X.ZIP"));
    EXPECT_EQ(listed.comment, "from another tool");
    EXPECT_EQ(std::count_if(listed.entries.begin(), listed.entries.end(),
                            [](const ListedEntry& e) { return e.name == "a.txt" && e.comment == "the a file"; }),
              1);
}

// An encrypted entry needs no key to be carried over or deleted; a newer
// file replaces it with an entry that is not encrypted.
TEST_F(ForeignUpdate, EncryptedEntriesAreCarriedOverDeletedAndReplaced) {
    copy_fixture("7z-encrypted.zip");
    const std::string before = read_file("X.ZIP");
    const ListedArchive old_list = list_archive(before);
    ASSERT_EQ(old_list.entries.size(), 1u);
    write_file("new.txt", "new\n");
    RunResult r = run({"-q", "X", "new.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string added = read_file("X.ZIP");
    EXPECT_EQ(added.substr(0, old_list.cd_offset), before.substr(0, old_list.cd_offset)) << "copied as it was";
    EXPECT_EQ(run_command({"7zz", "t", "-pSECRET", "X.ZIP"}).status, 0);
    EXPECT_EQ(run_command({"unzip", "-t", "-P", "SECRET", "X.ZIP"}).status, 0);
    EXPECT_EQ(run_command({"unzip", "-p", "-P", "SECRET", "X.ZIP", "a.txt"}).out, repeated_text());

    write_file("a.txt", "no secret\n");
    set_mtime("a.txt", kNewTime);
    r = run({"-u", "X", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "updating a.txt (stored 0%)\n");
    EXPECT_EQ(list_archive(read_file("X.ZIP")).entries.at(0).flags & 1u, 0u);
    expect_archive_ok("X.ZIP", {{"a.txt", "no secret\n"}, {"NEW.TXT", "new\n"}});

    ASSERT_EQ(run_command({"cp", fixture("7z-encrypted.zip"), path("X.ZIP")}).status, 0);
    ASSERT_EQ(run({"-q", "X", "new.txt"}).status, 0);
    fs::remove(path("a.txt"));
    r = run({"-d", "X", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "deleting a.txt\n");
    expect_archive_ok("X.ZIP", {{"NEW.TXT", "new\n"}});
}

// Zip64 stays refused by name, before anything is written.
TEST_F(ForeignUpdate, Zip64IsRefusedSayingSo) {
    copy_fixture("py-zip64.zip");
    const std::string before = read_file("X.ZIP");
    write_file("new.txt", "new\n");
    RunResult r = run({"-q", "X", "new.txt"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "zip warning: zip64 archives are not supported: a.txt\n"
                     "zip error: Zip file structure invalid (X.ZIP)\n");
    EXPECT_EQ(read_file("X.ZIP"), before);
}

// Headers that disagree about the data descriptor (flag bit 3) get the
// warning of any other difference, with its offset line; nothing is
// written. Each case clears or sets the bit in the first central header.
TEST_F(ForeignUpdate, HeadersThatDisagreeAboutTheDescriptorAreReported) {
    const struct {
        const char* fixture;
        unsigned central_flags;
        const char* first_lines;
    } cases[] = {
        {"py-stream.zip", 0x0000, "zip warning: local and central headers differ for a.txt\n"
                                  "zip warning:  offset 2--local = 08, central = 00\n"},
        {"py-plain.zip", 0x0008, "zip warning: local and central headers differ for a.txt\n"
                                 "zip warning:  offset 2--local = 00, central = 08\n"},
    };
    write_file("new.txt", "new\n");
    for (const auto& c : cases) {
        copy_fixture(c.fixture);
        std::string bytes = read_file("X.ZIP");
        const std::size_t central = bytes.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        bytes[central + 8] = static_cast<char>(c.central_flags);
        write_file("X.ZIP", bytes);
        RunResult r = run({"-q", "X", "new.txt"});
        EXPECT_EQ(r.status, 3) << c.fixture;
        EXPECT_EQ(r.err.substr(0, std::string(c.first_lines).size()), c.first_lines) << c.fixture << r.err;
        const std::string last = "zip error: Zip file structure invalid (X.ZIP)\n";
        EXPECT_TRUE(r.err.size() > last.size() && r.err.substr(r.err.size() - last.size()) == last) << r.err;
        EXPECT_EQ(read_file("X.ZIP"), bytes) << c.fixture;
    }
}

INSTANTIATE_TEST_SUITE_P(FromOtherTools, EachTool,
                         ::testing::Values("bsdtar.zip", "7z-deflate.zip", "7z-store.zip", "py-plain.zip",
                                           "py-stream.zip"),
                         [](const auto& test_case) {
                             std::string n = test_case.param;
                             for (char& c : n)
                                 if (c == '-' || c == '.') c = '_';
                             return n;
                         });

}  // namespace
}  // namespace tolva::e2e
