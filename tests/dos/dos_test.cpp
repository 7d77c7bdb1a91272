// Proves the file layer on Linux: DOS times, file status, temporary names, archive replacement,
// case-insensitive names, directory scans and the cleanup after an interrupt.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/temp_file.h"
#include "support/files.h"
#include "support/temp_tree.h"

namespace tolva {
namespace {

using TempDir = support::TempTree;
using support::exists;
using support::read_file;
using support::write_file;

// ---- Packed dates and times ----------------------------------------------------

struct Clock {
    // The year is written in full and the month counts from 1, unlike std::tm, so a case reads
    // like a calendar date and goes to make_dos_time unchanged.
    int year, month, day, hour, minute, second;
};

struct RoundCase {
    // Printed when a case fails, since the packed values alone would not tell which rollover went
    // wrong.
    const char* what;
    Clock file_time;  // the local time of a file
    Clock stored;     // the time the archive stores
};

// Packs the fields as they stand, without rounding, so it can serve as the expected value beside
// stored_time. Expected clocks therefore carry even seconds.
DosDateTime pack(const Clock& c) { return make_dos_time(c.year, c.month, c.day, c.hour, c.minute, c.second); }

// Goes through std::tm because round_up_seconds works on one in place. The offsets of 1900 years
// and 1 month are taken off going in and put back coming out: 31 December 1991 23:59:59 enters as
// year 91, month 11, and after the carry year 92, month 0, day 1 is packed as 1 January 1992.
DosDateTime stored_time(const Clock& c) {
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    // The rounding has to come before the packing, which halves the seconds and drops an odd one:
    // 10:20:13 packed directly would read back as 10:20:12 instead of the expected 10:20:14.
    round_up_seconds(t);
    return make_dos_time(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

TEST(DosTime, PacksFieldsAndClampsYearsBefore1980) {
    // The date is the upper half: (1991 - 1980) << 9 | 5 << 5 | 17 = 0x16B1. The time is the lower
    // half: 13 << 11 | 45 << 5 | 30 / 2 = 0x6DAF.
    EXPECT_EQ(make_dos_time(1991, 5, 17, 13, 45, 30), 0x16B16DAFu);
    EXPECT_EQ(make_dos_time(1991, 5, 17, 13, 45, 31), 0x16B16DAFu);  // odd second truncated
    // Before 1980 all the fields are replaced, not just the year. The result is year 0, month 1,
    // day 1 at midnight, so the date half is 1 << 5 | 1 = 0x21 and the time half is 0. The same
    // value comes out for 7 July 1900 at 07:07:07.
    EXPECT_EQ(make_dos_time(1979, 12, 31, 23, 59, 58), 0x00210000u);
    EXPECT_EQ(make_dos_time(1980, 1, 1, 0, 0, 0), 0x00210000u);
    EXPECT_EQ(make_dos_time(1900, 7, 7, 7, 7, 7), 0x00210000u);
}

TEST(DosTime, OddSecondsRoundUpWithCarry) {
    // The February cases cover the three parts of the Gregorian rule: 1992 divides by 4, 2000
    // divides by 400, and 2100 divides by 100 but not by 400. The last two cases reach 1 January
    // 1980 by different ways, one by the clamp on an even second and one by the carry out of 1979.
    const RoundCase cases[] = {
        {"even second kept", {1995, 6, 1, 10, 20, 58}, {1995, 6, 1, 10, 20, 58}},
        {"odd second up", {1995, 6, 1, 10, 20, 13}, {1995, 6, 1, 10, 20, 14}},
        {"59 to next minute", {1995, 6, 1, 10, 20, 59}, {1995, 6, 1, 10, 21, 0}},
        {"end of hour", {1995, 6, 1, 10, 59, 59}, {1995, 6, 1, 11, 0, 0}},
        {"end of day", {1995, 6, 1, 23, 59, 59}, {1995, 6, 2, 0, 0, 0}},
        {"end of 30-day month", {1995, 6, 30, 23, 59, 59}, {1995, 7, 1, 0, 0, 0}},
        {"end of year", {1991, 12, 31, 23, 59, 59}, {1992, 1, 1, 0, 0, 0}},
        {"leap year 1992", {1992, 2, 28, 23, 59, 59}, {1992, 2, 29, 0, 0, 0}},
        {"leap year 2000", {2000, 2, 28, 23, 59, 59}, {2000, 2, 29, 0, 0, 0}},
        {"common year 1991", {1991, 2, 28, 23, 59, 59}, {1991, 3, 1, 0, 0, 0}},
        {"common year 2100", {2100, 2, 28, 23, 59, 59}, {2100, 3, 1, 0, 0, 0}},
        {"29 February ends", {1992, 2, 29, 23, 59, 59}, {1992, 3, 1, 0, 0, 0}},
        {"before 1980", {1979, 12, 31, 23, 59, 58}, {1980, 1, 1, 0, 0, 0}},
        {"into 1980", {1979, 12, 31, 23, 59, 59}, {1980, 1, 1, 0, 0, 0}},
    };
    for (const RoundCase& c : cases) EXPECT_EQ(stored_time(c.file_time), pack(c.stored)) << c.what;
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
    // Remembers the present TZ before changing it. The variable belongs to the whole process, so
    // objects of this class must be nested or follow one another, as the blocks in the test below
    // do.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // has changed the variable.
        if (had_) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A variable that was not set is unset again and not left empty, because an empty TZ is a
    // setting of its own and differs from none. The closing tzset makes the C library take up the
    // restored zone.
    ~ScopedTimeZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Keeps "TZ was not set" apart from "TZ was set to an empty string", which old_ alone could
    // not do.
    bool had_ = false;
    std::string old_;
};

TEST(DosTime, CalendarTimeIsTakenInTheLocalZone) {
    // This is 31 December 1991, 23:59:59 UTC, an odd second, so the conversion also has to round
    // up and carry through the day, month and year.
    const std::time_t last_second_of_1991_utc = 694223999;
    {
        ScopedTimeZone utc("UTC0");
        EXPECT_EQ(unix_to_dos_time(last_second_of_1991_utc), make_dos_time(1992, 1, 1, 0, 0, 0));
    }
    {
        // In a TZ string a positive number lies west of Greenwich, so EST5 is five hours behind
        // UTC. The local time is 18:59:59, which rounds up to 19:00:00 and stays in 1991.
        ScopedTimeZone est("EST5");
        EXPECT_EQ(unix_to_dos_time(last_second_of_1991_utc), make_dos_time(1991, 12, 31, 19, 0, 0));
    }
}

// ---- File status ---------------------------------------------------------------

TEST(FileStatus, RegularFileGivesTimeSizeAndReadOnlyState) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string name = dir / "f.txt";
    write_file(name, "hello");
    // The second is even, so the DOS time, which counts in steps of two seconds, can hold it
    // exactly and the value read back can be compared for equality.
    const DosDateTime when = make_dos_time(2001, 2, 3, 4, 5, 6);
    ASSERT_EQ(set_file_time(name.c_str(), when), 0);

    // Both places start at 77, a value that no check below expects, so a result that was not
    // stored would show.
    std::uint32_t attributes = 77;
    std::int32_t size = 77;
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    EXPECT_EQ(file_info(name.c_str(), &attributes, &size), when);
    EXPECT_EQ(attributes, 0100640u << 16);  // the host's mode above, the DOS attributes below
    EXPECT_EQ(size, 5);
    // Both places are optional: with null pointers the call still gives the time.
    EXPECT_EQ(file_info(name.c_str(), nullptr, nullptr), when);

    // Mode 0444 has no write bit for anybody, and this shows as bit 0, the DOS read-only
    // attribute, in the lower half. The upper half still carries the full host mode with its file
    // type.
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    EXPECT_NE(file_info(name.c_str(), &attributes, nullptr), 0u);
    EXPECT_EQ(attributes, (0100444u << 16) | 1u);
    EXPECT_EQ(file_kind(name.c_str()), FileKind::regular);
}

TEST(FileStatus, NonRegularOrMissingLeavesThePlacesUntouched) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const struct {
        std::string name;
        FileKind kind;
    } cases[] = {
        {dir / "sub", FileKind::directory},
        {dir / "fifo", FileKind::other},
        {"/dev/null", FileKind::other},
        {dir / "missing", FileKind::missing},
    };
    for (const auto& c : cases) {
        // The patterns are set afresh in each round, so a stray write in one case cannot be hidden
        // by the values of the case before.
        std::uint32_t attributes = 0xA5A5A5A5u;
        std::int32_t size = 0x5A5A5A5A;
        // A return of 0 is the sign that there is no regular file. It cannot be mistaken for a
        // time, since even the earliest one packs to 0x00210000.
        EXPECT_EQ(file_info(c.name.c_str(), &attributes, &size), 0u) << c.name;
        EXPECT_EQ(attributes, 0xA5A5A5A5u) << c.name;
        EXPECT_EQ(size, 0x5A5A5A5A) << c.name;
        EXPECT_EQ(file_kind(c.name.c_str()), c.kind) << c.name;
    }
}

TEST(FileStatus, SizeBeyond31BitsIsNegativeNotTruncated) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string name = dir / "big";
    write_file(name, "");
    // The file gets a length of 4 GiB + 16 without that much data being written. Cut to 32 bits
    // the size would be 16, which looks like a genuine small file, and for that reason the check
    // below asks for a negative number.
    if (::truncate(name.c_str(), 0x100000010LL) != 0) GTEST_SKIP() << "no sparse files here";
    std::int32_t size = 0;
    EXPECT_NE(file_info(name.c_str(), nullptr, &size), 0u);
    EXPECT_LT(size, 0);
}

TEST(FileStatus, ModeIsGivenBackAndAFailedReadIsNeverApplied) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string name = dir / "m";
    write_file(name, "x");
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    unsigned mode = file_mode(name.c_str());
    // The mode contains the file type as well as the permissions: 0x8000 under the mask 0xF000 is
    // a regular file. The mode of a regular file is thus never 0, which leaves 0 free to report a
    // failed read.
    EXPECT_EQ(mode & 0xF000u, 0x8000u);
    EXPECT_EQ(mode & 0777u, 0640u);
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
    EXPECT_EQ(set_file_mode(name.c_str(), mode), 0);
    EXPECT_EQ(file_mode(name.c_str()) & 07777u, 0640u);

