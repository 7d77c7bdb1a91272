// Growing in place survives being killed outright: a run killed at any write
// or flush of the grow leaves the archive as it was, or an undo record from
// which the next run on it puts it back, byte for byte; and undo records that
// belong to no archive of the run are left alone and named.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;
using e2e::random_data;
using e2e::text_data;

constexpr long k2000 = 946684800;
constexpr long k2010 = 1262304000;
constexpr char kRestored[] =
    "zip warning: growing X.ZIP in place was cut short; its old end is restored, undo record removed: _UAA.AAA\n";

class UndoRecords : public RobustTest {
protected:
    const std::map<std::string, std::string> files_ = {
        {"A.TXT", text_data(300, 1)},
        {"B.TXT", text_data(20000, 2)},
        {"C.BIN", random_data(70000, 3)},
    };

    // X.ZIP (or `archive`) holding OLD.TXT; returns its bytes.
    std::string make_old(const std::string& archive = "X.ZIP") {
        write_file("OLD.TXT", text_data(5000, 9));
        set_mtime("OLD.TXT", k2000);
        EXPECT_EQ(run({"-q", archive, "OLD.TXT"}).status, 0);
        fs::remove(path("OLD.TXT"));
        return read_file(archive);
    }

    // The sources, and nothing else: a run killed outright leaves its
    // temporary and overflow files, which no later run may take for its own.
    void prepare() {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        for (const auto& [name, bytes] : files_) {
            write_file(name, bytes);
            set_mtime(name, k2010);
        }
    }

    // A run of -g on `archive` killed at the given call; leaves its record.
    RunResult grow_killed(const std::string& archive, const std::string& call, const char* threads = "1") {
        Child c = start({"-qg", archive, "A.TXT", "B.TXT", "C.BIN"},
                        {{"TOLVA_THREADS", threads}, {"TOLVA_FAULTS", call + "=kill"}});
        return wait(c);
    }

    std::vector<std::string> records() const {
        std::vector<std::string> found;
        for (const std::string& name : list_dir())
            if (name.rfind("_U", 0) == 0) found.push_back(name);
        return found;
    }
};

// Every write and every flush of the run, in turn, is where it is killed;
// then a run that changes nothing (an update with nothing to do) must find
// the old archive, restored when the kill left it half grown (or the complete
// one, once the record was gone). At every fifth kill point the same command
// again completes the archive instead.
TEST_F(UndoRecords, AKilledGrowIsUndoneByTheNextRun) {
    for (const char* threads : {"1", "4"}) {
        prepare();
        const std::string old = make_old();
        ASSERT_EQ(run({"-qg", "X.ZIP", "A.TXT", "B.TXT", "C.BIN"}).status, 0);
        const std::string complete = read_file("X.ZIP");
        for (const char* op : {"write", "sync"}) {
            int broken = 0;
            for (int n = 1;; ++n) {
                const std::string call = std::string(op) + ":" + std::to_string(n);
                const std::string where = call + "=kill, " + threads + " threads";
                prepare();
                write_file("X.ZIP", old);
                RunResult killed = grow_killed("X.ZIP", call, threads);
                if (killed.status == 0) {
                    EXPECT_TRUE(read_file("X.ZIP") == complete) << where;
                    EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
                    break;
                }
                ASSERT_EQ(killed.status, 128 + SIGKILL) << where << "\n" << killed.err;
                ASSERT_LT(n, 2000) << "the run never completed";
                // Killed after the new end was on disk and its record gone, the
                // archive is complete; else it is the old one, or a record is there.
                const bool had_record = !records().empty();
                const std::string left = read_file("X.ZIP");
                const bool was_complete = !had_record && left == complete;
                if (left != old && !was_complete) {
                    ++broken;
                    EXPECT_TRUE(had_record) << where << ": the archive changed with no undo record";
                }
                RunResult next = n % 5 == 0 ? run({"-qg", "X.ZIP", "A.TXT", "B.TXT", "C.BIN"})
                                            : run({"-u", "X.ZIP"});
                EXPECT_EQ(next.status, 0) << where << "\n" << next.err;
                EXPECT_EQ(next.err, had_record ? kRestored : "") << where;
                EXPECT_TRUE(read_file("X.ZIP") == (n % 5 == 0 || was_complete ? complete : old)) << where;
                EXPECT_EQ(records(), std::vector<std::string>{}) << where;
            }
            if (std::string(op) == "write") {
                EXPECT_GT(broken, 0) << "no kill landed while the archive was half grown";
            }
        }
    }
}

