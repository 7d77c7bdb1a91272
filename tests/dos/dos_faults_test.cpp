// Proves the fault seam: the planned call of each operation fails once and is reported as a failure.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/temp_file.h"
#include "dos/faults.h"
#include "dos/threads.h"
#include "support/files.h"
#include "support/temp_tree.h"

namespace tolva {
namespace {

using TempDir = support::TempTree;
using support::exists;
using support::read_file;
using support::write_file;

// The seam is read once, on first use: enable it before any test runs.
const bool faults_on = [] { return ::setenv("TOLVA_FAULTS", "", 1) == 0; }();

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(faults_on);
        ASSERT_TRUE(dir.ok());
        temp_dir = dir.path();
    }
    void TearDown() override { dos_fault_plan(""); }
    TempDir dir;
    std::optional<std::string> temp_dir;  // where the tests' temporary files go
};

TEST_F(Faults, OnlyThePlannedWriteFailsAndTheStreamReportsIt) {
    Stream* s = stream_open((dir / "out").c_str(), "w+b");
    ASSERT_NE(s, nullptr);
    dos_fault_plan("write:2");
    EXPECT_EQ(stream_write("a", 1, 1, s), 1u);
    EXPECT_EQ(stream_error(s), 0);
    errno = 0;
    EXPECT_EQ(stream_write("b", 1, 1, s), 0u);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_NE(stream_error(s), 0);
    EXPECT_EQ(stream_write("c", 1, 1, s), 1u);
    stream_rewind(s);
    EXPECT_EQ(stream_error(s), 0);
    EXPECT_EQ(stream_close(s), 0);
    EXPECT_EQ(read_file(dir / "out"), "ac");
}