    EXPECT_EQ(file_mode((dir / "missing").c_str()), 0u);
    // Passing on the 0 of a failed file_mode is refused. Applied as a mode it would take every
    // permission from the file, so the next check makes sure that 0640 is still there.
    EXPECT_EQ(set_file_mode(name.c_str(), 0), -1);
    EXPECT_EQ(file_mode(name.c_str()) & 07777u, 0640u);
    EXPECT_EQ(set_file_time((dir / "missing").c_str(), 0x00210000u), -1);
}

// ---- Temporary names -----------------------------------------------------------

// Creates a temporary file in `dir` and returns its name ("" on failure).
std::string claim(const std::optional<std::string>& dir, TempFile& file, char letter = 'Z') {
    // The file belongs to the caller's TempFile and not to the returned string: it lives until
    // that object removes it, gives it up or is destroyed.
    return file.create(dir, letter, TempNaming::named) == ZE_OK ? file.name() : "";
}

// Writes the whole of `bytes` through the file's descriptor.
bool fill(const TempFile& file, const std::string& bytes) {
    // pwrite at offset 0 does not move the descriptor's position, so a later reader of the same
    // descriptor does not start behind these bytes. A short write counts as failure.
    return ::pwrite(file.fd(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// Two directories lie on different file systems when their device numbers differ. The answer is
// also false when either directory could not be made, so callers then leave out the cases that
// need two devices.
bool other_file_system(const TempDir& a, const TempDir& b) {
    struct stat x{}, y{};
    return a.ok() && b.ok() && ::stat(a.path().c_str(), &x) == 0 && ::stat(b.path().c_str(), &y) == 0 &&
           x.st_dev != y.st_dev;
}

TEST(TempName, ClaimsTheFirstFreeNameInTheTemporaryDirectory) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The path already ends in a separator, and the names expected below show that no second one
    // is added.
    const std::optional<std::string> temp(dir.path() + "/");
    TempFile first, second, spill;
    EXPECT_EQ(claim(temp, first), dir.path() + "/_ZAA.AAA");
    EXPECT_TRUE(exists(first.name()));
    // The first file still holds _ZAA.AAA, so the search moves on to the next ending. The spill
    // file below starts at AAA again because its letter is part of the name, so the two series do
    // not collide.
    EXPECT_EQ(claim(temp, second), dir.path() + "/_ZAA.AAB");
    EXPECT_EQ(claim(temp, spill, 'S'), dir.path() + "/_SAA.AAA");
    EXPECT_EQ(first.remove(), 0);
    EXPECT_FALSE(exists(dir / "_ZAA.AAA"));
    // Removing a file frees its name and leaves the object ready for another create. The search
    // starts from the beginning and finds the freed name before _ZAA.AAC.
    EXPECT_EQ(claim(temp, first), dir.path() + "/_ZAA.AAA");
    {
        // The move hands the file over to an object whose life ends with this block, and its
        // destructor deletes the file.
        TempFile gone = std::move(second);
    }
    EXPECT_FALSE(exists(dir / "_ZAA.AAB")) << "the owner removes its file";
    spill.keep();
    EXPECT_TRUE(exists(dir / "_SAA.AAA")) << "a kept file stays";
}

TEST(TempName, AppendsTheSeparatorAndUsesTheCurrentDirectoryWithoutAPath) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir((dir / "work").c_str(), 0755), 0);
    // The current directory belongs to the whole process, so it is remembered here and restored at
    // the end for the tests that follow.
    char old_cwd[4096];
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    TempFile a, b, c;
    {
        // No path at all gives a bare name in the current directory. An empty path is a different
        // case: it names the root.
        const std::optional<std::string> none(std::nullopt);
        EXPECT_EQ(claim(none, a), "_ZAA.AAA");
    }
    {
        const std::optional<std::string> work(std::string("work/"));
        EXPECT_EQ(claim(work, b), "work/_ZAA.AAA");
    }
    {
        const std::optional<std::string> work(std::string("work"));
        // Without the slash the path names the same directory as before. File b still holds
        // _ZAA.AAA there, so c gets the next name.
        EXPECT_EQ(claim(work, c), "work/_ZAA.AAB");
    }
    EXPECT_TRUE(exists(dir / "_ZAA.AAA"));
    EXPECT_TRUE(exists(dir / "work/_ZAA.AAB"));
    // The names are relative, so the files are removed while the current directory is still the
    // one they were created in.
    for (TempFile* f : {&a, &b, &c}) EXPECT_EQ(f->remove(), 0);
    ASSERT_EQ(::chdir(old_cwd), 0);
}

