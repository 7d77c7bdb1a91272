// The fault plan: which call of which operation fails, read from TOLVA_FAULTS.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "dos/faults.h"
#include "dos_fault_seam.h"

namespace tolva {
namespace {

constexpr int op_count = static_cast<int>(dos_detail::FaultOp::count_);
constexpr const char* op_names[op_count] = {"write",   "flush",   "close", "rename",    "read",       "create",
                                            "open",    "sync",    "stat",  "unlink",    "garble",     "readdir",
                                            "archive", "seek",    "temp-stat", "temp-unlink", "rewrite", "thread"};

struct NamedErrno {
    const char* name;
    int value;
};
constexpr NamedErrno errno_names[] = {{"EPERM", EPERM},   {"EACCES", EACCES}, {"EROFS", EROFS},
                                      {"EBUSY", EBUSY},   {"EIO", EIO},       {"ENOENT", ENOENT},
                                      {"ENOSPC", ENOSPC}, {"ENAMETOOLONG", ENAMETOOLONG},
                                      {"ENFILE", ENFILE}, {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM},
                                      {"EDQUOT", EDQUOT}};

struct FaultState {
    std::atomic<int> enabled = -1;  // -1: environment not read yet
    // Calls of each operation since the plan was set; compressing threads count too.
    std::atomic<long> calls[op_count] = {};
    long fail_at[op_count] = {};    // the call that fails, 0: none
    int signal_at[op_count] = {};   // instead of failing, that call raises this signal
    int errno_at[op_count] = {};    // the errno of the failure, 0: the operation's usual one
    bool delay_at[op_count] = {};   // instead of failing, that call is held up for a second
    bool no_tmpfile = false;        // unnamed files are refused
};
FaultState state;

// Allocations with operator new: "alloc:..." for the process's first
// thread, "thread-alloc:..." for every other thread, each counting its own.
// Read from the environment by the first allocation, before anything else,
// so that every allocation of the run is counted.
constexpr int kMostListed = 8;

// Which allocations of one thread fail: the listed numbers, and from the
// last of them on every `every`th one (0: none after it).
struct AllocRule {
    std::atomic<int> listed{0};
    std::atomic<long> at[kMostListed] = {};
    std::atomic<long> every{0};

