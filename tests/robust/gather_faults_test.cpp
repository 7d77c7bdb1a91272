// A failed status call anywhere in gathering and selecting the files (the
// Nth of the run, for every N it reaches) never leaves a file out unseen: in
// a run that completes, each file of the tree is in the archive as it is on
// disk, or a warning names it (or a directory above it) and the run does not
// end with 0.
#include <filesystem>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

namespace fs = std::filesystem;
using e2e::list_archive;
using e2e::RunOptions;

constexpr long k2000 = 946684800;
constexpr long k2010 = 1262304000;

struct StatCase {
    const char* what;
    std::vector<std::string> args;
    bool old_archive;  // X.ZIP holds an older T/A.TXT first
};

class GatherFaults : public RobustTest {};

TEST_F(GatherFaults, AFailedStatusCallNeverDropsAFileSilently) {
    const std::map<std::string, std::string> tree = {
        {"T/A.TXT", "a\n"}, {"T/SUB/B.TXT", "b\n"}, {"T/SUB/DEEP/C.TXT", "c\n"}, {"T/D.TXT", "d\n"}};
    const std::vector<StatCase> cases = {
        {"new archive", {"-q", "-r", "X.ZIP", "T"}, false},
        {"update", {"-q", "-u", "-r", "X.ZIP", "T"}, true},
    };
    for (const StatCase& c : cases) {
        SCOPED_TRACE(c.what);
        int failures = 0;
        for (int n = 1, clean = 0; clean < 15 && n < 300; ++n) {
            fs::remove_all(path("T"));
            fs::remove(path("X.ZIP"));
            if (c.old_archive) {
                write_file("T/A.TXT", "old a\n");
                set_mtime("T/A.TXT", k2000);
                ASSERT_EQ(run({"-q", "X.ZIP", "T/A.TXT"}).status, 0);
            }
            for (const auto& [name, bytes] : tree) {
                write_file(name, bytes);
                set_mtime(name, k2010);
            }
            RunOptions options;
            options.env["TOLVA_FAULTS"] = "stat:" + std::to_string(n) + "=EIO";
            const RunResult r = run(c.args, options);
            const std::string where = "stat:" + std::to_string(n) + ", status " + std::to_string(r.status) + "\n" + r.err;

            std::map<std::string, unsigned long> held;
            if (exists("X.ZIP"))
                for (const auto& e : list_archive(read_file("X.ZIP")).entries) held[e.name] = e.crc;
            // A run that ended in an error wrote nothing; the others
            // account for every file.
            const bool completed = r.err.find("zip error") == std::string::npos;
            bool left_out = false;
            for (const auto& [name, bytes] : tree) {
                if (!completed) break;
                auto it = held.find(name);
                if (it != held.end() && it->second == crc32_of(bytes)) continue;
                left_out = true;
                bool named = false;
                for (std::string shown = name; !shown.empty() && !named;
                     shown.erase(shown.find_last_of('/') == std::string::npos ? 0 : shown.find_last_of('/')))
                    named = r.err.find(": " + shown + "\n") != std::string::npos;
                EXPECT_TRUE(named) << name << " left out without a word at " << where;
            }
            if (!completed) {
                EXPECT_NE(r.status, 0) << where;
                clean = 0;
            } else if (left_out) {
                EXPECT_NE(r.status, 0) << where;
                ++failures;
                clean = 0;
            } else {
                ++clean;
            }
            EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << where;
        }
        EXPECT_GT(failures, 0) << "no status call failed";
    }
}

}  // namespace
}  // namespace tolva::robust