// A write at an offset meets the fault plan as a write at the position does:
// the planned one fails with ENOSPC and leaves the file as it was.
TEST_F(Faults, APlannedWriteAtAnOffsetFails) {
    write_file(dir / "at", "....");
    const int fd = ::open((dir / "at").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    dos_fault_plan("write:2");
    EXPECT_TRUE(output_write_at(fd, "a", 1, 0));
    errno = 0;
    EXPECT_FALSE(output_write_at(fd, "b", 1, 1));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(output_write_at(fd, "c", 1, 2));
    dos_fault_plan("");
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(read_file(dir / "at"), "a.c.");
}

// The planned start of a thread fails (EAGAIN) and the others go ahead;
// every thread starts with the interrupt signals blocked.
TEST_F(Faults, ThreadsStartWithInterruptsBlockedAndTheFailedStartIsReported) {
    dos_fault_plan("thread:2");
    std::thread threads[3];
    bool blocked[3] = {};
    for (int i = 0; i < 3; ++i) {
        errno = 0;
        threads[i] = start_thread([&blocked, i] {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            blocked[i] = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        });
        if (i == 1) {
            EXPECT_EQ(errno, EAGAIN);
        }
    }
    EXPECT_TRUE(threads[0].joinable());
    EXPECT_FALSE(threads[1].joinable());
    EXPECT_TRUE(threads[2].joinable());
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    EXPECT_TRUE(blocked[0]);
    EXPECT_TRUE(blocked[2]);
    // The starting thread's own mask is as it was.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

// The rewind before a second read of an input changes the file's middle
// byte first: what another process writing meanwhile would leave.
TEST_F(Faults, RewriteChangesTheInputBetweenTwoReads) {
    write_file(dir / "IN.BIN", "abcdefgh");
    int h = input_open((dir / "IN.BIN").c_str());
    ASSERT_GE(h, 0);
    char data[16] = {};
    ASSERT_EQ(input_read(h, data, sizeof data), 8);
    dos_fault_plan("rewrite:1");
    EXPECT_EQ(input_rewind(h), 0);
    ASSERT_EQ(input_read(h, data, sizeof data), 8);
    EXPECT_EQ(std::string(data, 8), "abcdEfgh");
    input_close(h);
}

TEST_F(Faults, CopyBytesMapsReadAndWriteFailures) {
    write_file(dir / "in", std::string(9000, 'x'));
    const struct {
        const char* plan;
        ErrorCode expected;
    } cases[] = {{"read:2", ZE_READ_FAILURE}, {"write:3", ZE_TEMP_FILE}, {"flush:1", ZE_OK}};
    for (const auto& c : cases) {
        Stream* in = stream_open((dir / "in").c_str(), "rb");
        Stream* out = stream_open((dir / "out").c_str(), "w+b");
        ASSERT_TRUE(in && out);
        dos_fault_plan(c.plan);
        EXPECT_EQ(copy_bytes(in, out, 0xFFFFFFFFu), c.expected) << c.plan;
        dos_fault_plan("");
        EXPECT_EQ(stream_close(out), 0);
        EXPECT_EQ(stream_close(in), 0);
    }
}

// A range copied in the kernel still meets the planned reads, writes and the
// flush of what the output buffered, and says how much arrived.
TEST_F(Faults, CopyRangeMapsReadWriteAndFlushFailures) {
    write_file(dir / "in", std::string(3 * 1024 * 1024, 'x'));
    const struct {
        const char* plan;
        std::uint64_t count;
        ErrorCode expected;
        std::uint64_t copied;
    } cases[] = {
        {"read:2", 3 * 1024 * 1024, ZE_READ_FAILURE, 1024 * 1024},
        {"write:1", 3 * 1024 * 1024, ZE_TEMP_FILE, 0},
        {"flush:1", 3 * 1024 * 1024, ZE_TEMP_FILE, 0},
        {"read:1", 100, ZE_READ_FAILURE, 0},
        {"write:1", 100, ZE_TEMP_FILE, 0},
    };
    for (const auto& c : cases) {
        Stream* in = stream_open((dir / "in").c_str(), "rb");
        Stream* out = stream_open((dir / "out").c_str(), "w+b");
        ASSERT_TRUE(in && out);
        dos_fault_plan(c.plan);
        std::uint64_t copied = 99;
        EXPECT_EQ(copy_range(in, 0, out, c.count, &copied), c.expected) << c.plan;
        EXPECT_EQ(copied, c.copied) << c.plan;
        dos_fault_plan("");
        (void)stream_close(out);
        EXPECT_EQ(stream_close(in), 0);
    }
}

TEST_F(Faults, FailedCreateCloseAndRenameAreReported) {
    TempFile tmp;
    dos_fault_plan("create:1");
    EXPECT_EQ(tmp.create(temp_dir, 'Z', TempNaming::named), ZE_TEMP_FILE);
    EXPECT_FALSE(exists(dir / "_ZAA.AAA"));
    dos_fault_plan("create:1");
    EXPECT_EQ(stream_open((dir / "x").c_str(), "w+b"), nullptr);

    Stream* s = stream_open((dir / "x").c_str(), "w+b");
    ASSERT_NE(s, nullptr);
    dos_fault_plan("close:1");
    EXPECT_NE(stream_close(s), 0);

    dos_fault_plan("");
    ASSERT_EQ(tmp.create(temp_dir, 'Z', TempNaming::named), ZE_OK);
    ASSERT_EQ(::write(tmp.fd(), "new", 3), 3);
    write_file(dir / "a.zip", "old");
    dos_fault_plan("rename:1");
    EXPECT_EQ(replace_archive((dir / "a.zip").c_str(), tmp, false), ZE_CREATE_FAILURE);
    EXPECT_EQ(read_file(dir / "a.zip"), "old");
    EXPECT_EQ(read_file(tmp.name()), "new");
}

// The new file is synced (and a failed sync refuses the rename) when it
// replaces an old archive or when the caller asks; a new archive is not.
TEST_F(Faults, ReplacingSyncsOnlyWhenAnArchiveIsReplacedOrDurabilityIsAsked) {
    const struct {
        bool old_archive;
        bool durable;
        ErrorCode expected;
    } cases[] = {{false, false, ZE_OK}, {false, true, ZE_WRITE_FAILURE}, {true, false, ZE_WRITE_FAILURE},
                 {true, true, ZE_WRITE_FAILURE}};
    for (const auto& c : cases) {
        TempFile tmp;
        ASSERT_EQ(tmp.create(temp_dir, 'Z', TempNaming::named), ZE_OK);
        const std::string tmp_name = tmp.name();
        ASSERT_EQ(::write(tmp.fd(), "new", 3), 3);
        if (c.old_archive) write_file(dir / "a.zip", "old");
        dos_fault_plan("sync:1");
        EXPECT_EQ(replace_archive((dir / "a.zip").c_str(), tmp, c.durable), c.expected)
            << c.old_archive << c.durable;
        dos_fault_plan("");
        if (c.expected == ZE_OK) {
            EXPECT_EQ(read_file(dir / "a.zip"), "new");
            EXPECT_FALSE(exists(tmp_name));
        } else {
            EXPECT_EQ(read_file(tmp_name), "new");
            EXPECT_EQ(exists(dir / "a.zip"), c.old_archive);
            if (c.old_archive) {
                EXPECT_EQ(read_file(dir / "a.zip"), "old");
            }
        }
        (void)delete_file((dir / "a.zip").c_str());
    }
}

// Across file systems the new archive is copied beside the old one and
// renamed over it: whichever step fails, the old archive is whole at its
// name, the complete temporary file is kept, and no copy is left beside.
TEST_F(Faults, CrossDeviceReplaceThatFailsLeavesTheOldArchiveWhole) {
    TempDir shm("/dev/shm");
    struct stat a{}, b{};
    if (!shm.ok() || ::stat(shm.path().c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    temp_dir = shm.path();
    const struct {
        const char* plan;
        ErrorCode expected;
    } cases[] = {{"create:1", ZE_CREATE_FAILURE}, {"read:2", ZE_READ_FAILURE}, {"write:2", ZE_WRITE_FAILURE},
                 {"sync:1", ZE_WRITE_FAILURE},    {"rename:1", ZE_CREATE_FAILURE}, {"sync:2", ZE_OK}};
    const std::string big(400000, 'n');
    for (const auto& c : cases) {
        write_file(dir / "a.zip", "old archive");
        TempFile tmp;
        ASSERT_EQ(tmp.create(temp_dir, 'Z', TempNaming::named), ZE_OK);
        const std::string tmp_name = tmp.name();
        ASSERT_EQ(::pwrite(tmp.fd(), big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
        dos_fault_plan(c.plan);
        EXPECT_EQ(replace_archive((dir / "a.zip").c_str(), tmp, false), c.expected) << c.plan;
        dos_fault_plan("");
        EXPECT_EQ(read_file(dir / "a.zip"), c.expected == ZE_OK ? big : "old archive") << c.plan;
        EXPECT_EQ(exists(tmp_name), c.expected != ZE_OK) << c.plan;
        EXPECT_FALSE(exists(dir / "_ZAA.AAA")) << c.plan << ": a copy left beside the archive";
    }
}


// What the interrupt of the fault plan does in the swap test: rename a link
// to the victim over the name the run is about to rename over the archive.
const char* g_swap_link = nullptr;
const char* g_swap_name = nullptr;
extern "C" void swap_name_for_link(int) { (void)::rename(g_swap_link, g_swap_name); }

// Someone renames a link to another user's file over the name the finished
// file has just before it is renamed over the archive: the link never takes
// the archive's place (the old archive stays at its name) and the victim is
// not written. With the temporary file beside the archive, and in
// another directory of the same file system (its second name beside the
// archive is the one swapped).
TEST_F(Faults, ANameSwappedJustBeforeTheReplaceNeverTakesTheArchivesPlace) {
    write_file(dir / "one", "1");
    write_file(dir / "two", "2");
    if (::renameat2(AT_FDCWD, (dir / "one").c_str(), AT_FDCWD, (dir / "two").c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "the file system cannot exchange two names";
    ASSERT_EQ(::mkdir((dir / "tmp").c_str(), 0700), 0);
    const std::string link = dir / "planted", swapped = dir / "_ZAA.AAA";
    g_swap_link = link.c_str();
    g_swap_name = swapped.c_str();
    struct sigaction swap{}, saved{};
    swap.sa_handler = swap_name_for_link;
    ASSERT_EQ(::sigaction(SIGTERM, &swap, &saved), 0);
    for (const bool apart : {false, true}) {
        temp_dir = apart ? dir / "tmp" : dir.path();
        write_file(dir / "victim", "another user's file");
        write_file(dir / "a.zip", "old archive");
        ASSERT_EQ(::symlink("victim", link.c_str()), 0);
        TempFile tmp;
        ASSERT_EQ(tmp.create(temp_dir, 'Z', TempNaming::named), ZE_OK);
        ASSERT_EQ(::write(tmp.fd(), "new", 3), 3);
        dos_fault_plan("rename:1=term");
        EXPECT_EQ(replace_archive((dir / "a.zip").c_str(), tmp, false), apart ? ZE_CREATE_FAILURE : ZE_TEMP_FILE)
            << apart;
        dos_fault_plan("");
        struct stat st{};
        ASSERT_EQ(::lstat((dir / "a.zip").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << apart << ": the planted link took the archive's place";
        EXPECT_EQ(read_file(dir / "a.zip"), "old archive") << apart;
        EXPECT_EQ(read_file(dir / "victim"), "another user's file") << apart;
        (void)tmp.remove();
        ::unlink(swapped.c_str());
        ::unlink(link.c_str());
    }
    ::sigaction(SIGTERM, &saved, nullptr);
}

// Which of the next twelve allocations of this thread fail under a plan.
std::string failing_allocations(const char* plan) {
    char failed[13] = "............";
    dos_fault_plan(plan);
    for (int i = 0; i < 12; ++i) {
        try {
            ::operator delete(::operator new(1));
        } catch (const std::bad_alloc&) {
            failed[i] = 'x';
        }
    }
    dos_fault_plan("");
    return failed;
}

TEST_F(Faults, AllocationPlansFailTheListedAllocationsAndEverySthAfter) {
    struct Case {
        const char* plan;
        const char* failed;
    };
    for (const Case& c : {Case{"alloc:3", "..x........."}, Case{"alloc:2+3", ".xx........."},
                          Case{"alloc:2+5+6", ".x..xx......"}, Case{"alloc:4/1", "...xxxxxxxxx"},
                          Case{"alloc:3/3", "..x..x..x..x"}, Case{"alloc:1+7/2", "x.....x.x.x."},
                          Case{"write:1,alloc:2", ".x.........."}, Case{"thread-alloc:1/1", "............"},
                          Case{"alloc:2+", "............"}, Case{"alloc:2/0", "............"},
                          Case{"alloc:0", "............"}})
        EXPECT_EQ(failing_allocations(c.plan), c.failed) << c.plan;
}

}  // namespace
}  // namespace tolva
