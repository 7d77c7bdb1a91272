// Updating archives that other tools wrote, as their users expect: entries
// found by name whatever the case, names and dates that the extractors
// restore after an update, encrypted entries carried over, and headers that
// disagree about a data descriptor reported like any other difference.
#include <sys/stat.h>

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

// An old entry whose name cannot be looked up on disk is never passed over
// in silence: a name too long for the host is warned about, its entry kept,
// and the run ends with 18.
TEST_F(ForeignUpdate, AnEntryThatCannotBeLookedUpIsWarnedAbout) {
    const std::string long_name = std::string(300, 'x') + ".txt";
    RunResult py = run_command({"python3", "-c",
                                "import zipfile, sys\n"
                                "with zipfile.ZipFile('X.ZIP', 'w') as z:\n"
                                "    z.writestr('a.txt', 'a\\n')\n"
                                "    z.writestr(sys.argv[1], 'long\\n')\n",
                                long_name});
    ASSERT_EQ(py.status, 0) << py.err;
    write_file("a.txt", "a, newer\n");
    set_mtime("a.txt", kNewTime);
    RunResult r = run({"-f", "X"});
    EXPECT_EQ(r.status, 18);
    EXPECT_EQ(r.out, "updating a.txt (stored 0%)\n");
    EXPECT_EQ(r.err, "zip warning: File name too long\n"
                     "zip warning: could not examine: " + long_name + "\n"
                     "zip warning: will just copy entry over: " + long_name + "\n");
    expect_archive_ok("X.ZIP", {{"a.txt", "a, newer\n"}, {long_name, "long\n"}});
}

const std::string kNihon = "\xe6\x97\xa5\xe6\x9c\xac";  // a name code page 437 lacks, in UTF-8

// Archives of a Unix tree: UTF-8 names that code page 437 lacks, and modes.
class UnixTool : public ForeignUpdate, public ::testing::WithParamInterface<const char*> {
protected:
    void write_newer_tree(long when) {
        write_file(kNihon + ".txt", "nihon, edited\n");
        write_file(kNihon + "/c.txt", "c, edited\n");
        write_file("run.sh", "#!/bin/sh\necho edited\n");
        ASSERT_EQ(::chmod(path("run.sh").c_str(), 0755), 0);
        for (const std::string& f : {kNihon + ".txt", kNihon + "/c.txt", std::string("run.sh")}) set_mtime(f, when);
    }
};

// Such a name is looked for on disk by its UTF-8 bytes, for -f, -u, -m and
// -d alike, and shown in UTF-8 by -v; a new file of such a name is still
// passed over.
TEST_P(UnixTool, NamesTheCodePageLacksAreFoundOnDisk) {
    copy_fixture(GetParam());
    write_newer_tree(kNewTime);
    RunResult r = run({"-f", "X"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& name : {kNihon + ".txt", kNihon + "/c.txt", std::string("run.sh")})
        EXPECT_NE(r.out.find("updating " + name + " ("), std::string::npos) << r.out;
    expect_tests_pass();
    expect_restored({{kNihon + ".txt", kNewTime}, {kNihon + "/c.txt", kNewTime}, {"run.sh", kNewTime}});
    for (const char* tool : {"unzip", "7zz"}) {
        const std::string out = std::string("out-") + tool + "/";
        EXPECT_EQ(read_file(out + kNihon + ".txt"), "nihon, edited\n") << tool;
        EXPECT_EQ(read_file(out + kNihon + "/c.txt"), "c, edited\n") << tool;
    }

    // -v names them in UTF-8, never as code page 437 (which would show the
    // bytes of the first character as three others).
    r = run({"-v", "-f", "X"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("zip diagnostic: " + kNihon + ".txt up to date\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("undefined bits used in flags = 0x0800: " + kNihon + ".txt\n"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("\xc2\xb5\xc3\xb9\xc3\x91"), std::string::npos) << r.out << r.err;

    set_mtime(kNihon + ".txt", kNewTime + 2);
    r = run({"-u", "X", kNihon + ".txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "updating " + kNihon + ".txt (stored 0%)\n");
    set_mtime(kNihon + "/c.txt", kNewTime + 4);
    r = run({"-m", "-f", "X", kNihon + "/c.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "updating " + kNihon + "/c.txt (stored 0%)\n");
    EXPECT_FALSE(exists(kNihon + "/c.txt"));
    EXPECT_FALSE(exists(kNihon)) << "the emptied directory goes too";
    r = run({"-d", "X", kNihon + ".txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "deleting " + kNihon + ".txt\n");

    write_file(kNihon + "2.txt", "new\n");
    r = run({"-q", "X", kNihon + "2.txt", "run.sh"});
    EXPECT_EQ(r.status, 18);
    EXPECT_EQ(r.err, "zip warning: name has no code page 437 form, passed over: " + kNihon + "2.txt\n");
    expect_tests_pass();
    EXPECT_EQ(restored_by("unzip"), (std::map<std::string, long>{{kNihon + "/c.txt", kNewTime + 4}, {"run.sh", kNewTime}}));
}

// An updated entry that was made on Unix stays so, with the file's mode
// now: extractors restore an execute bit. New entries are this program's own.
TEST_P(UnixTool, UnixEntriesKeepTheirHostAndTakeTheFilesMode) {
    copy_fixture(GetParam());
    write_newer_tree(kNewTime);
    ASSERT_EQ(::chmod(path(kNihon + ".txt").c_str(), 0444), 0);
    write_file("new.txt", "new\n");
    RunResult r = run({"-q", "-u", "X", "run.sh", kNihon + ".txt", "new.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::pair<unsigned, unsigned long>> made;  // name -> (version made by, attributes)
    for (const ListedEntry& e : list_archive(read_file("X.ZIP")).entries)
        made[e.name] = {e.version_made_by, e.external_attributes};
    EXPECT_EQ(made.at("run.sh"), std::make_pair(0x030Bu, 0100755ul << 16));
    EXPECT_EQ(made.at(kNihon + ".txt"), std::make_pair(0x030Bu, (0100444ul << 16) | 1));
    EXPECT_EQ(made.at("NEW.TXT"), std::make_pair(0x000Bu, 0ul));
    EXPECT_EQ(made.at(kNihon + "/c.txt").first >> 8, 3u) << "carried over as it was";
    for (const char* tool : {"unzip", "7zz"}) {
        restored_by(tool);
        const std::string out = std::string("out-") + tool + "/";
        EXPECT_EQ(fs::status(path(out + "run.sh")).permissions() & fs::perms::all, static_cast<fs::perms>(0755)) << tool;
        EXPECT_EQ(fs::status(path(out + kNihon + ".txt")).permissions() & fs::perms::owner_write, fs::perms::none)
            << tool;
        EXPECT_EQ(read_file(out + "run.sh"), "#!/bin/sh\necho edited\n") << tool;
    }
}

INSTANTIATE_TEST_SUITE_P(FromOtherTools, UnixTool, ::testing::Values("bsdtar-unix.zip", "7z-unix.zip", "py-unix.zip"),
                         [](const auto& test_case) {
                             std::string n = test_case.param;
                             for (char& c : n)
                                 if (c == '-' || c == '.') c = '_';
                             return n;
                         });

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