TEST(TempName, DriveAndEmptyPathNameTheRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "creating in / needs root";
    for (const char* path : {"c:", ""}) {
        // Both spellings mean the root, but the given text stays at the front of the name: "c:"
        // gives c:/_Z... and the empty path gives /_Z...
        const std::optional<std::string> root((std::string(path)));
        TempFile file;
        std::string name = claim(root, file);
        std::string expected_prefix = std::string(path) + "/_Z";
        ASSERT_EQ(name.compare(0, expected_prefix.size(), expected_prefix), 0) << name;
        // Behind the prefix come six characters, as in AA.AAA. Their values are not checked, so a
        // file that already exists in the root does not upset the test.
        EXPECT_EQ(name.size(), expected_prefix.size() + 6);
        // Subtracting 2 keeps the "_Z" and cuts off what stands before it. For "c:/_Z", five
        // characters long, the cut is at 3, so c:/_ZAA.AAA is looked up on the host as /_ZAA.AAA.
        EXPECT_TRUE(exists("/" + name.substr(expected_prefix.size() - 2))) << name;
        EXPECT_EQ(file.remove(), 0);
    }
}

TEST(TempName, NeverTakesOrWritesThroughANameThatExists) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::optional<std::string> temp(dir.path());
    write_file(dir / "target", "keep me");
    // The first three names are taken in three ways: by a link to a file, by a file that differs
    // only in case, and by a link to nothing. The search has to pass them all and arrive at AAD.
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "_ZAA.AAA").c_str()), 0);
    write_file(dir / "_zaa.aab", "other case");  // the same DOS name
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "_ZAA.AAC").c_str()), 0);

    TempFile file;
    EXPECT_EQ(claim(temp, file), dir / "_ZAA.AAD");
    EXPECT_EQ(read_file(dir / "target"), "keep me");
    EXPECT_EQ(read_file(dir / "_zaa.aab"), "other case");
    // Opening the dangling link for creation without insisting on a new file would have made its
    // target, so the absence of that target shows that the link was not followed.
    EXPECT_FALSE(exists(dir / "nowhere"));
}

// A symbolic link renamed over the name after the file was created: writes,
// reads and the removal all stay with the file this run made.
TEST(TempName, NameSwappedForALinkIsNeitherFollowedNorRemoved) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::optional<std::string> temp(dir.path());
    write_file(dir / "victim", "another user's file");
    TempFile file;
    ASSERT_FALSE(claim(temp, file).empty());
    // The stream is attached before the name is swapped, so from here on the data goes through the
    // open file and no longer depends on the name.
    Stream* s = stream_over(file);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "planted").c_str()), 0);
    // rename replaces the directory entry in one step. The file behind it loses its name but lives
    // on as long as it is open.
    ASSERT_EQ(::rename((dir / "planted").c_str(), file.name().c_str()), 0);
    EXPECT_FALSE(file.still_named());

    EXPECT_EQ(stream_write("spilled bytes", 1, 13, s), 13u);
    EXPECT_EQ(stream_flush(s), 0);
    stream_rewind(s);
    char back[13] = {};
    EXPECT_EQ(stream_read(back, 1, sizeof back, s), 13u);
    EXPECT_EQ(std::string(back, sizeof back), "spilled bytes");
    EXPECT_EQ(stream_close(s), 0);
    // The removal checks that the name still leads to the file that was created. Here it leads to
    // the link, so nothing is deleted and the call reports failure.
    EXPECT_EQ(file.remove(), -1);
    EXPECT_EQ(read_file(dir / "victim"), "another user's file");
    struct stat st{};
    // lstat looks at the link itself, whereas stat would follow it and report on the victim.
    EXPECT_EQ(::lstat(file.name().c_str(), &st), 0) << "the planted link stays";
}

