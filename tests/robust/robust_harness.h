// Running the built binary asynchronously: signals at chosen moments, standard
// input held open, hangs detected; and checks shared by the robustness tests.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/data.h"
#include "support/temp_tree.h"

namespace tolva::robust {

using e2e::RunResult;

// A started run of the binary; its output goes to files until it is waited for.
struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;  // write end of its standard input, -1 once closed
    std::string out_path;
    std::string err_path;
};

class RobustTest : public e2e::E2eTest {
protected:
    void TearDown() override;

    // Where a started run's standard output and error go: to files the
    // result shows, or into a pipe whose reader has gone (as after `| head`).
    enum class Screen { files, closed_output, closed_output_and_error };

    // Starts the binary in the test directory with the harness's environment
    // plus `env`. Standard input stays open until close_stdin or wait.
    Child start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                Screen screen = Screen::files);
    void send_stdin(Child& c, const std::string& text);
    void close_stdin(Child& c);
    // Waits up to timeout_ms; a run still going then is killed and reported
    // as hung (status -1).
    RunResult wait(Child& c, int timeout_ms = 20000);
    // True once the process has its SIGINT handler installed (polls /proc).
    bool wait_for_handler(const Child& c, int timeout_ms = 5000);
    // True once the process is stopped (state T in /proc), as a fault plan's
    // "=stop" leaves it at the call it names.
    static bool wait_until_stopped(pid_t pid, int timeout_ms = 10000);

    // The regular files below the test directory, relative path -> bytes.
    std::map<std::string, std::string> snapshot(const std::string& relative = ".") const;
    // Files named like a temporary archive or overflow file anywhere below `dir`.
    static std::vector<std::string> temp_files_below(const std::string& dir);
    static std::string crc_text(const std::string& bytes);  // for messages

private:
    // Where started runs write their output: apart from the test directory,
    // so that snapshots of it see only what the program made.
    support::TempTree logs_;
    int log_count_ = 0;
};

// CRC-32 of the ZIP format, to compare archive entries with file contents.
using support::crc32_of;

}  // namespace tolva::robust
