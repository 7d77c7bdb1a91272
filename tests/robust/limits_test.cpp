// The format's limits: 65,535 entries, files too large for an entry, and an
// archive that would pass 4 GiB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;
using e2e::get16;
using e2e::get32;
using e2e::list_archive;

constexpr char kTooMany[] = "zip error: Entry too big to split (archive would hold more than 65535 entries)\n";
constexpr char kTooBig[] = "zip error: Entry too big to split (archive would pass 4 GiB)\n";

void put16(std::string& b, unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& b, unsigned long v) {
    put16(b, static_cast<unsigned>(v & 0xFFFF));
    put16(b, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

class Limits : public RobustTest {
protected:
    // Writes count one-byte files D00/F0000 ... spread over directories of 4096.
    void make_small_files(int count) {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "D%02d/F%04d", i / 4096, i % 4096);
            if (i % 4096 == 0) fs::create_directories(path(name).substr(0, path(name).rfind('/')));
            int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0) << name;
            char byte = static_cast<char>('a' + i % 26);
            ASSERT_EQ(::write(fd, &byte, 1), 1);
            ::close(fd);
        }
    }

    // The bytes of a file at [at, at + n), without reading the rest.
    std::string read_range(const std::string& relative, std::uint64_t at, std::size_t n) const {
        std::string out(n, '\0');
        int fd = ::open(path(relative).c_str(), O_RDONLY);
        ssize_t got = fd >= 0 ? ::pread(fd, out.data(), n, static_cast<off_t>(at)) : -1;
        if (fd >= 0) ::close(fd);
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return out;
    }

    std::uint64_t size_of(const std::string& relative) const { return fs::file_size(path(relative)); }

    // A sparse old archive whose one stored entry is `data_size` bytes of
    // zeros (a hole), so it ends close to 4 GiB without using the disk.
    std::string make_huge_archive(std::uint32_t data_size) {
        const std::string name = "HUGE.DAT";
        std::string local;
        put32(local, 0x04034B50);
        put16(local, 10);
        put16(local, 0);
        put16(local, 0);
        put32(local, 0x00210000);
        put32(local, 0);  // the CRC is never checked by the reader
        put32(local, data_size);
        put32(local, data_size);
        put16(local, static_cast<unsigned>(name.size()));
        put16(local, 0);
        local += name;
        std::string central;
        put32(central, 0x02014B50);
        put16(central, 11);
        central += local.substr(4, 26);
        put16(central, 0);  // comment length
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, 0);  // offset of the local header
        central += name;
        const std::uint64_t cd_offset = local.size() + std::uint64_t{data_size};
        std::string end;
        put32(end, 0x06054B50);
        put16(end, 0);
        put16(end, 0);
        put16(end, 1);
        put16(end, 1);
        put32(end, central.size());
        put32(end, static_cast<unsigned long>(cd_offset));
        put16(end, 0);
        int fd = ::open(path("X.ZIP").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, local.data(), local.size(), 0), static_cast<ssize_t>(local.size()));
        std::string tail = central + end;
        EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(cd_offset)),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
        return tail;
    }
};