TEST(TempName, LastLetterVariesFastestWithCarry) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::optional<std::string> temp(dir.path());
    // Takes all 26 names from _ZAA.AAA to _ZAA.AAZ, so the last letter has to wrap to A and carry
    // into the one before it, which gives ABA.
    for (char c = 'A'; c <= 'Z'; ++c) write_file(dir / (std::string("_ZAA.AA") + c), "");
    TempFile file;
    EXPECT_EQ(claim(temp, file), dir / "_ZAA.ABA");
}

TEST(TempName, MissingDirectoryGivesNoName) {
    const std::optional<std::string> temp(std::string("/nonexistent_tolva_dir/"));
    TempFile file;
    EXPECT_EQ(file.create(temp, 'Z', TempNaming::named), ZE_TEMP_FILE);
    EXPECT_FALSE(file.is_open());
}

// ---- Copying and replacing -----------------------------------------------------

TEST(CopyBytes, CopiesTheCountOrUpToTheEnd) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string data(10000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    write_file(dir / "in", data);
    // The expected length is the smaller of the count and the 10000 bytes of input. Input that
    // ends early is no error for copy_bytes and still gives ZE_OK, whereas copy_range reports it.
    // The largest count therefore copies the whole input.
    const struct {
        std::uint32_t count;
        std::size_t copied;
    } cases[] = {{0, 0}, {1, 1}, {4096, 4096}, {5000, 5000}, {10000, 10000}, {20000, 10000}, {0xFFFFFFFFu, 10000}};
    for (const auto& c : cases) {
        Stream* in = stream_open((dir / "in").c_str(), "rb");
        Stream* out = stream_open((dir / "out").c_str(), "w+b");
        ASSERT_TRUE(in && out);
        EXPECT_EQ(copy_bytes(in, out, c.count), ZE_OK) << c.count;
        // The output is closed before it is read back by name, so that bytes still in the stream's
        // buffer have reached the file.
        EXPECT_EQ(stream_close(out), 0);
        EXPECT_EQ(stream_close(in), 0);
        EXPECT_EQ(read_file(dir / "out"), data.substr(0, c.copied)) << c.count;
    }
}

// A range lands at the output stream's position, behind what the stream still
// buffers, and the stream goes on behind it: through the stream's buffer
// (short ranges), in the kernel (the same file system) or through reads and
// writes (the output on another file system). An input that ends first stops
// the copy with what there was.
TEST(CopyRange, CopiesTheRangeAtTheStreamPositionOnOneOrTwoFileSystems) {
    TempDir dir, shm("/dev/shm");
    ASSERT_TRUE(dir.ok());
    std::string data(3 * 1024 * 1024 + 5, '\0');
    // The byte comes from bits 13 to 20 of the product, and these repeat only after 2 MiB of
    // input. A block copied from a wrong offset therefore differs from the expected data, which a
    // short repeating pattern could hide.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(dir / "in", data);
    // The last two ranges run past the end of the 3145733 bytes: one gets 10 of its 100 bytes, the
    // other 2097157 of its 4 MiB. Both must deliver that part and still report the early end.
    const struct {
        std::int64_t from;
        std::uint64_t count;
        ErrorCode expected;
    } cases[] = {
        {0, 0, ZE_OK},
        {7, 100, ZE_OK},
        {1000, 2 * 1024 * 1024 + 3, ZE_OK},
        {0, data.size(), ZE_OK},
        {static_cast<std::int64_t>(data.size()) - 10, 100, ZE_UNEXPECTED_EOF},
        {1 * 1024 * 1024, 4 * 1024 * 1024, ZE_UNEXPECTED_EOF},
    };
    std::vector<std::string> outs = {dir / "out"};
    if (other_file_system(dir, shm)) outs.push_back(shm / "out");
    for (const std::string& out_name : outs) {
        for (const auto& c : cases) {
            const std::string where = out_name + " from " + std::to_string(c.from) + " count " + std::to_string(c.count);
            Stream* in = stream_open((dir / "in").c_str(), "rb");
            Stream* out = stream_open(out_name.c_str(), "w+b");
            ASSERT_TRUE(in && out);
            ASSERT_EQ(stream_write("LEAD", 1, 4, out), 4u);
            // Starts at a value that no case expects, so the empty range has to store its 0
            // explicitly.
            std::uint64_t copied = 99;
            EXPECT_EQ(copy_range(in, c.from, out, c.count, &copied), c.expected) << where;
            // substr stops at the end of the data just as the copy must, so the expected text is
            // right for the ranges that run past the end too.
            const std::string want = data.substr(static_cast<std::size_t>(c.from), c.count);
            EXPECT_EQ(copied, want.size()) << where;
            EXPECT_EQ(stream_tell(out), static_cast<std::int64_t>(4 + want.size())) << where;
            // Writing on through the stream shows that its own idea of the position agrees with
            // the file after the copy. If they disagreed, TAIL would land inside the range or
            // behind a gap.
            ASSERT_EQ(stream_write("TAIL", 1, 4, out), 4u);
            EXPECT_EQ(stream_close(out), 0);
            EXPECT_EQ(stream_close(in), 0);
            // The comparison is made inside EXPECT_TRUE, so a failure prints the case and not
            // megabytes of data.
            EXPECT_TRUE(read_file(out_name) == "LEAD" + want + "TAIL") << where;
        }
    }
}