    void clear() {
        listed = 0;
        every = 0;
    }
    bool active() const { return listed.load(std::memory_order_relaxed) > 0; }
    bool fails(long count) const {
        const int n = listed.load(std::memory_order_relaxed);
        if (n == 0) return false;
        for (int i = 0; i < n; ++i)
            if (at[i].load(std::memory_order_relaxed) == count) return true;
        const long last = at[n - 1].load(std::memory_order_relaxed);
        const long step = every.load(std::memory_order_relaxed);
        return step > 0 && count > last && (count - last) % step == 0;
    }
};

struct AllocPlan {
    std::atomic<bool> read{false};
    AllocRule main;
    AllocRule other;
    std::atomic<long> generation{0};  // a new plan restarts every thread's count
};
AllocPlan alloc_plan;

struct ThreadAllocs {
    int main = -1;  // -1: not known yet
    long generation = 0;
    long count = 0;
};
thread_local ThreadAllocs thread_allocs;

bool item_is(const char* p, std::size_t len, const char* name) {
    return std::strlen(name) == len && std::memcmp(name, p, len) == 0;
}

// "N", "N+M+...", each optionally followed by "/S": the numbers listed,
// then every Sth after the last. False, with the rule cleared, when the text
// is not of that form.
bool parse_alloc_rule(const char* text, const char* end, AllocRule& rule) {
    rule.clear();
    int listed = 0;
    long step = 0;
    const char* p = text;
    for (;;) {
        char* after = nullptr;
        const long n = std::strtol(p, &after, 10);
        if (after == p || n <= 0 || after > end || listed == kMostListed) return false;
        rule.at[listed++] = n;
        p = after;
        if (p < end && *p == '+') {
            ++p;
            continue;
        }
        if (p < end && *p == '/') {
            step = std::strtol(p + 1, &after, 10);
            if (after == p + 1 || step <= 0 || after != end) return false;
            p = after;
        }
        break;
    }
    if (p != end) return false;
    rule.every = step;
    rule.listed = listed;
    return true;
}

void parse_alloc_items(const char* plan) {
    alloc_plan.main.clear();
    alloc_plan.other.clear();
    for (const char* p = plan; p != nullptr && *p != '\0';) {
        const char* end = std::strchr(p, ',');
        const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        const char* colon = static_cast<const char*>(std::memchr(p, ':', len));
        if (colon != nullptr) {
            const std::size_t name_len = static_cast<std::size_t>(colon - p);
            if (item_is(p, name_len, "alloc")) (void)parse_alloc_rule(colon + 1, p + len, alloc_plan.main);
            if (item_is(p, name_len, "thread-alloc")) (void)parse_alloc_rule(colon + 1, p + len, alloc_plan.other);
        }
        p += len;
        if (*p == ',') ++p;
    }
    alloc_plan.generation.fetch_add(1);
}

// Whether this allocation is one the plan makes fail.
bool allocation_fails() {
    if (!alloc_plan.read.load(std::memory_order_acquire)) {
        // The process's first allocation, made before any second thread.
        alloc_plan.read = true;
        parse_alloc_items(std::getenv("TOLVA_FAULTS"));
    }
    if (!alloc_plan.main.active() && !alloc_plan.other.active()) return false;
    ThreadAllocs& t = thread_allocs;
    if (t.main < 0) t.main = ::syscall(SYS_gettid) == ::getpid() ? 1 : 0;
    const long generation = alloc_plan.generation.load(std::memory_order_relaxed);
    if (t.generation != generation) {
        t.generation = generation;
        t.count = 0;
    }
    return (t.main ? alloc_plan.main : alloc_plan.other).fails(++t.count);
}

void* allocate(std::size_t size) {
    if (allocation_fails()) throw std::bad_alloc();
    for (;;) {
        if (void* p = std::malloc(size != 0 ? size : 1)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

struct SignalName {
    const char* name;
    int number;
};
const SignalName signal_names[] = {
    {"hup", SIGHUP},   {"int", SIGINT},       {"quit", SIGQUIT},     {"ill", SIGILL},   {"trap", SIGTRAP},
    {"abrt", SIGABRT}, {"bus", SIGBUS},       {"fpe", SIGFPE},       {"kill", SIGKILL}, {"usr1", SIGUSR1},
    {"segv", SIGSEGV}, {"usr2", SIGUSR2},     {"pipe", SIGPIPE},     {"alrm", SIGALRM}, {"term", SIGTERM},
    {"stkflt", SIGSTKFLT}, {"xcpu", SIGXCPU}, {"xfsz", SIGXFSZ},     {"vtalrm", SIGVTALRM}, {"prof", SIGPROF},
    {"io", SIGIO},     {"pwr", SIGPWR},       {"sys", SIGSYS},       {"rtmin", SIGRTMIN},   {"rtmax", SIGRTMAX},
    {"stop", SIGSTOP},
};

// The signal of a lower-case name without "SIG" ("hup"), or 0.
int signal_named(const char* word, std::size_t length) {
    for (const SignalName& s : signal_names)
        if (std::strlen(s.name) == length && std::memcmp(s.name, word, length) == 0) return s.number;
    return 0;
}

void parse_plan(const char* plan) {
    for (int i = 0; i < op_count; ++i) {
        state.calls[i] = 0;
        state.fail_at[i] = 0;
        state.signal_at[i] = 0;
        state.errno_at[i] = 0;
        state.delay_at[i] = false;
    }
    state.no_tmpfile = false;
    if (plan == nullptr) return;
    const char* p = plan;
    while (*p != '\0') {
        const char* end = std::strchr(p, ',');
        std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        const char* colon = static_cast<const char*>(std::memchr(p, ':', len));
        if (item_is(p, len, "no-tmpfile")) state.no_tmpfile = true;
        if (colon != nullptr) {
            std::size_t name_len = static_cast<std::size_t>(colon - p);
            char* rest = nullptr;
            long n = std::strtol(colon + 1, &rest, 10);
            // "=name": the call is met by that signal instead ("=term", "=hup",
            // "=kill"); "=EPERM" and the like: it fails with that errno.
            int signal = 0, error = 0;
            bool delay = false;
            if (rest != nullptr && rest < p + len && *rest == '=') {
                const std::size_t word = static_cast<std::size_t>(p + len - rest - 1);
                auto is = [&](const char* text) { return std::strlen(text) == word && std::memcmp(rest + 1, text, word) == 0; };
                signal = signal_named(rest + 1, word);
                delay = is("delay");
                for (const NamedErrno& e : errno_names)
                    if (is(e.name)) error = e.value;
            }
            for (int i = 0; i < op_count; ++i) {
                if (std::strlen(op_names[i]) == name_len && std::memcmp(op_names[i], p, name_len) == 0 && n > 0) {
                    state.fail_at[i] = n;
                    state.signal_at[i] = signal;
                    state.errno_at[i] = error;
                    state.delay_at[i] = delay;
                }
            }
        }
        p += len;
        if (*p == ',') ++p;
    }
}

void read_environment() {
    const char* env = std::getenv("TOLVA_FAULTS");
    state.enabled = env != nullptr ? 1 : 0;
    if (state.enabled) parse_plan(env);
}

}  // namespace

void dos_fault_plan(const char* plan) {
    if (state.enabled < 0) read_environment();
    if (!state.enabled) return;
    parse_plan(plan);
    alloc_plan.read = true;
    parse_alloc_items(plan);
}

namespace dos_detail {

bool faults_enabled() {
    if (state.enabled < 0) read_environment();
    return state.enabled != 0;
}

bool fault_plan_only_threads() {
    if (!faults_enabled()) return true;
    if (alloc_plan.main.active() || alloc_plan.other.active()) return false;
    for (int i = 0; i < op_count; ++i)
        if (state.fail_at[i] != 0 && i != static_cast<int>(FaultOp::thread)) return false;
    return state.fail_at[static_cast<int>(FaultOp::thread)] != 0;
}

bool fault_hit(FaultOp op) {
    if (state.enabled == 0) return false;
    if (!faults_enabled()) return false;
    int i = static_cast<int>(op);
    if (state.calls[i].fetch_add(1) + 1 != state.fail_at[i]) return false;
    if (state.delay_at[i]) {
        // A window held open for a test to do something in; the call goes ahead.
        const struct timespec second = {1, 0};
        ::nanosleep(&second, nullptr);
        return false;
    }
    if (state.signal_at[i] != 0) {
        // A signal that arrives just as this call is made; the call itself
        // goes ahead (unless the signal ends the process first, as SIGKILL
        // does). Sent to the process, not the thread: compressing threads
        // leave interrupts to the thread that handles them. A stop is sent
        // to this thread, which then stops before the call, with the others.
        if (state.signal_at[i] == SIGSTOP) {
            ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), SIGSTOP);
        } else {
            ::kill(::getpid(), state.signal_at[i]);
        }
        return false;
    }
    errno = state.errno_at[i] != 0 ? state.errno_at[i] : op == FaultOp::write ? ENOSPC : EIO;
    return true;
}

bool unnamed_files_refused() { return faults_enabled() && state.no_tmpfile; }

}  // namespace dos_detail
}  // namespace tolva

// The seam's allocator; delete frees what it allocated. The replacements
// stay visible to the C++ run-time when it is a shared library, though the
// code around them is built with hidden symbols: otherwise its own calls
// would not come here.
#define TOLVA_REPLACEMENT __attribute__((visibility("default")))
TOLVA_REPLACEMENT void* operator new(std::size_t size) { return tolva::allocate(size); }
TOLVA_REPLACEMENT void* operator new[](std::size_t size) { return tolva::allocate(size); }
TOLVA_REPLACEMENT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return tolva::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
TOLVA_REPLACEMENT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return tolva::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
TOLVA_REPLACEMENT void operator delete(void* p) noexcept { std::free(p); }
TOLVA_REPLACEMENT void operator delete[](void* p) noexcept { std::free(p); }
TOLVA_REPLACEMENT void operator delete(void* p, std::size_t) noexcept { std::free(p); }
TOLVA_REPLACEMENT void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
TOLVA_REPLACEMENT void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
TOLVA_REPLACEMENT void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