// 65,535 one-byte entries are written and read back by both extractors; one
// more, by a new file or grown in place, is refused and the archive kept.
TEST_F(Limits, SixtyFiveThousandFiveHundredThirtyFiveEntriesAndNoMore) {
    make_small_files(65535);
    if (HasFatalFailure()) return;
    std::vector<std::string> args = {"-qr", "X.ZIP"};
    for (int d = 0; d < 16; ++d) {
        char dir[8];
        std::snprintf(dir, sizeof dir, "D%02d", d);
        args.push_back(dir);
    }
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string archive = read_file("X.ZIP");
    auto listed = list_archive(archive);
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.entries.size(), 65535u);
    EXPECT_EQ(get16(archive, archive.size() - 22 + 10), 65535u);
    EXPECT_EQ(listed.entries.back().name, "D15/F4094");
    expect_archive_ok("X.ZIP", {{"D00/F0000", "a"}, {"D15/F4094", std::string(1, 'a' + 65534 % 26)}});

    // The files are all in the archive already: an update reads 65,535
    // entries, finds nothing newer and succeeds without writing.
    ASSERT_EQ(run({"-qu", "X.ZIP", "D00/F0000"}).status, 0);
    EXPECT_TRUE(read_file("X.ZIP") == archive);

    write_file("ONE.MORE", "x");
    for (const char* option : {"-q", "-qg"}) {
        RunResult more = run({option, "X.ZIP", "ONE.MORE"});
        EXPECT_EQ(more.status, 6) << option << ": " << more.err;
        EXPECT_EQ(more.err, kTooMany) << option;
        EXPECT_TRUE(read_file("X.ZIP") == archive) << option << ": the archive changed";
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << option;
    }
}

// Files whose size does not fit an entry are skipped with a warning, whatever
// their size's low 32 bits say; the others are archived and the status is 18.
TEST_F(Limits, SparseFilesOfFourGigabytesAndMoreAreSkipped) {
    const std::uint64_t sizes[] = {0x80000000ull, 0x100000000ull, 0x100000000ull + 10, 0x1FFFFFFFFull};
    write_file("SMALL.TXT", "small\n");
    std::vector<std::string> args = {"-q", "X.ZIP", "SMALL.TXT"};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string name = "HUGE" + std::to_string(i) + ".BIN";
        int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sizes[i])), 0);
        ::close(fd);
        args.push_back(name);
    }
    RunResult r = run(args);
    EXPECT_EQ(r.status, 18) << r.err;
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_NE(r.err.find("zip warning: file too large for an entry (2 GiB or more): HUGE" + std::to_string(i) +
                             ".BIN\n"),
                  std::string::npos)
            << r.err;
    EXPECT_EQ(r.err.find("zip error"), std::string::npos) << r.err;
    auto listed = list_archive(read_file("X.ZIP"));
    ASSERT_EQ(listed.entries.size(), 1u);
    expect_archive_ok("X.ZIP", {{"SMALL.TXT", "small\n"}});
}

// An archive grown in place that would pass 4 GiB is refused before anything
// is damaged: by the new entry itself, or only by the central directory after it.
TEST_F(Limits, GrowingPastFourGigabytesIsRefusedAndTheArchiveKept) {
    struct Case {
        const char* label;
        std::uint32_t data_size;
    };
    // The old entry ends 64 bytes below 4 GiB: the new 50-byte entry fits, its
    // central header (and the old one) do not. 20 bytes below: no entry fits.
    const Case cases[] = {{"entry", 0xFFFFFFFFu - 38 - 20}, {"central directory", 0xFFFFFFFFu - 38 - 64}};
    write_file("NEW.TXT", "new\n");  // 30 + 7 + 4 = 41 bytes as a stored entry
    for (const Case& c : cases) {
        const std::string tail = make_huge_archive(c.data_size);
        const std::uint64_t size = size_of("X.ZIP");
        const std::uint64_t cd_offset = size - tail.size();
        const std::string head = read_range("X.ZIP", 0, 4096);
        RunResult r = run({"-qg", "X.ZIP", "NEW.TXT"});
        EXPECT_EQ(r.status, 6) << c.label << ": " << r.err;
        EXPECT_EQ(r.err, kTooBig) << c.label;
        EXPECT_EQ(size_of("X.ZIP"), size) << c.label;
        EXPECT_TRUE(read_range("X.ZIP", cd_offset, tail.size()) == tail) << c.label << ": the end was not put back";
        EXPECT_TRUE(read_range("X.ZIP", 0, 4096) == head) << c.label;
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << c.label;
        EXPECT_EQ(get32(tail, tail.size() - 6), static_cast<unsigned long>(cd_offset));
    }
}

}  // namespace
}  // namespace tolva::robust
