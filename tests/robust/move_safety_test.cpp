// -m deletes only what it archived: the tree is changed while the run waits
// for its archive comment (after the files were read, before they are
// deleted), and the run must then keep every file that is not the one it
// read, and never reach outside the tree through a symbolic link. Every file
// kept is named in a warning, and the run ends with 18.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;

constexpr long k2010 = 1262304000;

struct MoveCase {
    const char* what;
    std::vector<std::string> args;                   // before -z X.ZIP D/F
    bool archived_before;                            // X.ZIP already holds D/F
    std::function<void()> change;                    // done while the run waits
    std::string warning;                             // "" for none
    std::map<std::string, std::string> left_on_disk;  // relative path -> bytes
    std::vector<std::string> gone;
};

class MoveSafety : public RobustTest {
protected:
    std::string file_text(const std::string& p) const {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Polls the run's standard output until it holds `text`.
    bool wait_for_output(const Child& c, const std::string& text, int timeout_ms = 10000) {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            if (file_text(c.out_path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(MoveSafety, OnlyTheFilesThatWereReadAreDeleted) {
    const std::vector<MoveCase> cases = {
        {"nothing changed",
         {"-m"},
         false,
         [] {},
         "",
         {{"victim/F", "victim\n"}},
         {"d"}},
        {"a directory swapped for a link to another directory",
         {"-m"},
         false,
         [this] {
             fs::rename(path("d"), path("moved"));
             fs::create_directory_symlink("victim", path("d"));
         },
         "zip warning: path leads through a symbolic link, not deleted: D/F\n",
         {{"victim/F", "victim\n"}, {"moved/F", "mine\n"}},
         {}},
        {"the file rewritten",
         {"-m"},
         false,
         [this] { write_file("d/F", "rewritten\n"); },
         "zip warning: file changed since it was zipped, not deleted: D/F\n",
         {{"d/F", "rewritten\n"}},
         {}},
        {"the file replaced by another of the same size and time",
         {"-m"},
         false,
         [this] {
             fs::rename(path("d/F"), path("old"));
             write_file("d/F", "MINE\n");
             set_mtime("d/F", k2010);
         },
         "zip warning: file changed since it was zipped, not deleted: D/F\n",
         {{"d/F", "MINE\n"}},
         {}},
        {"an up-to-date file replaced (-u deletes it unread)",
         {"-m", "-u"},
         true,
         [this] {
             // Moved aside, not removed: a removed file's inode number could
             // be reused for the new one.
             fs::rename(path("d/F"), path("old"));
             write_file("d/F", "MINE\n");
             set_mtime("d/F", k2010);
         },
         "zip warning: file changed since it was zipped, not deleted: D/F\n",
         {{"d/F", "MINE\n"}},
         {}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("d"));
        fs::remove_all(path("moved"));
        fs::remove(path("X.ZIP"));
        write_file("d/F", "mine\n");
        set_mtime("d/F", k2010);
        write_file("victim/F", "victim\n");
        set_mtime("victim/F", k2010);
        if (c.archived_before) {
            ASSERT_EQ(run({"-q", "X.ZIP", "d/F"}).status, 0);
        }

        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-z", "X.ZIP", "d/F"});
        Child child = start(args);
        ASSERT_TRUE(wait_for_output(child, "enter new zip file comment")) << file_text(child.out_path);
        c.change();
        send_stdin(child, ".\n");
        RunResult r = wait(child);
        EXPECT_EQ(r.status, c.warning.empty() ? 0 : 18) << r.err;
        EXPECT_EQ(r.err, c.warning);
        for (const auto& [file, bytes] : c.left_on_disk) EXPECT_EQ(read_file(file), bytes) << file;
        for (const std::string& name : c.gone) EXPECT_FALSE(exists(name)) << name;
        expect_archive_ok("X.ZIP", {{"D/F", "mine\n"}});
    }
}

// The directories a move leaves empty are removed only where the walk
// reaches them: after the tree's directory was swapped for a link, the empty
// directory of the same name behind the link stays.
TEST_F(MoveSafety, EmptiedDirectoriesAreNotRemovedThroughALink) {
    write_file("d/sub/F", "mine\n");
    fs::create_directories(path("victim/sub"));
    Child child = start({"-m", "-z", "X.ZIP", "d/sub/F"});
    ASSERT_TRUE(wait_for_output(child, "enter new zip file comment"));
    fs::rename(path("d"), path("moved"));
    fs::create_directory_symlink("victim", path("d"));
    send_stdin(child, ".\n");
    RunResult r = wait(child);
    EXPECT_EQ(r.status, 18) << r.err;
    EXPECT_EQ(r.err, "zip warning: path leads through a symbolic link, not deleted: D/SUB/F\n");
    EXPECT_TRUE(fs::is_directory(path("victim/sub")));
    EXPECT_EQ(read_file("moved/sub/F"), "mine\n");
}

// A file whose entry was up to date (its DOS time, to two seconds, no older
// than the file's) is deleted unread by its time alone no more: it is read
// and deleted only when its size and CRC-32 are its entry's. Otherwise it is
// kept with the warning and the status is 18.
TEST_F(MoveSafety, AnUpToDateFileIsDeletedOnlyWhenItHoldsWhatItsEntryHolds) {
    struct UpToDateCase {
        const char* what;
        const char* action;
        std::string now;  // the file's bytes after it was archived, at the same time
        bool kept;
    };
    const std::vector<UpToDateCase> cases = {
        {"unchanged, -u", "-u", "v1\n", false},
        {"unchanged, -f", "-f", "v1\n", false},
        {"appended to within the same two seconds, -u", "-u", "v1\nv2 appended\n", true},
        {"appended to within the same two seconds, -f", "-f", "v1\nv2 appended\n", true},
        {"rewritten at the same size", "-u", "v2\n", true},
        {"cut to nothing", "-u", "", true},
    };
    for (const UpToDateCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("X.ZIP"));
        // An odd second is rounded up: both times are the same DOS time.
        write_file("d/F.TXT", "v1\n");
        set_mtime("d/F.TXT", k2010 - 1);
        ASSERT_EQ(run({"-q", "X.ZIP", "d/F.TXT"}).status, 0);
        write_file("d/F.TXT", c.now);
        set_mtime("d/F.TXT", k2010);
        RunResult r = run({"-q", "-m", c.action, "X.ZIP", "d/F.TXT"});
        EXPECT_EQ(r.status, c.kept ? 18 : 0) << r.err;
        EXPECT_EQ(r.err, c.kept ? "zip warning: file changed since it was zipped, not deleted: D/F.TXT\n" : "");
        EXPECT_EQ(exists("d/F.TXT"), c.kept);
        EXPECT_EQ(exists("d"), c.kept) << "the emptied directory goes with its last file";
        expect_archive_ok("X.ZIP", {{"D/F.TXT", "v1\n"}});
    }
}

// A file that -m cannot delete is named with the system's reason, and the
// run, whose archive is complete, ends with 18.
TEST_F(MoveSafety, AFileThatCannotBeDeletedIsNamedWithTheReasonAndStatus18) {
    const std::vector<std::pair<const char*, int>> errors = {
        {"EPERM", EPERM}, {"EACCES", EACCES}, {"EROFS", EROFS}, {"EBUSY", EBUSY}};
    for (const auto& [error, number] : errors) {
        SCOPED_TRACE(error);
        fs::remove(path("X.ZIP"));
        write_file("d/F", "mine\n");
        write_file("d/G", "also\n");
        e2e::RunOptions options;
        options.env["TOLVA_FAULTS"] = std::string("unlink:1=") + error;
        RunResult r = run({"-q", "-m", "X.ZIP", "d/F", "d/G"}, options);
        EXPECT_EQ(r.status, 18) << r.err;
        EXPECT_EQ(r.err, "zip warning: " + std::string(std::strerror(number)) + "\nzip warning: could not delete: D/F\n");
        EXPECT_EQ(read_file("d/F"), "mine\n");
        EXPECT_FALSE(exists("d/G"));
        expect_archive_ok("X.ZIP", {{"D/F", "mine\n"}, {"D/G", "also\n"}});
    }

    // The same for real: a file marked immutable (where the file system and
    // the user's rights allow the mark), as -u finds it up to date.
    fs::remove_all(path("d"));
    write_file("d/F", "mine\n");
    if (run_command({"chattr", "+i", path("d/F")}).status != 0) GTEST_SKIP() << "no immutable files here";
    RunResult r = run({"-q", "-m", "-u", "X.ZIP", "d/F"});
    run_command({"chattr", "-i", path("d/F")});
    EXPECT_EQ(r.status, 18) << r.err;
    EXPECT_EQ(r.err, "zip warning: Operation not permitted\nzip warning: could not delete: D/F\n");
    EXPECT_EQ(read_file("d/F"), "mine\n");
}

}  // namespace
}  // namespace tolva::robust
