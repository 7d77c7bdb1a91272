// Runs the built tolva binary in a fresh directory and checks what it leaves.
#include "e2e_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/data.h"

namespace fs = std::filesystem;

namespace tolva::e2e {

namespace {

// Runs programs as child processes with their standard streams on pipes, and decodes the archives
// they leave. Each run of the fixture ends in spawn, which takes the test's directory, an
// environment from base_env and the input text, and returns both outputs with a status. Archives
// are checked in two ways: external extractors test the file, while list_archive reads the central
// directory from its bytes through get16 and get32.
std::string read_all(int fd) {
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Runs argv in dir with env, feeding stdin_text; collects both output streams.
RunResult spawn(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env,
                const std::string& stdin_text) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // A pipe failure returns the default RunResult, whose status of -1 no finished child can
    // produce.
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    // A child that exits before reading all of its input must not kill the
    // test with SIGPIPE; the child itself gets the default back.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its copy of in_pipe[1]: while it held a write end of its own input,
        // it would never see the end of that input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // The program is looked up on the calling process's PATH, not on the one in envp. execvpe
        // returns only on failure, so the 127 below reports a failed start.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // read_all ends once no write end is open, so the parent closes its own first or it would wait
    // forever.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Input and both outputs move at the same time; in sequence, a child blocked on a full output
    // pipe would stop reading its input, and both sides would hang.
    std::thread feeder([&] {
        std::size_t done = 0;
        while (done < stdin_text.size()) {
            ssize_t n = ::write(in_pipe[1], stdin_text.data() + done, stdin_text.size() - done);
            // With SIGPIPE ignored, a child that has stopped reading shows up as a failed write,
            // and the remaining input is dropped.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(in_pipe[1]);
    });
    RunResult result;
    std::thread err_reader([&] { result.err = read_all(err_pipe[0]); });
    result.out = read_all(out_pipe[0]);
    err_reader.join();
    feeder.join();
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is reported as shells do it: signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Later assignments replace earlier ones, so extra wins over the defaults: TZ set to EST5 there
// replaces UTC0. Of the calling process's variables only PATH and HOME are passed on.
std::vector<std::string> base_env(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env = {{"TZ", "UTC0"}, {"LC_ALL", "C"}};
    if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    if (const char* h = std::getenv("HOME")) env["HOME"] = h;
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

void E2eTest::SetUp() {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test starts with
    // dir_ unset.
    ASSERT_TRUE(tree_.ok());
    dir_ = tree_.path();
}

void E2eTest::TearDown() {}

RunResult E2eTest::run(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = {TOLVA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, dir_, base_env(options.env), options.stdin_text);
}

RunResult E2eTest::run(const std::vector<std::string>& args, const std::string& stdin_text) {
    RunOptions options;
    options.stdin_text = stdin_text;
    return run(args, options);
}

RunResult E2eTest::run_command(const std::vector<std::string>& argv) { return spawn(argv, dir_, base_env({}), ""); }

std::string E2eTest::path(const std::string& relative) const { return dir_ + "/" + relative; }

void E2eTest::write_file(const std::string& relative, const std::string& bytes) { tree_.write(relative, bytes); }

std::string E2eTest::read_file(const std::string& relative) const { return tree_.read(relative); }

bool E2eTest::exists(const std::string& relative) const { return tree_.exists(relative); }

void E2eTest::set_mtime(const std::string& relative, long seconds) {
    struct utimbuf times = {seconds, seconds};
    // ASSERT_EQ leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_EQ(utime(path(relative).c_str(), &times), 0) << relative;
}

long E2eTest::mtime(const std::string& relative) const {
    struct stat st;
    if (stat(path(relative).c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_mtime);
}

std::vector<std::string> E2eTest::list_dir(const std::string& relative) const { return tree_.entries(relative); }

void E2eTest::expect_archive_ok(const std::string& archive, const std::map<std::string, std::string>& files) {
    RunResult seven = run_command({"7zz", "t", archive});
    EXPECT_EQ(seven.status, 0) << "7zz t " << archive << "\n" << seven.out << seven.err;
    RunResult uz = run_command({"unzip", "-t", archive});
    EXPECT_EQ(uz.status, 0) << "unzip -t " << archive << "\n" << uz.out << uz.err;
    for (const auto& [name, bytes] : files) {
        RunResult p = run_command({"unzip", "-p", archive, name});
        EXPECT_EQ(p.status, 0) << "unzip -p " << name << p.err;
        // Comparing inside EXPECT_TRUE keeps file contents out of the failure message, which gives
        // the two sizes instead.
        EXPECT_TRUE(p.out == bytes) << "unzip -p " << name << ": " << p.out.size() << " bytes, expected "
                                    << bytes.size();
        RunResult x = run_command({"7zz", "e", "-so", archive, name});
        EXPECT_EQ(x.status, 0) << "7zz e " << name << x.err;
        EXPECT_TRUE(x.out == bytes) << "7zz e " << name << ": " << x.out.size() << " bytes, expected "
                                    << bytes.size();
    }
}

void E2eTest::expect_no_temp_files() {
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        EXPECT_FALSE(is_temp_name(entry.path().filename())) << "left behind: " << entry.path();
    }
}

// "_Zab.123" matches: eight characters, a listed second letter and the dot at index 4.
bool is_temp_name(const std::string& name) {
    return name.size() == 8 && name[0] == '_' &&
           (name[1] == 'Z' || name[1] == 'S' || name[1] == 'I' || name[1] == 'P' || name[1] == 'U') &&
           name[4] == '.';
}

ListedArchive list_archive(const std::string& bytes) {
    ListedArchive out;
    if (bytes.size() < 22) return out;
    std::size_t end = std::string::npos;
    // Scans back from size - 22, the last place an end record fits. The decrement happens in the
    // condition, so index 0 is still tried: with 22 bytes i starts at 1 and the body sees 0.
    for (std::size_t i = bytes.size() - 22 + 1; i-- > 0;) {
        if (bytes.compare(i, 4, "PK\x05\x06") == 0) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) return out;
    unsigned count = get16(bytes, end + 10);
    out.cd_offset = get32(bytes, end + 16);
    unsigned comment_length = get16(bytes, end + 20);
    out.comment = bytes.substr(end + 22, comment_length);
    std::size_t p = out.cd_offset;
    for (unsigned i = 0; i < count; ++i) {
        // A missing signature or a cut-off fixed part leaves ok false, though entries read so far
        // stay in the result.
        if (p + 46 > bytes.size() || bytes.compare(p, 4, "PK\x01\x02") != 0) return out;
        ListedEntry e;
        e.version_made_by = get16(bytes, p + 4);
        e.flags = get16(bytes, p + 8);
        e.method = get16(bytes, p + 10);
        e.dos_time = get32(bytes, p + 12);
        e.crc = get32(bytes, p + 16);
        e.compressed = get32(bytes, p + 20);
        e.uncompressed = get32(bytes, p + 24);
        // Name, extra field and comment follow the 46 fixed bytes in that order. With n = 5, m = 0
        // and k = 3 the comment starts at p + 51 and the next entry at p + 54.
        unsigned n = get16(bytes, p + 28), m = get16(bytes, p + 30), k = get16(bytes, p + 32);
        e.external_attributes = get32(bytes, p + 38);
        e.offset = get32(bytes, p + 42);
        e.name = bytes.substr(p + 46, n);
        e.comment = bytes.substr(p + 46 + n + m, k);
        out.entries.push_back(e);
        p += 46 + n + m + k;
    }
    out.ok = true;
    return out;
}

std::string text_data(std::size_t size, unsigned seed) { return support::text_of(support::plain_text(size, seed)); }

std::string random_data(std::size_t size, unsigned seed) {
    return support::text_of(support::random_bytes(size, seed));
}

// The casts keep a byte such as 0xE9 from being sign-extended. Bytes 34 12 give 0x1234. The caller
// makes sure that at + 1 lies within s.
unsigned get16(const std::string& s, std::size_t at) {
    const unsigned low = static_cast<unsigned char>(s[at]);
    const unsigned high = static_cast<unsigned char>(s[at + 1]);
    return low | high << 8;
}

// Bytes 78 56 34 12 give 0x5678 | 0x1234 << 16 = 0x12345678.
unsigned long get32(const std::string& s, std::size_t at) {
    return get16(s, at) | static_cast<unsigned long>(get16(s, at + 2)) << 16;
}

}  // namespace tolva::e2e