// The replace leaves exactly one file besides the archive's neighbours: the
// new archive, with no temporary file beside it or in the temporary
// directory, whether that is the archive's own, another one on the same file
// system, or one on another file system.
TEST(ReplaceArchive, RenamesOverTheArchiveOrIntoPlace) {
    TempDir dir, shm("/dev/shm");
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir((dir / "tmp").c_str(), 0700), 0);
    const bool two = other_file_system(dir, shm);
    // The trailing underscore keeps the enumerator from hiding the function other_file_system
    // inside this test.
    enum Where { same_directory, other_directory, other_file_system_ };
    const struct {
        const char* old_on_disk;  // null: no archive yet
        const char* dos_name;
        // An existing archive keeps its spelling on disk although the call names it in capitals. A
        // new one takes the name as it was given.
        const char* result_on_disk;
        Where temp;
    } cases[] = {{"foo.zip", "FOO.ZIP", "foo.zip", same_directory},  {nullptr, "NEW.ZIP", "NEW.ZIP", same_directory},
                 {"foo.zip", "FOO.ZIP", "foo.zip", other_directory}, {nullptr, "NEW.ZIP", "NEW.ZIP", other_directory},
                 {"foo.zip", "FOO.ZIP", "foo.zip", other_file_system_}, {nullptr, "NEW.ZIP", "NEW.ZIP", other_file_system_}};
    for (const auto& c : cases) {
        if (c.temp == other_file_system_ && !two) continue;
        const std::optional<std::string> temp(c.temp == same_directory ? dir.path() : c.temp == other_directory ? dir / "tmp" : shm.path());
        if (c.old_on_disk) write_file(dir / c.old_on_disk, "old archive");
        TempFile tmp;
        ASSERT_FALSE(claim(temp, tmp).empty());
        // The name is copied before the replace, so the check that it is gone does not rest on
        // what the object says afterwards.
        const std::string tmp_name = tmp.name();
        std::string big(300000, 'n');
        ASSERT_TRUE(fill(tmp, big));
        EXPECT_EQ(replace_archive((dir / c.dos_name).c_str(), tmp, false), ZE_OK) << c.dos_name << c.temp;
        EXPECT_EQ(read_file(dir / c.result_on_disk), big) << c.dos_name;
        EXPECT_FALSE(exists(tmp_name));
        std::vector<std::string> entries;
        ASSERT_TRUE(list_directory(dir.path().c_str(), entries));
        // The four entries are ".", "..", the archive and the directory tmp. A forgotten temporary
        // file or a second archive in another spelling would make five.
        EXPECT_EQ(entries.size(), 4u) << "exactly one archive file besides tmp, " << c.temp;
        ASSERT_TRUE(list_directory((dir / "tmp").c_str(), entries));
        EXPECT_EQ(entries.size(), 2u) << "nothing left in the temporary directory, " << c.temp;
        // Each round starts without an archive, and both the count of four and the cases with no
        // old archive depend on it.
        ASSERT_EQ(::unlink((dir / c.result_on_disk).c_str()), 0);
    }
    if (!two) GTEST_SKIP() << "no second file system: only the same-device cases ran";
}

// A file planted at the temporary name never takes the archive's place.
TEST(ReplaceArchive, AFileNoLongerAtTheTemporaryNameIsRefused) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::optional<std::string> temp(dir.path());
    write_file(dir / "a.zip", "old");
    TempFile tmp;
    ASSERT_FALSE(claim(temp, tmp).empty());
    ASSERT_TRUE(fill(tmp, "new"));
    write_file(dir / "planted", "planted archive");
    ASSERT_EQ(::rename((dir / "planted").c_str(), tmp.name().c_str()), 0);
    EXPECT_EQ(replace_archive((dir / "a.zip").c_str(), tmp, false), ZE_TEMP_FILE);
    EXPECT_EQ(read_file(dir / "a.zip"), "old");
    EXPECT_EQ(read_file(tmp.name()), "planted archive");
    // An object that never created a file is refused with the same code, before it can harm the
    // archive.
    TempFile closed;
    EXPECT_EQ(replace_archive((dir / "a.zip").c_str(), closed, false), ZE_TEMP_FILE);
}

// ---- The run's lock on the archive -------------------------------------------

TEST(ArchiveLock, ASecondLockerIsRefusedUntilTheFirstLetsGo) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    using Status = ArchiveLock::Status;
    const std::string name = dir / "A.ZIP";
    {
        // Both lockers are in one process, so the lock has to hold between two objects and not
        // just between two processes. Classic POSIX record locks, which belong to the process,
        // would let the second one in.
        ArchiveLock first, second;
        EXPECT_EQ(first.lock_existing(name.c_str()), Status::missing);
        EXPECT_EQ(first.create_missing(name.c_str(), "EMPTY"), Status::locked);
        EXPECT_EQ(read_file(name), "EMPTY") << "a new archive is created with the contents given";
        EXPECT_EQ(second.lock_existing(name.c_str()), Status::in_use);
        EXPECT_EQ(second.create_missing(name.c_str()), Status::in_use);
        first.abandon();
        EXPECT_FALSE(exists(name)) << "the empty archive goes when the run fails";
    }
    // The archive on disk is now in small letters while the lock is asked for as A.ZIP, so the
    // lookup ignores case here too.
    write_file(dir / "a.zip", "old");
    {
        ArchiveLock first, second;
        EXPECT_EQ(first.lock_existing(name.c_str()), Status::locked);
        EXPECT_EQ(second.lock_existing(name.c_str()), Status::in_use);
        first.abandon();
        EXPECT_EQ(read_file(dir / "a.zip"), "old") << "an existing archive is never removed";
    }
    ArchiveLock later;
    EXPECT_EQ(later.lock_existing(name.c_str()), Status::locked);
}

// The lock moves to the new archive before it takes the name, so a run that
// comes after the replace is still refused.
TEST(ArchiveLock, TheNewArchiveIsLockedBeforeItTakesTheName) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::optional<std::string> temp(dir.path());
    const std::string name = dir / "A.ZIP";
    for (bool old_archive : {true, false}) {
        if (old_archive) write_file(dir / "A.ZIP", "old");
        ArchiveLock lock;
        // The two rounds take the lock in the two possible ways. In the second one the run created
        // the archive itself, which is the case where abandon would normally delete it.
        ASSERT_EQ(old_archive ? lock.lock_existing(name.c_str()) : lock.create_missing(name.c_str()),
                  ArchiveLock::Status::locked);
        TempFile tmp;
        ASSERT_FALSE(claim(temp, tmp).empty());
        ASSERT_TRUE(fill(tmp, "new"));
        ASSERT_EQ(replace_archive(name.c_str(), tmp, false, &lock), ZE_OK);
        ArchiveLock other;
        EXPECT_EQ(other.lock_existing(name.c_str()), ArchiveLock::Status::in_use);
        // After the replace the name holds a finished archive, so abandon only gives up the lock,
        // even in the round where the run had created the first file.
        lock.abandon();
        EXPECT_EQ(read_file(name), "new") << "the replaced archive is not the run's to remove";
        ASSERT_EQ(::unlink(name.c_str()), 0);
    }
}

