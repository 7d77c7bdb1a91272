// Running the built binary asynchronously, and checks shared by the robustness tests.
#include "robust_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/data.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace tolva::robust {
namespace {

// Runs a program as a child process with its input on a pipe and its output in files, so that a
// test can act while it runs. start fills a Child; send_stdin and close_stdin work on its pipe,
// and the /proc pollers watch its pid. wait ends the sequence: it closes the input, reaps the
// process and reads both files into a RunResult, so the output is complete only then. The child's
// environment is built from a short list rather than inherited whole.
std::vector<std::string> environment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env = {{"TZ", "UTC0"}, {"LC_ALL", "C"}};
    if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    if (const char* h = std::getenv("HOME")) env["HOME"] = h;
    // A sanitizer build reports into the error stream, where the checks see it.
    if (const char* a = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = a;
    if (const char* u = std::getenv("UBSAN_OPTIONS")) env["UBSAN_OPTIONS"] = u;
    // Applied last, so a caller's value replaces a default: an extra TZ overwrites UTC0 and the
    // map still holds one TZ entry.
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

void RobustTest::TearDown() { E2eTest::TearDown(); }

Child RobustTest::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        Screen screen) {
    Child c;
    // Each start takes a new number, so two runs alive at once write to separate files (out1 and
    // err1, then out2 and err2).
    ++log_count_;
    c.out_path = logs_.path("out" + std::to_string(log_count_));
    c.err_path = logs_.path("err" + std::to_string(log_count_));
    // Created before the fork because the child opens them without O_CREAT.
    support::write_file(c.out_path, "");
    support::write_file(c.err_path, "");
    std::vector<std::string> argv = {TOLVA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs = environment(env);
    int in_pipe[2];
    if (pipe(in_pipe) != 0) return c;
    // Writing to a child that has stopped reading must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        // The run starts as from a plain shell: every signal at its default
        // (one that is ignored would stay ignored in the program) and none blocked.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int out = ::open(c.out_path.c_str(), O_WRONLY | O_TRUNC);
        int err = ::open(c.err_path.c_str(), O_WRONLY | O_TRUNC);
        dup2(in_pipe[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        int gone[2];
        // The pipe's only reader is closed before the program starts, so its first write there
        // raises SIGPIPE or fails with EPIPE. The output file then stays empty.
        if (screen != Screen::files && pipe(gone) == 0) {
            close(gone[0]);
            dup2(gone[1], 1);
            if (screen == Screen::closed_output_and_error) dup2(gone[1], 2);
            close(gone[1]);
        }
        close(in_pipe[0]);
        // If the child kept this write end, the program would hold its own input open and never
        // see end of file.
        close(in_pipe[1]);
        close(out);
        close(err);
        if (chdir(dir_.c_str()) != 0) _exit(127);
        // execve takes null-terminated pointer arrays. These point into argv and envs, which must
        // stay unchanged until the call.
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envs) e.push_back(s.data());
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    close(in_pipe[0]);
    c.pid = pid;
    c.stdin_fd = in_pipe[1];
    return c;
}

void RobustTest::send_stdin(Child& c, const std::string& text) {
    std::size_t done = 0;
    // A pipe may take only part of the text: if 60 of 100 bytes go in, the next write starts at
    // byte 60. A failed write ends the loop without telling the caller.
    while (c.stdin_fd >= 0 && done < text.size()) {
        ssize_t n = ::write(c.stdin_fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void RobustTest::close_stdin(Child& c) {
    if (c.stdin_fd >= 0) close(c.stdin_fd);
    // The -1 makes a repeated close harmless, which wait relies on when the test has closed the
    // input already.
    c.stdin_fd = -1;
}

RunResult RobustTest::wait(Child& c, int timeout_ms) {
    // A program still reading its input needs this end of file to finish; otherwise it would run
    // into the timeout.
    close_stdin(c);
    RunResult r;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pid_t got = waitpid(c.pid, &status, WNOHANG);
        if (got == c.pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(c.pid, SIGKILL);
            // Reaps the killed process before its files are read, so it can add nothing more to
            // them.
            waitpid(c.pid, &status, 0);
            r.status = -1;
            r.out = support::read_file(c.out_path);
            r.err = support::read_file(c.err_path) + "\n[hung: killed after " + std::to_string(timeout_ms) + " ms]";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Death by a signal is reported as a shell does: SIGKILL (9) gives 137. A hang stays distinct
    // as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = support::read_file(c.out_path);
    r.err = support::read_file(c.err_path);
    return r;
}

bool RobustTest::wait_until_stopped(pid_t pid, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself contain one, so the last is taken:
        // in "12 (a) b) T" it is at index 8 and the state at 10.
        const std::size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool RobustTest::wait_for_handler(const Child& c, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string status_path = "/proc/" + std::to_string(c.pid) + "/status";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(status_path);
        std::string line;
        bool gone = true;
        while (std::getline(in, line)) {
            gone = false;
            if (line.rfind("SigCgt:", 0) == 0) {
                unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
                // Signal n is bit n-1 of the hexadecimal mask, so SIGINT (2) is bit 1: a mask of
                // 4002 has it, 4000 does not.
                if (mask & (1ull << (SIGINT - 1))) return true;
            }
        }
        if (gone) return false;  // it has ended already
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

std::map<std::string, std::string> RobustTest::snapshot(const std::string& relative) const {
    std::map<std::string, std::string> files;
    for (const std::string& name : tree_.files_below(relative)) files[name] = tree_.read(relative + "/" + name);
    return files;
}

std::vector<std::string> RobustTest::temp_files_below(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code, a missing directory gives an empty list instead of an exception, and an
    // error on the way ends the walk with the names found so far.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (e2e::is_temp_name(it->path().filename().string())) found.push_back(it->path().string());
    return found;
}

std::string RobustTest::crc_text(const std::string& bytes) {
    char buffer[16];
    // Padded to eight digits, so 0x1a2b becomes 00001a2b.
    std::snprintf(buffer, sizeof buffer, "%08lx", static_cast<unsigned long>(crc32_of(bytes)));
    return buffer;
}

}  // namespace tolva::robust
