// The archive and the files around it on a shared host: a temporary directory
// on another file system, temporary names swapped for links by someone else,
// two runs on one archive at once, and an archive name that is a symbolic
// link. Whatever happens, the archive at its name is the old one or the
// complete new one, and no file the run did not make is written or removed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "robust_harness.h"
#include "support/files.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;
using e2e::list_archive;
using e2e::random_data;
using e2e::RunOptions;
using e2e::text_data;

// A test directory with a second file system mounted at OTHER: a small tmpfs
// when the test runs as root, else /dev/shm when that is another device.
class SafeFiles : public RobustTest {
protected:
    void TearDown() override {
        if (mounted_) umount2(path("OTHER").c_str(), MNT_DETACH);
        RobustTest::TearDown();
    }

    // Mounts a tmpfs of `size` at `relative` (root only); false when it cannot.
    bool mount_small(const std::string& relative, const char* size) {
        fs::create_directories(path(relative));
        std::string options = std::string("size=") + size;
        if (geteuid() != 0 || mount("tmpfs", path(relative).c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted_ = true;
        return true;
    }

    // The path of a directory on another file system than the test directory, or "".
    std::string other_file_system() {
        if (mount_small("OTHER", "64m")) return "OTHER";
        fs::remove_all(path("OTHER"));
        struct stat here{}, shm{};
        if (::stat(dir_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) return "";
        shm_.emplace("/dev/shm");
        return shm_->ok() ? shm_->path() : "";
    }

    // Waits until the started run has printed `text` on standard output.
    bool wait_for_output(const Child& c, const std::string& text, int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (support::read_file(c.out_path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool mounted_ = false;
    std::optional<support::TempTree> shm_;
};

// ---- Temporary directory on another file system ------------------------------

// The archive's own file system fills up while the new archive is copied in
// from the temporary directory: the old archive stays whole at its name, and
// the complete new one is kept under its temporary name.
TEST_F(SafeFiles, FullDiskDuringTheCrossDeviceCopyKeepsTheOldArchive) {
    if (!mount_small("ARC", "256k")) GTEST_SKIP() << "needs root to mount a small file system";
    write_file("OLD.TXT", text_data(4000, 1));
    ASSERT_EQ(run({"-q", "ARC/X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("ARC/X.ZIP");
    write_file("BIG.BIN", random_data(300000, 2));

    RunResult r = run({"-q", "-b", ".", "ARC/X.ZIP", "BIG.BIN"});
    EXPECT_EQ(r.status, 14) << r.err;
    EXPECT_NE(r.err.find("zip error: Output file write failure (was replacing the original zip file)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("zip warning: new zip file left as: ./_ZAA.AAA"), std::string::npos) << r.err;
    ASSERT_TRUE(exists("ARC/X.ZIP"));
    EXPECT_TRUE(read_file("ARC/X.ZIP") == old) << "the old archive changed";
    expect_archive_ok("_ZAA.AAA", {{"OLD.TXT", text_data(4000, 1)}, {"BIG.BIN", random_data(300000, 2)}});
    EXPECT_EQ(list_dir("ARC"), std::vector<std::string>{"X.ZIP"}) << "a partial copy was left beside the archive";
}

// An interrupt at every write, sync, rename and creation of a run whose
// temporary directory is on another file system, the copy into place
// included: each run ends with status 9 (or 0, once past its last call),
// and the archive is the old one or the complete new one.
TEST_F(SafeFiles, InterruptAtEveryStepOfACrossDeviceReplace) {
    const std::string other = other_file_system();
    if (other.empty()) GTEST_SKIP() << "no second file system";
    write_file("OLD.TXT", text_data(3000, 1));
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    write_file("NEW.TXT", text_data(9000, 2));
    const std::vector<std::string> args = {"-q", "-b", other, "X.ZIP", "NEW.TXT"};
    ASSERT_EQ(run(args).status, 0);
    const std::string complete = read_file("X.ZIP");

    for (const char* op : {"create", "write", "sync", "rename"}) {
        int interrupted = 0;
        for (int n = 1; n <= 2000; ++n) {
            write_file("X.ZIP", old);
            const std::string where = std::string(op) + ":" + std::to_string(n) + "=term";
            RunOptions options;
            options.env["TOLVA_FAULTS"] = where;
            RunResult r = run(args, options);
            const std::string now = exists("X.ZIP") ? read_file("X.ZIP") : std::string();
            EXPECT_TRUE(now == old || now == complete) << where << ": the archive is neither old nor new, "
                                                       << now.size() << " bytes\n" << r.err;
            EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
            EXPECT_EQ(temp_files_below(fs::absolute(fs::path(dir_) / other).string()), std::vector<std::string>{})
                << where;
            if (r.status == 0) {
                EXPECT_TRUE(now == complete) << where;
                break;
            }
            ++interrupted;
            EXPECT_EQ(r.status, 9) << where << ": " << r.err;
            EXPECT_EQ(r.err, "zip error: Interrupted (aborting)\n") << where;
        }
        EXPECT_GT(interrupted, 0) << op << " was never reached";
    }
}

// ---- Temporary names swapped by someone else ----------------------------------

// Renames a symbolic link to `victim` over every new file in `dir` whose name
// begins with `prefix`, as soon as the file appears.
class NameSwapper {
public:
    NameSwapper(std::string dir, std::string victim, std::string prefix)
        : dir_(std::move(dir)), victim_(std::move(victim)), prefix_(std::move(prefix)) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && inotify_add_watch(fd_, dir_.c_str(), IN_CREATE) >= 0) thread_ = std::thread([this] { watch(); });
    }
    ~NameSwapper() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return thread_.joinable(); }
    int swapped() const { return swapped_; }

private:
    void watch() {
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            ssize_t n = read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                std::string name = e->len ? e->name : "";
                if (name.rfind(prefix_, 0) != 0) continue;
                std::string link = dir_ + "/.planted";
                (void)unlink(link.c_str());
                if (symlink(victim_.c_str(), link.c_str()) == 0 && rename(link.c_str(), (dir_ + "/" + name).c_str()) == 0)
                    ++swapped_;
            }
        }
    }

    std::string dir_, victim_, prefix_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> swapped_{0};
};

struct SwapCase {
    const char* label;
    const char* prefix;
    bool refused;  // the run must refuse to put the swapped file in the archive's place
    bool named;    // temporary files are named from their creation (no unnamed files)
};

class SwappedNames : public SafeFiles, public ::testing::WithParamInterface<SwapCase> {};

// Another user's file is never written through a swapped name; a swapped
// temporary archive is refused (status 10, the old archive kept), a swapped
// spill file does not matter, since the run keeps using its own file. Made
// without a name, a spill file has none to swap, and the new archive has
// one only at the commit.
TEST_P(SwappedNames, AnotherUsersFileIsNeverWritten) {
    const SwapCase& c = GetParam();
    write_file("VICTIM", "another user's file");
    write_file("OLD.TXT", text_data(3000, 1));
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    const std::map<std::string, std::string> files = {{"OLD.TXT", text_data(3000, 1)},
                                                      {"BIG.BIN", random_data(200000, 3)}};
    write_file("BIG.BIN", files.at("BIG.BIN"));
    int swapped_runs = 0, refused_runs = 0;
    for (int i = 0; i < 10; ++i) {
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string()[0] == '_') fs::remove(entry.path());
        write_file("X.ZIP", old);
        NameSwapper swapper(dir_, path("VICTIM"), c.prefix);
        ASSERT_TRUE(swapper.ok());
        e2e::RunOptions options;
        if (c.named) options.env["TOLVA_FAULTS"] = "no-tmpfile";
        RunResult r = run({"-q", "X.ZIP", "BIG.BIN"}, options);
        swapped_runs += swapper.swapped() > 0;
        const std::string where = std::string(c.label) + ", run " + std::to_string(i);
        EXPECT_TRUE(read_file("VICTIM") == "another user's file") << where << ": the victim was written";
        // A swap that comes only after the run renamed its file away plants
        // a new name and changes nothing for the run.
        if (c.refused && r.status == 10) {
            ++refused_runs;
            EXPECT_NE(r.err.find("zip warning: temporary file was replaced by another file, old zip file kept: "),
                      std::string::npos)
                << where << ": " << r.err;
            EXPECT_TRUE(read_file("X.ZIP") == old) << where;
        } else {
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            expect_archive_ok("X.ZIP", files);
        }
    }
    if (!c.named && !c.refused) {
        EXPECT_EQ(swapped_runs, 0) << "an unnamed spill file had a name";
        return;
    }
    EXPECT_GT(swapped_runs, 0) << "the swapper never caught a name";
    if (c.refused && c.named) {
        EXPECT_GT(refused_runs, 0) << "no swapped temporary archive was caught before the rename";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SwappedNames,
                         ::testing::Values(SwapCase{"temporary archive", "_Z", true, true},
                                           SwapCase{"implode spill file", "_I", false, true},
                                           SwapCase{"unnamed temporary archive", "_Z", true, false},
                                           SwapCase{"unnamed implode spill file", "_I", false, false}),
                         [](const auto& test_case) {
                             return std::string(test_case.param.prefix).substr(1) +
                                    (test_case.param.named ? "" : "Unnamed");
                         });

// ---- The archive's name after the rename -------------------------------------

// A symbolic link to another user's file, or a FIFO, put at the archive's
// name just after the new archive took it (the window widened by holding up
// the flush of its directory): the run gave the archive its permissions and
// its -o date through the descriptor before, so it neither changes that file
// nor waits on the FIFO.
TEST_F(SafeFiles, NothingIsDoneByTheArchiveNameAfterTheRename) {
    for (const char* planted : {"link", "fifo"}) {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        write_file("OLD.TXT", text_data(3000, 1));
        set_mtime("OLD.TXT", 946684800);
        ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
        ASSERT_EQ(::chmod(path("X.ZIP").c_str(), 0640), 0);
        write_file("VICTIM", "another user's file");
        ASSERT_EQ(::chmod(path("VICTIM").c_str(), 0600), 0);
        set_mtime("VICTIM", 1262304000);
        write_file("NEW.TXT", text_data(5000, 2));
        set_mtime("NEW.TXT", 978307200);
        struct stat before{};
        ASSERT_EQ(::stat(path("X.ZIP").c_str(), &before), 0);

        // The temporary file is flushed, renamed in, and its directory flushed: the second flush waits.
        Child c = start({"-qo", "X.ZIP", "NEW.TXT"}, {{"TOLVA_FAULTS", "sync:2=delay"}, {"TOLVA_THREADS", "1"}});
        struct stat now{};
        bool renamed = false;
        for (int i = 0; i < 5000 && !renamed; ++i) {
            renamed = ::stat(path("X.ZIP").c_str(), &now) == 0 && now.st_ino != before.st_ino;
            if (!renamed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(renamed) << planted;
        EXPECT_EQ(now.st_mode & 07777, 0640u) << planted << ": the mode is the old archive's before the rename";
        EXPECT_EQ(now.st_mtime, 978307200) << planted << ": the -o date is set before the rename";
        const std::string finished = read_file("X.ZIP");
        if (std::string(planted) == "link") {
            ASSERT_EQ(::symlink(path("VICTIM").c_str(), path("PLANTED").c_str()), 0);
        } else {
            ASSERT_EQ(::mkfifo(path("PLANTED").c_str(), 0644), 0);
        }
        ASSERT_EQ(::rename(path("PLANTED").c_str(), path("X.ZIP").c_str()), 0);
        RunResult r = wait(c, 10000);
        EXPECT_EQ(r.status, 0) << planted << ": " << r.err;
        struct stat victim{};
        ASSERT_EQ(::stat(path("VICTIM").c_str(), &victim), 0);
        EXPECT_EQ(victim.st_mode & 07777, 0600u) << planted;
        EXPECT_EQ(victim.st_mtime, 1262304000) << planted;
        EXPECT_EQ(read_file("VICTIM"), "another user's file") << planted;
        struct stat at_name{};
        ASSERT_EQ(::lstat(path("X.ZIP").c_str(), &at_name), 0);
        if (std::string(planted) == "fifo") {
            EXPECT_EQ(at_name.st_mode & 07777, 0644u) << "the FIFO's mode changed";
        }
        write_file("GOT.ZIP", finished);
        expect_archive_ok("GOT.ZIP", {{"OLD.TXT", text_data(3000, 1)}, {"NEW.TXT", text_data(5000, 2)}});
    }
}

// Another file put at the archive's name while the new archive is flushed,
// before it takes the name: that file stays where it was put, untouched, and
// the new archive is kept under its temporary name, named in a warning; the
// run fails with status 15.
TEST_F(SafeFiles, AFileThatTookTheArchiveNameBeforeTheRenameStaysThere) {
    for (const char* planted : {"link", "file"}) {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        write_file("OLD.TXT", text_data(3000, 1));
        ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
        write_file("VICTIM", "another user's file");
        write_file("NEW.TXT", text_data(5000, 2));
        // Stopped at the first flush, the new archive's, before it has any name.
        Child c = start({"-q", "X.ZIP", "NEW.TXT"}, {{"TOLVA_FAULTS", "sync:1=stop"}, {"TOLVA_THREADS", "1"}});
        ASSERT_TRUE(wait_until_stopped(c.pid)) << planted;
        if (std::string(planted) == "link") {
            ASSERT_EQ(::symlink(path("VICTIM").c_str(), path("PLANTED").c_str()), 0);
        } else {
            write_file("PLANTED", "planted");
        }
        ASSERT_EQ(::rename(path("PLANTED").c_str(), path("X.ZIP").c_str()), 0);
        ASSERT_EQ(::kill(c.pid, SIGCONT), 0);
        RunResult r = wait(c, 10000);
        EXPECT_EQ(r.status, 15) << planted << ": " << r.err;
        EXPECT_NE(r.err.find("zip warning: new zip file left as: _ZAA.AAA\n"), std::string::npos) << planted << r.err;
        EXPECT_EQ(read_file("VICTIM"), "another user's file") << planted;
        struct stat at_name{};
        ASSERT_EQ(::lstat(path("X.ZIP").c_str(), &at_name), 0);
        EXPECT_EQ(S_ISLNK(at_name.st_mode), std::string(planted) == "link") << planted;
        if (std::string(planted) == "file") {
            EXPECT_EQ(read_file("X.ZIP"), "planted");
        }
        expect_archive_ok("_ZAA.AAA", {{"OLD.TXT", text_data(3000, 1)}, {"NEW.TXT", text_data(5000, 2)}});
    }
}

// ---- Two runs on one archive ----------------------------------------------------

struct ConcurrentCase {
    const char* label;
    bool old_archive;
    std::vector<std::string> first;   // held at its comment prompt while the second runs
    std::vector<std::string> second;
};

class TwoRuns : public SafeFiles, public ::testing::WithParamInterface<ConcurrentCase> {};

// The second run fails at once with status 15, names the archive, and
// changes nothing; the first run's update is all there when it ends.
TEST_P(TwoRuns, TheSecondRunIsRefusedAndNothingIsLost) {
    const ConcurrentCase& c = GetParam();
    write_file("OLD.TXT", text_data(3000, 1));
    write_file("ONE.TXT", text_data(5000, 2));
    write_file("TWO.TXT", text_data(7000, 3));
    if (c.old_archive) {
        ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    }
    const std::optional<std::string> old = c.old_archive ? std::optional(read_file("X.ZIP")) : std::nullopt;

    Child first = start(c.first);
    ASSERT_TRUE(wait_for_output(first, "enter new zip file comment")) << c.label;
    // What the first run has at the name by now (growing in place, its new
    // entries are in the file already): the second run must not touch it.
    const std::string during = read_file("X.ZIP");
    if (!old) {
        EXPECT_EQ(during, "") << c.label << ": a new archive's name holds only its empty placeholder while the run works";
    }
    RunResult second = run(c.second);
    EXPECT_EQ(second.status, 15) << c.label << ": " << second.err;
    EXPECT_NE(second.err.find("zip error: Could not create output file (X.ZIP is in use by another run)"),
              std::string::npos)
        << second.err;
    EXPECT_TRUE(read_file("X.ZIP") == during) << c.label;
    send_stdin(first, "the first run's comment\n.\n");
    RunResult done = wait(first);
    EXPECT_EQ(done.status, 0) << c.label << ": " << done.err;
    std::map<std::string, std::string> expected = {{"ONE.TXT", text_data(5000, 2)}};
    if (old) expected["OLD.TXT"] = text_data(3000, 1);
    expect_archive_ok("X.ZIP", expected);
    EXPECT_EQ(list_archive(read_file("X.ZIP")).entries.size(), expected.size()) << c.label;
    EXPECT_EQ(list_archive(read_file("X.ZIP")).comment, "the first run's comment") << c.label;
    expect_no_temp_files();

    // Once the first run has ended, the second goes ahead.
    RunResult after = run(c.second);
    EXPECT_EQ(after.status, 0) << after.err;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, TwoRuns,
    ::testing::Values(ConcurrentCase{"new archive", false, {"-z", "X.ZIP", "ONE.TXT"}, {"-q", "X.ZIP", "TWO.TXT"}},
                      ConcurrentCase{"update", true, {"-z", "X.ZIP", "ONE.TXT"}, {"-q", "X.ZIP", "TWO.TXT"}},
                      ConcurrentCase{"grow in place", true, {"-gz", "X.ZIP", "ONE.TXT"}, {"-qg", "X.ZIP", "TWO.TXT"}},
                      ConcurrentCase{"delete", true, {"-z", "X.ZIP", "ONE.TXT"}, {"-qd", "X.ZIP", "OLD.TXT"}}),
    [](const auto& test_case) {
        std::string name = test_case.param.label;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// A run that read the archive's name as missing, and a second run that makes
// the archive before the first one writes: the first is refused (status 15)
// instead of writing its new archive over the second one's. The first run is
// held while it opens its list of names, a FIFO, after reading the archive.
TEST_F(SafeFiles, AnArchiveAnotherRunMadeSinceTheNameWasReadIsNotOverwritten) {
    write_file("ONE.TXT", text_data(5000, 2));
    write_file("TWO.TXT", text_data(7000, 3));
    ASSERT_EQ(::mkfifo(path("LIST").c_str(), 0600), 0);
    Child first = start({"-q", "X.ZIP", "--names-from=LIST"});
    int list = -1;
    for (int waited_ms = 0; list < 0 && waited_ms < 10000; waited_ms += 2) {
        list = ::open(path("LIST").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (list < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(list, 0) << "the first run never opened its list";
    RunResult second = run({"-q", "X.ZIP", "TWO.TXT"});
    EXPECT_EQ(second.status, 0) << second.err;
    const std::string made = read_file("X.ZIP");
    ASSERT_EQ(::write(list, "ONE.TXT\n", 8), 8);
    ::close(list);
    RunResult done = wait(first);
    EXPECT_EQ(done.status, 15) << done.err;
    EXPECT_NE(done.err.find("zip error: Could not create output file (X.ZIP is in use by another run)"),
              std::string::npos)
        << done.err;
    EXPECT_TRUE(read_file("X.ZIP") == made) << "the second run's archive was overwritten";
    expect_archive_ok("X.ZIP", {{"TWO.TXT", text_data(7000, 3)}});
    expect_no_temp_files();
}

// A run killed outright (no clean-up possible) leaves at most the empty
// placeholder that stood for the new archive: no extractor takes it for an
// archive, and the next run takes it as no archive yet. An empty file the
// user made is still no archive to update.
TEST_F(SafeFiles, KilledRunOnANewArchiveLeavesNothingTakenForAnArchive) {
    write_file("ONE.TXT", text_data(5000, 2));
    ASSERT_EQ(run({"-q", "FRESH.ZIP", "ONE.TXT"}).status, 0);
    const std::string fresh = read_file("FRESH.ZIP");
    Child first = start({"-z", "X.ZIP", "ONE.TXT"});
    ASSERT_TRUE(wait_for_output(first, "enter new zip file comment"));
    kill(first.pid, SIGKILL);
    wait(first);
    ASSERT_TRUE(exists("X.ZIP"));
    EXPECT_EQ(read_file("X.ZIP"), "");
    EXPECT_NE(run_command({"unzip", "-tq", "X.ZIP"}).status, 0) << "an extractor took the placeholder for an archive";
    RunResult next = run({"-q", "X.ZIP", "ONE.TXT"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(read_file("X.ZIP") == fresh) << "the next run wrote another archive than a fresh one";

    write_file("MINE.ZIP", "");
    EXPECT_EQ(run({"-q", "MINE.ZIP", "ONE.TXT"}).status, 3);
    EXPECT_EQ(read_file("MINE.ZIP"), "");
}

// The archive with no entries that holds a new archive's name during the run
// is not an old archive: replacing it is not synced (a failing sync would
// refuse the run), just as a new archive was never synced unless -m deletes
// its sources; replacing a real old archive is.
TEST_F(SafeFiles, OnlyARealOldArchiveMakesTheReplaceDurable) {
    write_file("ONE.TXT", text_data(5000, 2));
    const RunOptions failing_sync{"", {{"TOLVA_FAULTS", "sync:1"}}};
    RunResult fresh = run({"-q", "X.ZIP", "ONE.TXT"}, failing_sync);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_TRUE(list_archive(read_file("X.ZIP")).ok);
    const std::string old = read_file("X.ZIP");
    write_file("TWO.TXT", text_data(7000, 3));
    RunResult update = run({"-q", "X.ZIP", "TWO.TXT"}, failing_sync);
    EXPECT_EQ(update.status, 14) << update.err;
    EXPECT_TRUE(read_file("X.ZIP") == old);
}

// ---- The archive name is a symbolic link ----------------------------------------

// One rule for every kind of run: an archive name that is a symbolic link,
// dangling or not, is refused with status 16 before anything is read or
// written; the link and its target stay as they were, nothing is created.
TEST_F(SafeFiles, ArchiveNameThatIsASymbolicLinkIsRefused) {
    write_file("OLD.TXT", text_data(3000, 1));
    ASSERT_EQ(run({"-q", "REAL.ZIP", "OLD.TXT"}).status, 0);
    const std::string real = read_file("REAL.ZIP");
    write_file("NEW.TXT", text_data(4000, 2));
    ASSERT_EQ(::symlink("REAL.ZIP", path("X.ZIP").c_str()), 0);
    ASSERT_EQ(::symlink("NOWHERE.ZIP", path("D.ZIP").c_str()), 0);
    const std::vector<std::vector<std::string>> runs = {
        {"-q", "X.ZIP", "NEW.TXT"}, {"-qg", "X.ZIP", "NEW.TXT"}, {"-qd", "X.ZIP", "OLD.TXT"},
        {"-q", "D.ZIP", "NEW.TXT"}, {"-qg", "D.ZIP", "NEW.TXT"}};
    const std::vector<std::string> before = list_dir();
    for (const auto& args : runs) {
        RunResult r = run(args);
        const std::string where = args[0] + " " + args[1];
        EXPECT_EQ(r.status, 16) << where << ": " << r.err;
        EXPECT_EQ(r.err, "zip error: Invalid command arguments (zip file is a symbolic link: " + args[1] + ")\n")
            << where;
        EXPECT_TRUE(fs::is_symlink(path(args[1]))) << where;
        EXPECT_TRUE(read_file("REAL.ZIP") == real) << where;
        EXPECT_EQ(list_dir(), before) << where << ": a file was created or removed";
    }
}

// A FIFO or a socket at the archive's name is refused (status 16) without
// being opened: opening a FIFO to read it would wait for a writer forever.
TEST_F(SafeFiles, ArchiveNameThatIsNoRegularFileIsRefused) {
    write_file("NEW.TXT", text_data(4000, 2));
    ASSERT_EQ(::mkfifo(path("F.ZIP").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = path("S.ZIP");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::vector<std::string> before = list_dir();
    for (const char* name : {"F.ZIP", "S.ZIP"}) {
        for (const char* options : {"-q", "-qg", "-qd"}) {
            Child c = start({options, name, "NEW.TXT"});
            RunResult r = wait(c, 5000);
            const std::string where = std::string(options) + " " + name;
            EXPECT_EQ(r.status, 16) << where << ": " << r.err;
            EXPECT_EQ(r.err, std::string("zip error: Invalid command arguments (zip file is not a regular file: ") +
                                 name + ")\n")
                << where;
            EXPECT_EQ(list_dir(), before) << where << ": a file was created or removed";
        }
    }
    ::close(sock);
}

// An archive that is there but cannot be opened (to lock it, or the
// descriptor it is read through) ends the run with status 11 and the cause,
// and is never taken for a new one: the run would replace every entry it
// holds with the files named.
TEST_F(SafeFiles, AnArchiveThatCannotBeOpenedIsNeverTakenForANewOne) {
    std::vector<std::string> args = {"-q", "X.ZIP"};
    for (int i = 0; i < 37; ++i) {
        const std::string name = "OLD" + std::to_string(i) + ".TXT";
        write_file(name, text_data(200, static_cast<unsigned>(i)));
        args.push_back(name);
    }
    ASSERT_EQ(run(args).status, 0);
    const std::string old = read_file("X.ZIP");
    write_file("NEW.TXT", text_data(4000, 2));
    const struct {
        const char* error;
        const char* report;
    } errors[] = {{"EIO", "Input/output error"},
                  {"ENFILE", "Too many open files in system"},
                  {"EMFILE", "Too many open files"},
                  {"EACCES", "Permission denied"},
                  {"ENOMEM", "Cannot allocate memory"}};
    for (const auto& e : errors) {
        for (const char* call : {"archive:1", "archive:2"}) {
            for (const char* options : {"-q", "-qg"}) {
                const std::string plan = std::string(call) + "=" + e.error;
                RunResult r = run({options, "X.ZIP", "NEW.TXT"}, RunOptions{"", {{"TOLVA_FAULTS", plan}}});
                const std::string where = std::string(options) + " " + plan;
                EXPECT_EQ(r.status, 11) << where << ": " << r.err;
                EXPECT_EQ(r.err, std::string("zip error: ") + e.report +
                                     "\nzip error: Input file read failure (X.ZIP)\n")
                    << where;
                EXPECT_TRUE(read_file("X.ZIP") == old) << where << ": the archive changed";
                expect_no_temp_files();
            }
        }
    }
}

// A run held while it opens its list of names (a FIFO) after locking the
// archive, while someone renames a link to another user's file, or a file of
// their own, over the archive's name: the run neither copies from nor writes
// (grows, cuts back) either (status 15), and the locked archive stays whole.
TEST_F(SafeFiles, AFileSwappedInAtTheArchivesNameIsNeitherReadNorWritten) {
    write_file("OLD.TXT", text_data(3000, 1));
    write_file("NEW.TXT", text_data(4000, 2));
    ASSERT_EQ(run({"-q", "X.ZIP", "OLD.TXT"}).status, 0);
    const std::string old = read_file("X.ZIP");
    const std::string victim = text_data(6000, 3);
    const struct {
        const char* options;
        bool link;
    } cases[] = {{"-qg", true}, {"-qg", false}, {"-q", true}, {"-q", false}};
    for (const auto& c : cases) {
        const bool link = c.link;
        const std::string where = std::string(c.options) + (link ? ", a link" : ", a file");
        write_file("X.ZIP", old);
        write_file("VICTIM", victim);
        ASSERT_EQ(::mkfifo(path("LIST").c_str(), 0600), 0);
        Child grow = start({c.options, "X.ZIP", "--names-from=LIST"});
        int list = -1;
        for (int waited_ms = 0; list < 0 && waited_ms < 10000; waited_ms += 2) {
            list = ::open(path("LIST").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (list < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GE(list, 0) << where << ": the run never opened its list";
        ASSERT_EQ(::rename(path("X.ZIP").c_str(), path("X.REAL").c_str()), 0);
        if (link) {
            ASSERT_EQ(::symlink("VICTIM", path("X.ZIP").c_str()), 0);
        } else {
            ASSERT_EQ(::rename(path("VICTIM").c_str(), path("X.ZIP").c_str()), 0);
        }
        ASSERT_EQ(::write(list, "NEW.TXT\n", 8), 8);
        ::close(list);
        RunResult r = wait(grow);
        EXPECT_EQ(r.status, 15) << where << ": " << r.err;
        EXPECT_NE(r.err.find("zip error: Could not create output file (X.ZIP was replaced by another file)"),
                  std::string::npos)
            << where << ": " << r.err;
        EXPECT_TRUE(read_file(link ? "VICTIM" : "X.ZIP") == victim) << where << ": the swapped-in file was written";
        EXPECT_TRUE(read_file("X.REAL") == old) << where;
        expect_no_temp_files();
        for (const char* name : {"X.ZIP", "X.REAL", "VICTIM", "LIST"}) ::unlink(path(name).c_str());
    }
}

}  // namespace
}  // namespace tolva::robust