// The archive a kill left half grown is put back exactly: both extractors
// read the old entry, and the new entries are gone.
TEST_F(UndoRecords, TheRestoredArchiveIsTheOldOne) {
    prepare();
    const std::string old = make_old();
    int n = 1;
    for (;; ++n) {
        prepare();
        write_file("X.ZIP", old);
        ASSERT_EQ(grow_killed("X.ZIP", "sync:" + std::to_string(n)).status, 128 + SIGKILL);
        if (read_file("X.ZIP") != old) break;  // killed as the grown archive is flushed
        ASSERT_LT(n, 10);
    }
    EXPECT_EQ(records(), std::vector<std::string>{"_UAA.AAA"});
    RunResult next = run({"-u", "X.ZIP"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err, kRestored);
    EXPECT_TRUE(read_file("X.ZIP") == old);
    expect_archive_ok("X.ZIP", {{"OLD.TXT", text_data(5000, 9)}});
    EXPECT_EQ(records(), std::vector<std::string>{});
}

// Records a run on X.ZIP finds beside it that are not X.ZIP's: each is left
// as it is and named, except one that a living run holds.
TEST_F(UndoRecords, RecordsOfNoArchiveOfTheRunAreLeftAndNamed) {
    prepare();
    const std::string old_x = make_old("X.ZIP");
    const std::string old_y = make_old("Y.ZIP");
    // Y.ZIP killed half grown: its record is _UAA.AAA.
    int n = 1;
    for (; read_file("Y.ZIP") == old_y; ++n) {
        write_file("Y.ZIP", old_y);
        for (const std::string& r : records()) fs::remove(path(r));
        ASSERT_EQ(grow_killed("Y.ZIP", "sync:" + std::to_string(n)).status, 128 + SIGKILL);
        ASSERT_LT(n, 10);
    }
    const std::string half_y = read_file("Y.ZIP");
    const std::string record = read_file("_UAA.AAA");
    write_file("_UAB.AAA", "not an undo record");
    // The same record again, as a living run would hold it.
    write_file("_UAC.AAA", record);
    int held = ::open(path("_UAC.AAA").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    RunResult r = run({"-u", "X.ZIP"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "zip warning: undo record of another zip file left alone: _UAA.AAA (for Y.ZIP)\n"
              "zip warning: damaged undo record left alone: _UAB.AAA\n");
    EXPECT_TRUE(read_file("X.ZIP") == old_x);
    EXPECT_TRUE(read_file("Y.ZIP") == half_y);
    EXPECT_EQ(records(), (std::vector<std::string>{"_UAA.AAA", "_UAB.AAA", "_UAC.AAA"}));
    ::close(held);
    fs::remove(path("_UAC.AAA"));

    // Y.ZIP's own run puts it back; with Y.ZIP gone, its record matches nothing.
    const std::string left_y = read_file("_UAA.AAA");
    r = run({"-u", "Y.ZIP"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "zip warning: growing Y.ZIP in place was cut short; its old end is restored, undo record removed: "
              "_UAA.AAA\n"
              "zip warning: damaged undo record left alone: _UAB.AAA\n");
    EXPECT_TRUE(read_file("Y.ZIP") == old_y);
    fs::remove(path("Y.ZIP"));
    write_file("_UAA.AAA", left_y);
    r = run({"-u", "X.ZIP"});
    EXPECT_EQ(r.err,
              "zip warning: undo record that matches no zip file left alone: _UAA.AAA\n"
              "zip warning: damaged undo record left alone: _UAB.AAA\n");
    EXPECT_TRUE(read_file("X.ZIP") == old_x);
}

// An archive file whose bytes are no longer those the record was made for
// (its inode given to another archive) is not written from the record.
TEST_F(UndoRecords, ARecordIsNotAppliedToAnotherArchiveAtItsInode) {
    prepare();
    const std::string old = make_old();
    int n = 1;
    for (; read_file("X.ZIP") == old; ++n) {
        write_file("X.ZIP", old);
        for (const std::string& r : records()) fs::remove(path(r));
        ASSERT_EQ(grow_killed("X.ZIP", "sync:" + std::to_string(n)).status, 128 + SIGKILL);
        ASSERT_LT(n, 10);
    }
    // The same file (its inode) now holds another archive, longer than the
    // old tail's offset.
    write_file("OTHER.BIN", random_data(20000, 5));
    ASSERT_EQ(run({"-q", "OTHER.ZIP", "OTHER.BIN"}).status, 0);
    const std::string other = read_file("OTHER.ZIP");
    fs::remove(path("OTHER.ZIP"));
    int fd = ::open(path("X.ZIP").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
    ::close(fd);
    RunResult r = run({"-u", "X.ZIP"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("zip warning: undo record that matches no zip file left alone: _UAA.AAA\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file("X.ZIP") == other);
}

// The sequence that once cut a rebuilt archive: a -g run killed after its
// record was written, the archive deleted and made again by a run from the
// same files. Its bytes are those of the old archive where the record can
// check them, and its inode may be the freed one; the run that makes it
// anew removes the record, and no later run cuts it.
TEST_F(UndoRecords, ARebuiltArchiveMakesTheRecordObsolete) {
    prepare();
    const std::string old = make_old();
    ASSERT_EQ(grow_killed("X.ZIP", "sync:2").status, 128 + SIGKILL);
    ASSERT_EQ(records(), std::vector<std::string>{"_UAA.AAA"});
    fs::remove(path("X.ZIP"));
    RunResult rebuilt = run({"-q", "X.ZIP", "A.TXT", "B.TXT", "C.BIN"});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(rebuilt.err, "zip warning: undo record of a former X.ZIP removed: _UAA.AAA\n");
    EXPECT_EQ(records(), std::vector<std::string>{});
    const std::string complete = read_file("X.ZIP");
    for (int i = 0; i < 2; ++i) {
        RunResult r = run({"-q", "X.ZIP", "A.TXT", "B.TXT", "C.BIN"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(read_file("X.ZIP") == complete);
    expect_archive_ok("X.ZIP", files_);
}

// A record that matches the archive in everything but what a file that took
// a freed inode gets anew (its birth time, its generation) is never applied;
// a run that puts its own archive at the name removes it, one that writes
// nothing leaves it.
TEST_F(UndoRecords, ARecordOfAnotherFileAtTheSameInodeIsNeverApplied) {
    prepare();
    const std::string old = make_old();
    int n = 1;
    for (; read_file("X.ZIP") == old; ++n) {
        write_file("X.ZIP", old);
        for (const std::string& r : records()) fs::remove(path(r));
        ASSERT_EQ(grow_killed("X.ZIP", "sync:" + std::to_string(n)).status, 128 + SIGKILL);
        ASSERT_LT(n, 10);
    }
    const std::string half = read_file("X.ZIP");
    std::string record = read_file("_UAA.AAA");
    ASSERT_EQ(record.compare(0, 8, "TOLVAUN2"), 0);
    if ((record[46] & 3) == 0) GTEST_SKIP() << "the file system keeps neither birth time nor generation";
    for (std::size_t field : {std::size_t{48}, std::size_t{60}}) {  // birth time, generation
        std::string forged = record;
        forged[field] = static_cast<char>(forged[field] ^ 1);
        const std::uint32_t crc = crc32_of(std::string_view(forged).substr(0, forged.size() - 4));
        for (std::size_t i = 0; i < 4; ++i) forged[forged.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
        write_file("_UAA.AAA", forged);
        RunResult r = run({"-u", "X.ZIP"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "zip warning: undo record that matches no zip file left alone: _UAA.AAA\n") << field;
        EXPECT_TRUE(read_file("X.ZIP") == half) << field;
    }
    RunResult r = run({"-q", "-d", "X.ZIP", "C.BIN"});
    EXPECT_EQ(r.err,
              "zip warning: undo record that matches no zip file left alone: _UAA.AAA\n"
              "zip warning: undo record of a former X.ZIP removed: _UAA.AAA\n");
    EXPECT_EQ(records(), std::vector<std::string>{});
}

// A file named like a record is judged by its first bytes: huge sparse ones,
// with or without a record's magic, cost neither memory nor time.
TEST_F(UndoRecords, AHugeFileNamedLikeARecordIsRejectedByItsHeader) {
    prepare();
    const std::string old = make_old();
    write_file("_UAB.AAA", "");
    fs::resize_file(path("_UAB.AAA"), std::uintmax_t{100} << 30);
    write_file("_UAC.AAA", std::string("TOLVAUN2") + std::string(56, '\0'));
    fs::resize_file(path("_UAC.AAA"), std::uintmax_t{4} << 30);
    RunResult r = run({"-u", "X.ZIP"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "zip warning: damaged undo record left alone: _UAB.AAA\n"
              "zip warning: damaged undo record left alone: _UAC.AAA\n");
    EXPECT_TRUE(read_file("X.ZIP") == old);
}

}  // namespace
}  // namespace tolva::robust