TEST(ArchiveLock, SymbolicLinksAreReportedDanglingOrNot) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "target.zip", "old");
    ASSERT_EQ(::symlink("target.zip", (dir / "LINK.ZIP").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.zip", (dir / "DANGLE.ZIP").c_str()), 0);
    for (const char* name : {"LINK.ZIP", "DANGLE.ZIP"}) {
        ArchiveLock lock;
        EXPECT_EQ(lock.lock_existing((dir / name).c_str()), ArchiveLock::Status::symbolic_link) << name;
        // Creating must refuse a link as well, including one that leads nowhere: creating through
        // DANGLE.ZIP would make nowhere.zip.
        EXPECT_EQ(lock.create_missing((dir / name).c_str()), ArchiveLock::Status::symbolic_link) << name;
    }
    EXPECT_FALSE(exists(dir / "nowhere.zip"));
    EXPECT_EQ(read_file(dir / "target.zip"), "old");
}

// ---- Names -------------------------------------------------------------------

TEST(Names, DriveAndBackslashesAreTranslated) {
    EXPECT_EQ(host_path("C:\\tmp"), "/tmp");
    EXPECT_EQ(host_path("c:/tmp/"), "/tmp/");
    // A drive without a path is the current directory here, while a temporary path of "c:" names
    // the root.
    EXPECT_EQ(host_path("c:"), ".");
    EXPECT_EQ(host_path("d:no_such_tolva\\x"), "no_such_tolva/x");
    // Parts that match nothing on disk keep the caller's spelling.
    EXPECT_EQ(host_path("/no_such_tolva/Y.Z"), "/no_such_tolva/Y.Z");
}

TEST(Names, ResolveCaseInsensitivelyFirstInByteOrder) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    write_file(dir / "src/a.c", "int a;");
    // Capitals come before small letters in byte order, so these three sort as AB.c, Ab.C, aB.c.
    // That makes AB.c the answer for "ab.c", which matches none of them exactly.
    for (const char* spelling : {"aB.c", "Ab.C", "AB.c"}) write_file(dir / spelling, spelling);

    Stream* s = stream_open((dir / "SRC/A.C").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    char buf[16] = {};
    EXPECT_EQ(stream_read(buf, 1, sizeof buf, s), 6u);
    EXPECT_EQ(stream_close(s), 0);
    EXPECT_EQ(host_path((dir.path() + "\\Src\\A.c").c_str()), dir / "src/a.c");
    EXPECT_EQ(file_kind((dir / "SRC").c_str()), FileKind::directory);

    EXPECT_EQ(host_path((dir / "ab.c").c_str()), dir / "AB.c");
    EXPECT_EQ(host_path((dir / "aB.c").c_str()), dir / "aB.c");  // an exact name wins
    // Each part is resolved by itself: the directory is found as src, while the file that does not
    // exist yet keeps the spelling it will be created with.
    EXPECT_EQ(host_path((dir / "SRC/NEW.C").c_str()), dir / "src/NEW.C");
}

TEST(Names, TheCacheFollowsTheLayersOwnChanges) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "seen", "");
    EXPECT_EQ(host_path((dir / "SEEN").c_str()), dir / "seen");  // the directory is now cached

    Stream* s = stream_open((dir / "new.txt").c_str(), "w+b");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_close(s), 0);
    // The file was made after the directory had been cached, so the layer has to bring the cache
    // up to date when it creates a file. With a stale list the name would come back as NEW.TXT.
    EXPECT_EQ(host_path((dir / "NEW.TXT").c_str()), dir / "new.txt");
    EXPECT_EQ(file_kind((dir / "NEW.TXT").c_str()), FileKind::regular);

    EXPECT_EQ(delete_file((dir / "NEW.TXT").c_str()), 0);
    EXPECT_FALSE(exists(dir / "new.txt"));
    // With the file gone there is nothing left to match, so the name comes back as it was typed.
    EXPECT_EQ(host_path((dir / "NEW.TXT").c_str()), dir / "NEW.TXT");
    EXPECT_EQ(delete_file((dir / "NEW.TXT").c_str()), -1);

    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    EXPECT_EQ(remove_directory((dir / "SUB").c_str()), 0);
    EXPECT_EQ(file_kind((dir / "SUB").c_str()), FileKind::missing);
}

TEST(Names, ChangesByOthersAreSeenAfterTheDirectoryChanged) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // This lookup fills the cache with a listing that does not contain the file. The file is then
    // written without the layer's knowledge.
    EXPECT_EQ(host_path((dir / "LATE").c_str()), dir / "LATE");
    write_file(dir / "late", "");
    // File times can be too coarse to tell two quick changes apart, so the directory's
    // modification time is moved five seconds ahead. The access time is left alone.
    struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), later, 0), 0);  // a distinct directory time
    EXPECT_EQ(host_path((dir / "LATE").c_str()), dir / "late");
}

// ---- Directory scans -----------------------------------------------------------

TEST(ListDirectory, AllEntriesUpperCasedInByteOrderWithoutDirectoryLinks) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const char* f : {"b", "A", "a", ".hidden", "Zed", "_x", "1st"}) write_file(dir / f, "");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub", (dir / "ldir").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink("b", (dir / "lfile").c_str()), 0);

    std::vector<std::string> entries;
    ASSERT_TRUE(list_directory(dir.path().c_str(), entries));
    // Sorting follows the capitals: digits come before letters, and "_" (0x5F) comes after "Z"
    // (0x5A). The files A and a both appear as A, the link to a file is listed, and the link to a
    // directory is not.
    const std::vector<std::string> expected = {".", "..", ".HIDDEN", "1ST", "A", "A", "B", "LFILE", "SUB", "ZED", "_X"};
    EXPECT_EQ(entries, expected);

    ASSERT_TRUE(list_directory((dir / "SUB").c_str(), entries));
    // The vector still held the eleven entries of the first scan, so exactly two here also shows
    // that a scan replaces the old contents.
    EXPECT_EQ(entries, (std::vector<std::string>{".", ".."}));
    EXPECT_FALSE(list_directory((dir / "missing").c_str(), entries));
}

// ---- Cleanup after interrupts and errors ---------------------------------------

