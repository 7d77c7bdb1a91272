// An old archive larger than 4 GiB, whose 32-bit offsets wrapped around, is
// refused before anything is written: read as it stands, deleting from it
// would copy from wrong offsets and growing it would cut it short. The
// fixture is a sparse file, so it costs no disk space.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;

void put16(std::string& b, unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A stored entry's local header for a one-letter name.
std::string local_header(char name, std::uint32_t size) {
    std::string h;
    put32(h, 0x04034B50);
    put16(h, 10);  // version needed
    put16(h, 0);   // flags
    put16(h, 0);   // stored
    put32(h, 0x00210000);
    put32(h, 0);  // CRC: the reader does not look at the data
    put32(h, size);
    put32(h, size);
    put16(h, 1);
    put16(h, 0);
    h.push_back(name);
    return h;
}

std::string central_header(char name, std::uint32_t size, std::uint32_t offset) {
    std::string h;
    put32(h, 0x02014B50);
    put16(h, 11);  // made by
    put16(h, 10);
    put16(h, 0);
    put16(h, 0);
    put32(h, 0x00210000);
    put32(h, 0);
    put32(h, size);
    put32(h, size);
    put16(h, 1);
    put16(h, 0);  // extra
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    put32(h, 0);  // external attributes
    put32(h, offset);
    h.push_back(name);
    return h;
}

class LargeArchive : public RobustTest {
protected:
    // n bytes of a file from `at`: the fixture is too large to read whole.
    std::string read_file_part(const std::string& relative, std::uint64_t at, std::size_t n) const {
        std::string out(n, '\0');
        int fd = ::open(path(relative).c_str(), O_RDONLY);
        if (fd < 0) return "";
        ssize_t got = ::pread(fd, out.data(), n, static_cast<off_t>(at));
        ::close(fd);
        out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return out;
    }

    // BIG.ZIP: entry A of 0xFFFFFFF0 zero bytes, then entry B at the real
    // offset 0x10000000F, recorded as 0xF; every recorded offset agrees with
    // a position counted in 32 bits. False when the file system cannot hold it.
    bool make_wrapped_archive() {
        constexpr std::uint32_t kBigSize = 0xFFFFFFF0u;
        const std::string a = local_header('A', kBigSize);
        const std::string b = local_header('B', 2) + "hi";
        const std::uint64_t b_at = a.size() + std::uint64_t{kBigSize};
        const std::uint64_t cd_at = b_at + b.size();
        std::string tail = b + central_header('A', kBigSize, 0) + central_header('B', 2, std::uint32_t(b_at));
        const std::uint32_t cd_size = static_cast<std::uint32_t>(tail.size() - b.size());
        put32(tail, 0x06054B50);
        put16(tail, 0);
        put16(tail, 0);
        put16(tail, 2);
        put16(tail, 2);
        put32(tail, cd_size);
        put32(tail, static_cast<std::uint32_t>(cd_at));
        put16(tail, 0);

        int fd = ::open(path("BIG.ZIP").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        bool ok = ::pwrite(fd, a.data(), a.size(), 0) == static_cast<ssize_t>(a.size()) &&
                  ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(b_at)) == static_cast<ssize_t>(tail.size());
        ::close(fd);
        return ok;
    }
};

TEST_F(LargeArchive, AnArchiveWhoseOffsetsWrappedIsRefusedAndLeftAsItIs) {
    if (!make_wrapped_archive()) GTEST_SKIP() << "no sparse file of more than 4 GiB here";
    write_file("NEW.TXT", "new\n");
    const auto size = fs::file_size(path("BIG.ZIP"));
    const std::string head = read_file_part("BIG.ZIP", 0, 64);
    const std::string tail = read_file_part("BIG.ZIP", size - 200, 200);
    const std::vector<std::vector<std::string>> commands = {
        {"-d", "BIG.ZIP", "NOSUCH"},  // reading alone: refused rather than searched
        {"-d", "BIG.ZIP", "B"},       // would copy A from the wrong offsets
        {"-g", "BIG.ZIP", "NEW.TXT"}, // would grow at the wrapped directory offset
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[2]);
        RunResult r = run(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err,
                  "zip error: Zip file structure invalid (BIG.ZIP is larger than 4 GiB, beyond the reach of its "
                  "32-bit offsets)\n");
        EXPECT_EQ(fs::file_size(path("BIG.ZIP")), size);
        EXPECT_EQ(read_file_part("BIG.ZIP", 0, 64), head);
        EXPECT_EQ(read_file_part("BIG.ZIP", size - 200, 200), tail);
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tolva::robust
