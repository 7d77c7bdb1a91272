// Archives end to end: adding, replacing, updating, deleting, growing, moving,
// dating, excluding; every archive written is checked by both extractors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

// These are even numbers of seconds, as zip entries keep DOS times in steps of two seconds. An odd
// value could come back from an archive a second off, and the tests that need a file and its entry
// to have equal times would no longer hold.
constexpr long k1990 = 631152000;  // 1990-01-01 00:00:00 UTC
constexpr long k2000 = 946684800;  // 2000-01-01 00:00:00 UTC
constexpr long k2010 = 1262304000; // 2010-01-01 00:00:00 UTC

// The order of the entries is kept, so a comparison with a literal vector checks their order in
// the archive as well as their presence.
std::vector<std::string> names_of(const ListedArchive& a) {
    std::vector<std::string> names;
    for (const auto& e : a.entries) names.push_back(e.name);
    return names;
}

class UpdateRun : public E2eTest {
protected:
    // The archive is read afresh on each call and the result is a snapshot. A listing taken before
    // a run still describes the old archive afterwards, which the tests use to compare offsets and
    // sizes.
    ListedArchive listing(const std::string& archive) { return list_archive(read_file(archive)); }
};

TEST_F(UpdateRun, AddsATreeDepthFirstInNameOrderWhateverTheCaseOnDisk) {
    std::string big = text_data(20000, 3);
    write_file("src/a.c", "int a;\n");
    write_file("src/Lower.c", "int lower;\n");
    write_file("src/sub/b.txt", big);
    write_file("src/.hidden", "h");
    RunResult r = run({"-r", "backup", "src"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The run was given a name without a suffix. The lower-case backup becomes backup.zip, whereas
    // X in the other tests becomes X.ZIP.
    auto a = listing("backup.zip");
    ASSERT_TRUE(a.ok);
    // Sorting goes by the stored upper-case names. In plain byte order of the disk names, Lower.c
    // would come before a.c, because L is 0x4C and a is 0x61; here A.C comes first.
    EXPECT_EQ(names_of(a), (std::vector<std::string>{"SRC/.HIDDEN", "SRC/A.C", "SRC/LOWER.C", "SRC/SUB/B.TXT"}));
    EXPECT_NE(r.out.find("adding SRC/SUB/B.TXT (imploded "), std::string::npos) << r.out;
    // Method 6 is implode. The index relies on the order checked just above: entry 3 is
    // SRC/SUB/B.TXT, the one file large enough here to gain clearly from it.
    EXPECT_EQ(a.entries[3].method, 6u);
    expect_archive_ok("backup.zip", {{"SRC/A.C", "int a;\n"}, {"SRC/LOWER.C", "int lower;\n"}, {"SRC/SUB/B.TXT", big}});
    expect_no_temp_files();
}

TEST_F(UpdateRun, ReplacesAnEntryAndCopiesTheOthersUnchanged) {
    write_file("A.TXT", text_data(3000, 1));
    write_file("B.TXT", text_data(3000, 2));
    ASSERT_EQ(run({"-q", "X", "A.TXT", "B.TXT"}).status, 0);
    // The raw bytes are kept, not just the listing, since the copied entry is compared byte for
    // byte further down.
    std::string before = read_file("X.ZIP");
    auto old = list_archive(before);
    std::string newer = text_data(5000, 9);
    write_file("A.TXT", newer);
    RunResult r = run({"X", "A.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The 17 characters are 9 for "updating ", 5 for the name, 2 for " (" and the first letter of
    // the method. That is enough to tell imploded from stored without fixing the percentage.
    EXPECT_EQ(r.out.substr(0, 17), "updating A.TXT (i");
    auto now = listing("X.ZIP");
    // The replaced entry keeps its first place instead of moving to the end. This has to be an
    // ASSERT, because the next lines index entry 1.
    ASSERT_EQ(names_of(now), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // B.TXT's local header and data are byte-identical, only moved.
    std::size_t b_size = 30 + 5 + old.entries[1].compressed;
    // A local header has 30 fixed bytes, followed here by the 5 bytes of the name B.TXT and then
    // the compressed data. The offsets are taken from two listings because A.TXT grows from 3000
    // to 5000 bytes of text and shifts B.TXT.
    EXPECT_EQ(read_file("X.ZIP").substr(now.entries[1].offset, b_size), before.substr(old.entries[1].offset, b_size));
    expect_archive_ok("X.ZIP", {{"A.TXT", newer}, {"B.TXT", text_data(3000, 2)}});
}

TEST_F(UpdateRun, UpdateAndFreshenCompareFileTimesWithEntries) {
    write_file("OLD.TXT", "old");
    write_file("NEW.TXT", "new");
    // Both files get a fixed time before they are archived, so that file and entry are equally
    // old. For -u, equal counts as up to date.
    set_mtime("OLD.TXT", k2000);
    set_mtime("NEW.TXT", k2000);
    ASSERT_EQ(run({"-q", "X", "OLD.TXT", "NEW.TXT"}).status, 0);
    std::string before = read_file("X.ZIP");

    // No file names are given, so the entries of the archive itself are what is looked up on disk.
    RunResult same = run({"-uv", "X"});
    EXPECT_EQ(same.status, 0);
    EXPECT_NE(same.out.find("zip diagnostic: OLD.TXT up to date"), std::string::npos) << same.out;
    EXPECT_EQ(read_file("X.ZIP"), before) << "nothing to do writes nothing";

    write_file("NEW.TXT", "newer");
    // The time must be set after the write, which would otherwise leave the file with the current
    // time. 2010 is later than the entry's 2000, so freshen takes the file.
    set_mtime("NEW.TXT", k2010);
    write_file("EXTRA.TXT", "extra");
    RunResult f = run({"-f", "X", "NEW.TXT", "EXTRA.TXT"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "") << "a file on disk is found, then left out: freshen adds no new files";
    EXPECT_EQ(names_of(listing("X.ZIP")), (std::vector<std::string>{"OLD.TXT", "NEW.TXT"}));

    RunResult u = run({"-u", "X", "EXTRA.TXT"});
    EXPECT_EQ(u.status, 0) << u.err;
    // The new entry is appended after the old ones, and those keep their order: OLD.TXT stays
    // ahead of NEW.TXT although it sorts after it.
    EXPECT_EQ(names_of(listing("X.ZIP")), (std::vector<std::string>{"OLD.TXT", "NEW.TXT", "EXTRA.TXT"}));
    expect_archive_ok("X.ZIP", {{"OLD.TXT", "old"}, {"NEW.TXT", "newer"}, {"EXTRA.TXT", "extra"}});
}

// A directory named without -r is taken by nothing: a hint says what would
// take it, and the status is what the rest of the run makes it.
TEST_F(UpdateRun, ADirectoryNamedWithoutRecursionGetsAHint) {
    write_file("d/f.txt", "f");
    write_file("a.txt", "a");
    // The directory is given as d but reported as D, in the upper-case form that entry names have.
    constexpr char kHint[] = "zip warning: directory left out, -r would take its files: D\n";
    RunResult r = run({"X", "d"});
    // The hint alone does not decide the status. Nothing else was named and no archive exists yet,
    // so the run ends with 12; in the next run a.txt gives it work and the same hint goes with
    // status 0.
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, std::string(kHint) + "zip error: Nothing to do! (X.ZIP)\n");
    r = run({"-q", "X", "d", "a.txt"});
    EXPECT_EQ(r.status, 0);
    // The hint comes out even under -q, and nothing else is written to the error output.
    EXPECT_EQ(r.err, kHint);
    EXPECT_EQ(names_of(listing("X.ZIP")), std::vector<std::string>{"A.TXT"});
    r = run({"-f", "X", "d"});
    // A freshen that finds nothing to take is a success, unlike the first run, which was asked to
    // add and had nothing.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kHint);
    // With -r, through a pattern, or after -x, there is nothing to tell.
    EXPECT_EQ(run({"-q", "-r", "X", "d"}).err, "");
    EXPECT_EQ(run({"-q", "X", "*.*"}).err, "");
    EXPECT_EQ(run({"-q", "-r", "X", "d", "a.txt", "-x", "d"}).err, "");
    // D/F.TXT came in through the run with -r alone. The later runs, by pattern and with -x,
    // neither repeat it nor remove it.
    EXPECT_EQ(names_of(listing("X.ZIP")), (std::vector<std::string>{"A.TXT", "D/F.TXT"}));
}

TEST_F(UpdateRun, DeletesEntriesAndReportsWhatItCannotDelete) {
    write_file("A.C", "a");
    write_file("B.C", "b");
    ASSERT_EQ(run({"-q", "X", "*.C"}).status, 0);
    // With -d the pattern is matched against entry names with regard to case, so *.c matches
    // neither A.C nor B.C. The warning repeats the pattern as it was typed.
    RunResult none = run({"-d", "X", "*.c"});
    EXPECT_EQ(none.status, 12);
    EXPECT_EQ(none.err, "zip warning: name not matched: *.c\nzip error: Nothing to do! (X.ZIP)\n");

    RunResult d = run({"-d", "X", "A.C"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, "deleting A.C\n");
    EXPECT_EQ(names_of(listing("X.ZIP")), std::vector<std::string>{"B.C"});
    expect_archive_ok("X.ZIP", {{"B.C", "b"}});

    RunResult all = run({"-d", "X", "*.*"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "zip warning: zip file empty\n");
    // Deleting the last entry leaves the archive file in place, holding just an end record: the
    // 4-byte signature and 18 zero bytes, so no entries, no directory and no comment.
    EXPECT_EQ(read_file("X.ZIP"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    expect_no_temp_files();
}

TEST_F(UpdateRun, GrowsInPlaceOnlyWhenNothingIsUpdated) {
    write_file("A.TXT", text_data(4000, 1));
    ASSERT_EQ(run({"-q", "X", "A.TXT"}).status, 0);
    // This listing is taken before growing because it supplies the old directory offset, which the
    // new entry must take over.
    auto old = listing("X.ZIP");
    write_file("B.TXT", text_data(4000, 2));
    RunResult r = run({"-g", "X", "B.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto grown = listing("X.ZIP");
    ASSERT_EQ(grown.entries.size(), 2u);
    EXPECT_EQ(grown.entries[0].offset, old.entries[0].offset);
    EXPECT_EQ(grown.entries[1].offset, old.cd_offset) << "the new entry starts where the old directory was";
    expect_archive_ok("X.ZIP", {{"A.TXT", text_data(4000, 1)}, {"B.TXT", text_data(4000, 2)}});

    // With an entry to update, -g is ignored and a temporary file is used.
    write_file("A.TXT", "changed");
    ASSERT_EQ(run({"-gq", "X", "A.TXT", "B.TXT"}).status, 0);
    expect_archive_ok("X.ZIP", {{"A.TXT", "changed"}, {"B.TXT", text_data(4000, 2)}});
    expect_no_temp_files();
}

TEST_F(UpdateRun, MoveDeletesFilesThenEmptiedDirectoriesInPasses) {
    write_file("DIR/SUB/F1", "one");
    write_file("DIR/F2", "two");
    write_file("KEEP/F3", "three");
    write_file("KEEP/OTHER", "stays");
    RunResult r = run({"-mv", "X", "DIR/SUB/F1", "DIR/F2", "KEEP/F3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("DIR"));
    EXPECT_FALSE(exists("KEEP/F3"));
    EXPECT_TRUE(exists("KEEP/OTHER"));
    std::string dirs;
    // The step of 19 is the length of "trashing directory ", so the search goes on behind the
    // match just handled. The name runs from there to the end of the line.
    for (std::size_t at = 0; (at = r.out.find("trashing directory ", at)) != std::string::npos; at += 19)
        dirs += r.out.substr(at + 19, r.out.find('\n', at) - at - 19) + ";";
    // The lines show attempts, not just successes. DIR is tried first but still holds SUB, DIR/SUB
    // is removed, and KEEP still holds OTHER. A second pass then finds DIR empty and removes it,
    // while KEEP is not tried again.
    EXPECT_EQ(dirs, "DIR;DIR/SUB;KEEP;DIR;");
    expect_archive_ok("X.ZIP", {{"DIR/SUB/F1", "one"}, {"DIR/F2", "two"}, {"KEEP/F3", "three"}});
}

TEST_F(UpdateRun, MoveWithUpdateDeletesFilesThatAreUpToDate) {
    write_file("A.TXT", "a");
    set_mtime("A.TXT", k2000);
    ASSERT_EQ(run({"-q", "X", "A.TXT"}).status, 0);
    RunResult r = run({"-mu", "X", "A.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The file was not archived again in this run, but the archive already holds it at the same
    // time, so -m may delete it. The content check below matters because the archive now has the
    // remaining copy.
    EXPECT_FALSE(exists("A.TXT"));
    expect_archive_ok("X.ZIP", {{"A.TXT", "a"}});
}

TEST_F(UpdateRun, OldestOptionDatesTheArchiveByItsNewestEntry) {
    write_file("A.TXT", "a");
    write_file("B.TXT", "b");
    set_mtime("A.TXT", k1990);
    set_mtime("B.TXT", k1990 + 3600);
    ASSERT_EQ(run({"-oq", "X", "A.TXT", "B.TXT"}).status, 0);
    // B.TXT is an hour newer than A.TXT, so its time is the one the archive must get.
    EXPECT_EQ(mtime("X.ZIP"), k1990 + 3600);
    expect_archive_ok("X.ZIP", {{"A.TXT", "a"}, {"B.TXT", "b"}});
    // Deleting every entry leaves no newest one: the archive keeps its date.
    ASSERT_EQ(run({"-odq", "X", "*.*"}).status, 0);
    // Writing the emptied archive would by itself give it the current time, so its earlier date
    // has to be carried across the rewrite.
    EXPECT_EQ(mtime("X.ZIP"), k1990 + 3600);
}

TEST_F(UpdateRun, CutoffDateLeavesOutOlderFilesAndCarriesOverOlderEntries) {
    write_file("OLD.TXT", "old");
    write_file("NEW.TXT", "new");
    set_mtime("OLD.TXT", k1990);
    set_mtime("NEW.TXT", k2010);
    // 010100 stands for 1 January 2000, which lies between the two file times. If the year 00 were
    // taken as 1900, OLD.TXT would pass the cutoff as well.
    RunResult r = run({"-q", "-t", "010100", "X", "OLD.TXT", "NEW.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_of(listing("X.ZIP")), std::vector<std::string>{"NEW.TXT"});
    expect_archive_ok("X.ZIP", {{"NEW.TXT", "new"}});
}

TEST_F(UpdateRun, ExcludesNamesAfterX) {
    write_file("D/A.C", "a");
    write_file("D/B.H", "b");
    write_file("D/C.C", "c");
    RunResult r = run({"-rq", "X", "D", "-x", "*.H"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_of(listing("X.ZIP")), (std::vector<std::string>{"D/A.C", "D/C.C"}));
    // An update of the whole archive, minus one name.
    write_file("D/A.C", "aa");
    write_file("D/C.C", "cc");
    // The entries were made moments ago, and DOS times have two-second steps, so a file rewritten
    // now could look just as old as its entry. Two hours ahead makes both files clearly newer, and
    // -x alone then accounts for the one left alone.
    set_mtime("D/A.C", static_cast<long>(time(nullptr)) + 7200);
    set_mtime("D/C.C", static_cast<long>(time(nullptr)) + 7200);
    RunResult u = run({"-uq", "X", "-x", "D/A.C"});
    EXPECT_EQ(u.status, 0) << u.err;
    // D/A.C is excluded from the update, not from the archive: its entry stays with the old
    // content "a" although the disk has "aa".
    expect_archive_ok("X.ZIP", {{"D/A.C", "a"}, {"D/C.C", "cc"}});
}

TEST_F(UpdateRun, JunkPathsAndShortDosNames) {
    write_file("SUB/LONGFILENAME.TEXT", "long");
    ASSERT_EQ(run({"-q", "-j", "J", "SUB/LONGFILENAME.TEXT"}).status, 0);
    EXPECT_EQ(names_of(listing("J.ZIP")), std::vector<std::string>{"LONGFILENAME.TEXT"});
    ASSERT_EQ(run({"-q", "-k", "K", "SUB/LONGFILENAME.TEXT"}).status, 0);
    // -k cuts the name to eight characters and the suffix to three but keeps the directory,
    // whereas -j above drops the directory and leaves the long name.
    EXPECT_EQ(names_of(listing("K.ZIP")), std::vector<std::string>{"SUB/LONGFILE.TEX"});
    expect_archive_ok("K.ZIP", {{"SUB/LONGFILE.TEX", "long"}});
}

TEST_F(UpdateRun, NamesFromStandardInput) {
    write_file("A.C", "a");
    write_file("B.C", "b");
    // Blanks, tabs and the carriage return around a name are dropped, so the second line yields
    // b.c, which finds B.C despite the case.
    RunResult r = run({"-q", "X", "-"}, "A.C\n  b.c\t\r\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_of(listing("X.ZIP")), (std::vector<std::string>{"A.C", "B.C"}));
    expect_archive_ok("X.ZIP", {{"A.C", "a"}, {"B.C", "b"}});
}

TEST_F(UpdateRun, RepeatedNamesAreAddedOnceAndClashesAreRefused) {
    write_file("FOO.C", "foo");
    // The name and the pattern both lead to the same file, which is no clash: it is added once.
    ASSERT_EQ(run({"-q", "X", "FOO.C", "*.C"}).status, 0);
    EXPECT_EQ(names_of(listing("X.ZIP")), std::vector<std::string>{"FOO.C"});
    expect_archive_ok("X.ZIP", {{"FOO.C", "foo"}});

    write_file("A/FOO.C", "a");
    write_file("B/FOO.C", "b");
    // With -j both paths shrink to FOO.C. These are two different files, so the run is refused
    // rather than one of them being chosen silently.
    RunResult r = run({"-j", "Y", "A/FOO.C", "B/FOO.C"});
    EXPECT_EQ(r.status, 16);
    EXPECT_EQ(r.err,
              "zip warning: name in zip file repeated: FOO.C\n"
              "zip warning:   first full name: A/FOO.C\n"
              "zip warning:  second full name: B/FOO.C\n"
              "zip error: Invalid command arguments (cannot repeat names in zip file)\n");
    EXPECT_FALSE(exists("Y.ZIP"));
}

TEST_F(UpdateRun, TheArchiveIsNeverAddedToItself) {
    write_file("A.C", "a");
    ASSERT_EQ(run({"-q", "X", "A.C"}).status, 0);
    // X.ZIP has to exist already from the run above, so that *.* matches it along with A.C.
    RunResult r = run({"-q", "X", "*.*"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_of(listing("X.ZIP")), std::vector<std::string>{"A.C"});
    expect_archive_ok("X.ZIP", {{"A.C", "a"}});
}

// However the tree that holds it is named, the archive (and a second name of
// the same file) is left out without a word.
TEST_F(UpdateRun, TheArchiveIsLeftOutOfItsTreeUnderEverySpelling) {
    // The last part of the test directory's path lets one case leave the directory with ".." and
    // come back into it by name.
    const std::string base = std::filesystem::path(dir_).filename().string();
    // Each case ends with the archive and then the tree that holds it. The trace message in the
    // loop relies on these last two places.
    const std::vector<std::vector<std::string>> cases = {
        {"-r", "./d/arc", "./d"},       {"-r", "d/arc", "./d"},
        {"-r", "d/arc", "../" + base + "/d"}, {"-r", "d/arc", dir_ + "/d"},
        {"-r", "d/arc", "link"},        {"-r", "./d/arc", "d"},
        {"d/arc", "D/*.*"},             {"-u", "-r", "d/arc", "link"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
        // Every case starts from a fresh tree, so entries stored under one spelling cannot affect
        // the next. Removing link takes away the symbolic link itself, not its target.
        std::filesystem::remove_all(path("d"));
        std::filesystem::remove(path("link"));
        write_file("d/F", "f");
        // The archive must exist inside the tree before the run under test, or there would be
        // nothing to leave out.
        ASSERT_EQ(run({"-q", "-r", "d/arc", "d"}).status, 0);
        // A hard link is the same file under another name, so comparing names is not enough to
        // recognise COPY.ZIP as the archive.
        ASSERT_EQ(::link(path("d/arc.zip").c_str(), path("d/COPY.ZIP").c_str()), 0);
        std::filesystem::create_directory_symlink("d", path("link"));
        std::vector<std::string> twice = {"-q"};
        twice.insert(twice.end(), args.begin(), args.end());
        RunResult r = run(twice);
        ASSERT_EQ(r.status, 0) << r.err;
        // Names are reported and stored in upper case, so searching for .ZIP covers both arc.zip
        // and COPY.ZIP. The full entry names are not compared, since they differ with the spelling
        // of the tree.
        EXPECT_EQ(r.err.find(".ZIP"), std::string::npos) << r.err;
        for (const std::string& name : names_of(listing("d/arc.zip")))
            EXPECT_EQ(name.find(".ZIP"), std::string::npos) << name;
        expect_archive_ok("d/arc.zip");
    }

    // An old entry of the archive's own name is carried over as it was,
    // never filled again from the archive.
    std::filesystem::remove_all(path("d"));
    write_file("d/F", "f");
    write_file("d/ARC.ZIP", "not yet an archive");
    ASSERT_EQ(run({"-q", "-r", "X", "d"}).status, 0);
    // The archive made as X.ZIP takes the place of the very file it stored, and so it now contains
    // an entry with its own name. The next run reaches it as d/arc, whatever the case on disk.
    std::filesystem::rename(path("X.ZIP"), path("d/ARC.ZIP"));
    RunResult r = run({"-q", "-r", "d/arc", "d"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_archive_ok("d/ARC.ZIP", {{"D/ARC.ZIP", "not yet an archive"}, {"D/F", "f"}});
}

TEST_F(UpdateRun, FileTooLargeForAnEntryIsSkippedWithStatus18) {
    write_file("SMALL.TXT", "small");
    int fd = ::open(path("HUGE.BIN").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 0x80000000 is 2147483648, one more than the largest signed 32-bit number.
    ASSERT_EQ(ftruncate(fd, 0x80000000LL), 0);  // sparse: 2 GiB of holes
    ::close(fd);
    RunResult r = run({"-q", "X", "SMALL.TXT", "HUGE.BIN"});
    EXPECT_EQ(r.status, 18);
    EXPECT_NE(r.err.find("HUGE.BIN"), std::string::npos) << r.err;
    // Skipping the file yields a warning that names it, not an error: the archive is still written
    // with the other file, and status 18 tells that something was left out.
    EXPECT_EQ(r.err.find("zip error"), std::string::npos) << r.err;
    EXPECT_EQ(names_of(listing("X.ZIP")), std::vector<std::string>{"SMALL.TXT"});
    expect_archive_ok("X.ZIP", {{"SMALL.TXT", "small"}});
}

TEST_F(UpdateRun, MethodsFollowTheSizeAndTheOptions) {
    std::string small = text_data(400, 5);
    std::string large = text_data(30000, 6);
    write_file("SMALL.TXT", small);
    write_file("LARGE.TXT", large);
    write_file("EMPTY", "");
    // DATA.ZIP has the same content as LARGE.TXT, so a difference in method between the two can
    // come from the suffix alone.
    write_file("DATA.ZIP", large);
    ASSERT_EQ(run({"-qn", "D", "SMALL.TXT", "LARGE.TXT", "EMPTY", "DATA.ZIP"}).status, 0);
    auto d = listing("D.ZIP");
    ASSERT_EQ(d.entries.size(), 4u);
    // For the small text it is enough that it was compressed; which method wins is left open.
    EXPECT_NE(d.entries[0].method, 0u);
    EXPECT_EQ(d.entries[1].method, 6u);
    EXPECT_EQ(d.entries[2].method, 0u);
    // The CRC-32 of no bytes is 0, and an empty file is stored, as there is nothing to compress.
    EXPECT_EQ(d.entries[2].crc, 0u);
    EXPECT_EQ(d.entries[3].method, 0u) << "-n stores the default suffixes";
    expect_archive_ok("D.ZIP", {{"SMALL.TXT", small}, {"LARGE.TXT", large}, {"EMPTY", ""}, {"DATA.ZIP", large}});

    ASSERT_EQ(run({"-qs", "S", "LARGE.TXT"}).status, 0);
    // -s selects method 1, shrink, for the same text that was imploded by default.
    EXPECT_EQ(listing("S.ZIP").entries[0].method, 1u);
    expect_archive_ok("S.ZIP", {{"LARGE.TXT", large}});

    RunOptions every;
    every.env["NOZIP"] = ".TXT;";
    ASSERT_EQ(run({"-qn", "N", "LARGE.TXT"}, every).status, 0);
    EXPECT_EQ(listing("N.ZIP").entries[0].method, 0u) << "an empty suffix matches every name";
}

TEST_F(UpdateRun, ReadOnlyFilesGetTheDosAttribute) {
    write_file("RO.TXT", "ro");
    ASSERT_EQ(chmod(path("RO.TXT").c_str(), 0444), 0);
    ASSERT_EQ(run({"-q", "X", "RO.TXT"}).status, 0);
    // Bit 0 is the DOS read-only attribute. Comparing the whole field also shows that no Unix mode
    // is put into its upper half.
    EXPECT_EQ(listing("X.ZIP").entries[0].external_attributes, 1u);
    expect_archive_ok("X.ZIP", {{"RO.TXT", "ro"}});
}

// One refused archive: its bytes, the exit status expected and a part of the error output, which
// may be a single phrase or several whole lines.
struct BrokenArchive {
    const char* label;
    std::string bytes;
    int status;
    std::string err_part;
};

// GoogleTest finds this function through the namespace of BrokenArchive, so the two must stay
// together. Without it, failing cases would be shown as a dump of the struct's bytes.
void PrintTo(const BrokenArchive& b, std::ostream* os) { *os << b.label; }

class BrokenOldArchive : public E2eTest, public ::testing::WithParamInterface<BrokenArchive> {};

TEST_P(BrokenOldArchive, IsRefusedAndLeftUntouched) {
    const BrokenArchive& c = GetParam();
    write_file("X.ZIP", c.bytes);
    // A valid file to add makes sure that the run has work to do, so that it is the old archive
    // that stops it.
    write_file("A.C", "a");
    RunResult r = run({"-q", "X", "A.C"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_EQ(read_file("X.ZIP"), c.bytes);
    expect_no_temp_files();
}

// Byte strings holding zeros need the explicit length, or they would end at the first zero. The
// last case is a complete 22-byte end record that claims one entry while its directory size and
// offset are zero, so the count cannot be right.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenOldArchive,
    ::testing::Values(
        BrokenArchive{"empty file", "", 3,
                      "zip warning: missing end signature--probably not a zip file (did you\n"
                      "zip warning: remember to use binary mode when you transferred it?)\n"
                      "zip error: Zip file structure invalid (X.ZIP)\n"},
        BrokenArchive{"text", "just some text", 3, "missing end signature"},
        BrokenArchive{"truncated local header", std::string("PK\x03\x04\x0a\x00", 6), 2,
                      "zip error: Unexpected end of zip file (X.ZIP)"},
        BrokenArchive{"bad end count", std::string("PK\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00", 12) + std::string(10, '\0'),
                      3, "count in end of central directory incorrect"}));

TEST_F(UpdateRun, EndRecordAloneIsAnEmptyArchiveAndGarbageAfterTheEndIsDropped) {
    std::string end_only = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    write_file("E.ZIP", end_only + "junk");
    write_file("A.C", "a");
    RunResult r = run({"-q", "E", "A.C"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("zip warning: garbage at end of zip file ignored"), std::string::npos);
    expect_archive_ok("E.ZIP", {{"A.C", "a"}});
    std::string bytes = read_file("E.ZIP");
    // The end record is 22 bytes long when there is no archive comment. Finding its signature
    // exactly that far from the end shows that the four bytes of junk are gone.
    EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
}


// Every write of a run that grows in place fails in turn: each failing run
// ends through the error exit and leaves the archive exactly as it was.
TEST_F(UpdateRun, GrowingInPlaceRestoresTheArchiveWhenAWriteFails) {
    write_file("A.TXT", text_data(3000, 1));
    // -z reads the comment from standard input up to the line with a single dot. It lies at the
    // very end of the archive, behind the directory that growing overwrites, so the comparison
    // below covers its restoration too.
    ASSERT_EQ(run({"-qz", "X", "A.TXT"}, "comment\n.\n").status, 0);
    std::string before = read_file("X.ZIP");
    write_file("B.TXT", text_data(70000, 2));
    write_file("C.TXT", "c");
    int failures = 0;
    // Run n has its nth write fail. Once n exceeds the number of writes the run succeeds and the
    // loop stops; the limit of 200 merely keeps a run that fails forever from looping without end.
    for (int n = 1; n < 200; ++n) {
        RunOptions faults;
        faults.env["TOLVA_FAULTS"] = "write:" + std::to_string(n);
        // The writes of one thread, which all go to the archive or its overflow files.
        faults.env["TOLVA_THREADS"] = "1";
        RunResult r = run({"-qg", "X", "B.TXT", "C.TXT"}, faults);
        if (r.status == 0) break;
        ++failures;
        EXPECT_NE(r.err.find("zip error: "), std::string::npos) << "write " << n << ": " << r.err;
        // This must be an ASSERT: the next round starts from the same archive, and its result
        // would mean nothing if this one had left it changed.
        ASSERT_EQ(read_file("X.ZIP"), before) << "write " << n << " left the archive changed";
        expect_no_temp_files();
    }
    // If the fault setting had no effect, the first run would succeed and the loop would end
    // without testing anything. This line catches that.
    EXPECT_GT(failures, 2);
    // The archive checked here comes from the run that ended the loop, so growing still works
    // after all the restored failures.
    expect_archive_ok("X.ZIP", {{"A.TXT", text_data(3000, 1)}, {"B.TXT", text_data(70000, 2)}, {"C.TXT", "c"}});
}


// A file that cannot be opened: a warning, the old entry carried over
// unchanged, the other files archived, and status 18 without an error line.
TEST_F(UpdateRun, UnreadableFileIsWarnedAboutAndItsEntryCarriedOver) {
    write_file("A.TXT", text_data(2000, 1));
    write_file("B.TXT", "b");
    ASSERT_EQ(run({"-qz", "X", "A.TXT"}, "c\n.\n").status, 0);
    std::string before = read_file("X.ZIP");
    auto old = list_archive(before);
    // The new content differs from the archived text, so the CRC and the content checked below
    // tell the carried-over entry from an updated one.
    write_file("A.TXT", "changed");
    RunOptions faults;
    faults.env["TOLVA_FAULTS"] = "open:1";
    // One thread opens the files in their order: with workers, B.TXT may be opened first.
    faults.env["TOLVA_THREADS"] = "1";
    RunResult r = run({"-m", "X", "A.TXT", "B.TXT"}, faults);
    EXPECT_EQ(r.status, 18);
    EXPECT_NE(r.err.find("zip warning: could not open for reading: A.TXT\n"
                         "zip warning: will just copy entry over: A.TXT\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("zip error"), std::string::npos);
    auto now = list_archive(read_file("X.ZIP"));
    ASSERT_EQ(now.entries.size(), 2u);
    EXPECT_EQ(now.entries[0].crc, old.entries[0].crc) << "the old entry is carried over";
    EXPECT_TRUE(exists("A.TXT")) << "-m keeps a file that was not archived";
    // B.TXT did reach the archive, so -m deletes it even though the run as a whole ends with 18.
    EXPECT_FALSE(exists("B.TXT"));
    expect_archive_ok("X.ZIP", {{"A.TXT", text_data(2000, 1)}, {"B.TXT", "b"}});
}

// A file stored by its suffix is copied as it is read: a read that fails
// midway ends the run before its result is shown, and the size shown is
// that of the bytes read.
TEST_F(UpdateRun, StoredFileShowsItsResultOnlyOnceRead) {
    write_file("BIG.BIN", random_data(300000, 4));
    RunOptions stored;
    // A lone semicolon separates two empty suffixes, and an empty suffix matches every name, so -n
    // stores BIG.BIN uncompressed.
    stored.env["NOZIP"] = ";";
    RunOptions failing = stored;
    // The second read is made to fail, so part of the file has already been copied when the error
    // comes.
    failing.env["TOLVA_FAULTS"] = "read:2";
    RunResult r = run({"-nv", "X.ZIP", "BIG.BIN"}, failing);
    EXPECT_EQ(r.status, 11) << r.err;
    EXPECT_EQ(r.out.find("stored"), std::string::npos) << r.out;
    EXPECT_FALSE(exists("X.ZIP"));
    r = run({"-nv", "X.ZIP", "BIG.BIN"}, stored);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("adding BIG.BIN (n=300000) (stored 0%)\n"), std::string::npos) << r.out;
    expect_archive_ok("X.ZIP", {{"BIG.BIN", random_data(300000, 4)}});
}

// An old archive's names become disk names for -u, -f and -m; one that
// leaves the tree (stored by another tool: this one stores no "..") is
// neither read nor deleted.
TEST_F(UpdateRun, OldEntryNamesThatLeaveTheTreeAreNotTakenFromDisk) {
    write_file("SUB/KEEP", "");
    write_file("SUB/ZZ/VICTIM.TXT", "precious");
    write_file("VICTIM.TXT", "precious");
    ASSERT_EQ(run({"-q", "X", "SUB/ZZ/VICTIM.TXT"}).status, 0);
    std::string bytes = read_file("X.ZIP");
    // Both strings are 7 bytes long, so name lengths and offsets in the archive stay valid. The
    // loop is needed because the name stands in the local header and again in the central
    // directory.
    for (std::size_t at = bytes.find("SUB/ZZ/"); at != std::string::npos; at = bytes.find("SUB/ZZ/", at))
        bytes.replace(at, 7, "SUB/../");
    write_file("X.ZIP", bytes);
    EXPECT_EQ(names_of(listing("X.ZIP")), std::vector<std::string>{"SUB/../VICTIM.TXT"});
    // SUB/../VICTIM.TXT leads to this file on disk. Being newer than the entry, it would be read
    // by -u and then deleted by -m if the name were followed.
    set_mtime("VICTIM.TXT", static_cast<long>(time(nullptr)) + 3600);
    RunResult r = run({"-mu", "X"});
    EXPECT_EQ(r.status, 18) << r.err;  // the entry could not be updated: not a success
    EXPECT_NE(r.err.find("zip warning: name in zip file leaves the directory tree, entry kept as it is: "
                         "SUB/../VICTIM.TXT\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file("VICTIM.TXT"), "precious");
    EXPECT_TRUE(exists("SUB/KEEP"));
    expect_archive_ok("X.ZIP", {{"SUB/../VICTIM.TXT", "precious"}});
}

}  // namespace
}  // namespace tolva::e2e