// The handler removes the files the run made, and only those: a file planted
// at one of their names stays.
TEST(Cleanup, InterruptRemovesTemporaryFilesAndRestoresTheArchive) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::optional<std::string> temp(dir.path());
    // The first 9 bytes are the part that stays, and the rest is the tail to be restored. It ends
    // in zero bytes, so a restore that stopped at the first zero would be noticed.
    const std::string old_archive = std::string("LOCALDATA") + "CENTRALDIR+END" + std::string(3, '\0');
    write_file(dir / "a.zip", old_archive);
    TempFile ours, swapped;
    ASSERT_FALSE(claim(temp, ours).empty());
    ASSERT_FALSE(claim(temp, swapped, 'S').empty());
    write_file(dir / "planted", "someone else's");
    ASSERT_EQ(::rename((dir / "planted").c_str(), swapped.name().c_str()), 0);

    // The child inherits the list of files to remove and works on the same directory, so the
    // parent can examine the result after the child has ended.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string tail = old_archive.substr(9);
        if (!cleanup_set_rollback((dir / "A.ZIP").c_str(), 9, std::vector<unsigned char>(tail.begin(), tail.end())))
            ::_exit(1);
        // The new content is longer than the old 26 bytes, so the undo has to write the old tail
        // back at offset 9 and also cut the file to its former length.
        write_file(dir / "a.zip", "LOCALDATAnew entry overwriting the old central directory");
        // Leaving with _exit runs no destructors, so what disappears was removed by
        // cleanup_on_signal and not by the TempFile objects. Status 9 means that the handler ran,
        // 1 that the preparation failed and 2 that the signal did not end the child.
        std::signal(SIGINT, [](int) {
            cleanup_on_signal();
            ::_exit(9);
        });
        std::raise(SIGINT);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    EXPECT_FALSE(exists(ours.name()));
    EXPECT_EQ(read_file(swapped.name()), "someone else's");
    EXPECT_EQ(read_file(dir / "a.zip"), old_archive);
}

// An interrupt that arrives while the handling thread is busy with the
// cleanup table, and another thread (with interrupts blocked, as the
// compressing threads are) is creating and registering a temporary file: the
// handler must neither hang nor leave that file behind. Each try is a child
// process ended by SIGTERM after a moment of that work.
TEST(Cleanup, InterruptWhileAnotherThreadCreatesAFileNeitherHangsNorLeavesIt) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::optional<std::string> temp(dir.path());
    // Hangs and leftovers are added up over all tries and judged at the end, so one bad try
    // neither stops the loop nor leaves its child or files behind.
    int hung = 0, left = 0;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The child starts with SIGTERM blocked, so that a kill that comes
        // before its handler is in place (a loaded machine) waits for it.
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &term, &before);
        pid_t child = ::fork();
        // The parent gets its old mask back at once, whether the fork worked or not. The child
        // keeps SIGTERM blocked until it is ready for it.
        if (child != 0) pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGTERM, [](int) {
                cleanup_on_signal();
                ::_exit(9);
            });
            // A new thread inherits the signal mask, and SIGTERM is still blocked at this point.
            // The signal can therefore be delivered only to the main thread, which unblocks it
            // after the creator has started.
            std::thread creator([&temp] {
                for (;;) {
                    // The object dies at the end of each pass and removes its file, so creating,
                    // registering and removing alternate for as long as the child lives.
                    TempFile file;
                    (void)file.create(temp, 'P', TempNaming::named);
                }
            });
            pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
            // Long registered names that share all but their end keep the
            // table's lock held for a while each time a name is forgotten.
            std::string deep = dir.path();
            // Twelve parts of 251 characters make 3012 beyond the directory's own path, while each
            // part stays below the usual limit of 255 for a file name.
            for (int i = 0; i < 12; ++i) deep += "/" + std::string(250, 'd');
            for (int i = 0; i < 40; ++i) (void)cleanup_register((deep + std::to_string(i)).c_str());
            // This name was never registered, so forgetting it finds nothing, and the loop can
            // repeat the search without using up the 40 entries.
            const std::string other = deep + "X";
            for (;;) cleanup_forget(other.c_str());
        }
        ::usleep(20000);
        ::kill(child, SIGTERM);
        int status = 0;
        pid_t done = 0;
        // Asks every 10 ms for up to about three seconds. waitpid with WNOHANG returns 0 while the
        // child still runs, so a hang shows up as a count and does not block the test.
        for (int wait_ms = 0; wait_ms < 3000 && done == 0; wait_ms += 10) {
            done = ::waitpid(child, &status, WNOHANG);
            if (done == 0) ::usleep(10000);
        }
        if (done == 0) {
            ++hung;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        } else {
            // A status other than 9 means that the child ended in some way other than through its
            // handler.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
        }
        std::vector<std::string> entries;
        ASSERT_TRUE(list_directory(dir.path().c_str(), entries));
        for (const std::string& e : entries)
            if (e != "." && e != "..") {
                // The leftover is deleted after counting, so that it is not counted again in the
                // next try.
                ++left;
                ::unlink((dir / e).c_str());
            }
    }
    EXPECT_EQ(hung, 0) << "tries in which the interrupted child hung";
    EXPECT_EQ(left, 0) << "temporary files left behind";
}

TEST(Cleanup, RollbackFromNormalCodeAndForgottenNamesStay) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // With nothing prepared there is nothing to undo, and that counts as success.
    EXPECT_TRUE(cleanup_apply_rollback());  // nothing prepared
    write_file(dir / "a.zip", "HEADtail");
    ASSERT_TRUE(cleanup_set_rollback((dir / "a.zip").c_str(), 4, {'t', 'a', 'i', 'l'}));
    // Grows the file past its old 8 bytes, so the rollback has to shorten it as well as rewrite
    // the tail.
    write_file(dir / "a.zip", "HEADgrown and longer than before");
    EXPECT_TRUE(cleanup_apply_rollback());
    EXPECT_EQ(read_file(dir / "a.zip"), "HEADtail");

    write_file(dir / "kept", "k");
    write_file(dir / "gone", "g");
    ASSERT_TRUE(cleanup_register((dir / "KEPT").c_str()));
    ASSERT_TRUE(cleanup_register((dir / "gone").c_str()));
    // The name was registered as KEPT and is forgotten as kept, so both spellings have to lead to
    // the same entry.
    cleanup_forget((dir / "kept").c_str());
    // The tail prepared here is deliberately shorter than the real one: if the rollback survived
    // being cleared, the archive would end up as HEADt, which the last check would catch.
    ASSERT_TRUE(cleanup_set_rollback((dir / "a.zip").c_str(), 4, {'t'}));
    cleanup_clear_rollback();
    cleanup_on_signal();
    EXPECT_TRUE(exists(dir / "kept"));
    EXPECT_FALSE(exists(dir / "gone"));
    EXPECT_EQ(read_file(dir / "a.zip"), "HEADtail");
}

