// Runs the built tolva binary in a fresh directory and checks what it leaves.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace tolva::e2e {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string stdin_text;
    std::map<std::string, std::string> env;  // added to the controlled environment
};

// Each test gets its own empty working directory, removed afterwards.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs tolva with the arguments in the test directory (TZ=UTC0, no NOZIP).
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {});
    RunResult run(const std::vector<std::string>& args, const std::string& stdin_text);

    // Runs any command (argv[0] looked up on PATH) in the test directory.
    RunResult run_command(const std::vector<std::string>& argv);

    std::string path(const std::string& relative) const;
    void write_file(const std::string& relative, const std::string& bytes);
    std::string read_file(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    // Sets a file's modification time (seconds since the epoch).
    void set_mtime(const std::string& relative, long seconds);
    long mtime(const std::string& relative) const;
    // The names in the test directory (not recursive), sorted.
    std::vector<std::string> list_dir(const std::string& relative = ".") const;

    // Checks the archive with both extractors; with `files`, also extracts
    // every listed archive name and compares it with the expected bytes.
    void expect_archive_ok(const std::string& archive,
                           const std::map<std::string, std::string>& files = {});

    // Fails the test when a temporary, spill, packed or undo file (is_temp_name) is left anywhere below.
    void expect_no_temp_files();

    support::TempTree tree_;
    std::string dir_;
};

// One central-directory entry of an archive, as read back by the tests.
struct ListedEntry {
    std::string name;
    unsigned version_made_by = 0;
    unsigned method = 0;
    unsigned flags = 0;
    unsigned long crc = 0;
    unsigned long compressed = 0;
    unsigned long uncompressed = 0;
    unsigned long offset = 0;
    unsigned long dos_time = 0;
    unsigned long external_attributes = 0;
    std::string comment;
};

struct ListedArchive {
    bool ok = false;  // the end record and central directory were found
    std::vector<ListedEntry> entries;
    unsigned long cd_offset = 0;
    std::string comment;
};

// True for a name like the program's temporary archive, overflow, packed or
// undo files (_Z..., _S..., _I..., _P..., _U...).
bool is_temp_name(const std::string& name);

// Reads the central directory of archive bytes (end record searched from the end).
ListedArchive list_archive(const std::string& bytes);

// Deterministic test data.
std::string text_data(std::size_t size, unsigned seed = 1);
std::string random_data(std::size_t size, unsigned seed = 1);

// Little-endian readers for checking archive bytes.
unsigned get16(const std::string& s, std::size_t at);
unsigned long get32(const std::string& s, std::size_t at);

}  // namespace tolva::e2e