// The undo of growing in place writes only the archive it was prepared for:
// a link or another file renamed over the archive's name is left as it is.
TEST(Cleanup, RollbackNeverWritesAFileSwappedInAtTheArchivesName) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const bool link : {true, false}) {
        write_file(dir / "a.zip", "HEADtail");
        write_file(dir / "victim", "another user's file");
        ASSERT_TRUE(cleanup_set_rollback((dir / "a.zip").c_str(), 4, {'t', 'a', 'i', 'l'}));
        // The archive itself lives on as real.zip, so the name and the file the rollback was
        // prepared for now part ways.
        ASSERT_EQ(::rename((dir / "a.zip").c_str(), (dir / "real.zip").c_str()), 0);
        if (link) {
            ASSERT_EQ(::symlink("victim", (dir / "a.zip").c_str()), 0);
        } else {
            ASSERT_EQ(::rename((dir / "victim").c_str(), (dir / "a.zip").c_str()), 0);
        }
        EXPECT_FALSE(cleanup_apply_rollback()) << link;
        // The signal path makes the same check as the direct call. The rollback is still prepared
        // at this point, so this is a second attempt on the swapped file.
        cleanup_on_signal();
        // The victim is reached under its own name when a link was planted, and under the
        // archive's name when it was moved there itself.
        EXPECT_EQ(read_file(dir / (link ? "victim" : "a.zip")), "another user's file") << link;
        cleanup_clear_rollback();
        // One of the three names may be missing, as victim is after the second round, so the
        // results are not checked.
        for (const char* name : {"a.zip", "real.zip", "victim"}) ::unlink((dir / name).c_str());
    }
}

TEST(Streams, SeekTellTruncateAndUnbufferedInput) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string name = dir / "s.bin";
    Stream* s = stream_open(name.c_str(), "w+b");
    ASSERT_NE(s, nullptr);
    // The stream uses this memory until it is closed, so the array has to outlive stream_close
    // below.
    char buffer[4096];
    EXPECT_EQ(stream_setbuf(s, buffer, sizeof buffer), 0);
    EXPECT_EQ(stream_write("0123456789", 1, 10, s), 10u);
    EXPECT_EQ(stream_tell(s), 10);
    EXPECT_EQ(stream_seek(s, 4, SEEK_SET), 0);
    char c = 0;
    EXPECT_EQ(stream_read(&c, 1, 1, s), 1u);
    EXPECT_EQ(c, '4');
    stream_rewind(s);
    EXPECT_EQ(stream_tell(s), 0);
    EXPECT_EQ(stream_error(s), 0);
    EXPECT_EQ(stream_flush(s), 0);
    EXPECT_EQ(stream_close(s), 0);
    // Cuts "0123456789" to its first six characters. The file is named in capitals here and found
    // as s.bin.
    EXPECT_EQ(truncate_file((dir / "S.BIN").c_str(), 6), 0);

    int h = input_open((dir / "S.BIN").c_str());
    ASSERT_GE(h, 0);
    char data[16] = {};
    EXPECT_EQ(input_read(h, data, sizeof data), 6);
    // A return of 0 marks the end of the input, which keeps it apart from the -1 of a failure.
    EXPECT_EQ(input_read(h, data, sizeof data), 0);
    EXPECT_EQ(input_rewind(h), 0);
    EXPECT_EQ(input_read(h, data, 2), 2);
    EXPECT_EQ(std::string(data, 2), "01");
    input_close(h);
    EXPECT_EQ(input_open((dir / "missing").c_str()), -1);
    EXPECT_EQ(stream_open((dir / "missing").c_str(), "rb"), nullptr);
    // Linux lets a directory be opened for reading, so the layer has to refuse it itself. The same
    // goes for input_open below.
    EXPECT_EQ(stream_open(dir.path().c_str(), "rb"), nullptr);
    EXPECT_EQ(input_open(dir.path().c_str()), -1);
}

// An input is opened only as the regular file that was examined: a named
// pipe or another file that took the name in between is refused at once
// (errno 0: no call failed), and the pipe's open does not wait for a writer.
TEST(Streams, InputsOpenOnlyTheRegularFileExamined) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string name = dir / "IN.TXT";
    write_file(name, "examined\n");
    // Filled in by file_info and handed to input_open, which compares it with the file it has
    // actually opened.
    FileIdentity examined;
    ASSERT_NE(file_info(name.c_str(), nullptr, nullptr, &examined), 0u);
    int h = input_open(name.c_str(), examined);
    ASSERT_GE(h, 0);
    char data[16] = {};
    EXPECT_EQ(input_read(h, data, sizeof data), 9);  // blocking reads again
    EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
    input_close(h);

    struct Swap {
        const char* label;
        // A plain function pointer is enough because the lambdas capture nothing. A failed ASSERT
        // inside one returns from that lambda only, and the rename after it then fails in the test
        // itself.
        void (*make)(const std::string& name);
    };
    const Swap swaps[] = {
        {"named pipe", [](const std::string& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }},
        {"another file", [](const std::string& n) { write_file(n, "swapped in\n"); }},
    };
    // Held open, the examined file keeps its inode number from being reused.
    const int original = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(original, 0);
    const std::string beside = dir / "NEW";
    for (const Swap& swap : swaps) {
        // The replacement is made under another name and renamed over the input, so the name is
        // never without a file.
        swap.make(beside);
        ASSERT_EQ(::rename(beside.c_str(), name.c_str()), 0);
        // errno is set to a value that must not survive, so the 0 expected afterwards shows that
        // input_open reset it.
        errno = EIO;
        EXPECT_EQ(input_open(name.c_str(), examined), -1) << swap.label;
        EXPECT_EQ(errno, 0) << swap.label;
    }
    ::close(original);
    // Without an examination only the kind is checked: a pipe is still refused.
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    errno = EIO;
    // Nobody writes to this pipe, so an ordinary blocking open for reading would wait here
    // forever.
    EXPECT_EQ(input_open(name.c_str()), -1);
    EXPECT_EQ(errno, 0);
}

}  // namespace
}  // namespace tolva
