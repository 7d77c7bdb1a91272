// The fault plan: which call of which operation fails, read from TOLVA_FAULTS.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "dos/faults.h"
#include "dos_fault_seam.h"

namespace tolva {
namespace {

constexpr int op_count = static_cast<int>(dos_detail::FaultOp::count_);
constexpr const char* op_names[op_count] = {"write", "flush", "close", "rename", "read", "create", "open", "sync"};

struct FaultState {
    std::atomic<int> enabled = -1;  // -1: environment not read yet
    // Calls of each operation since the plan was set; compressing threads count too.
    std::atomic<long> calls[op_count] = {};
    long fail_at[op_count] = {};    // the call that fails, 0: none
    int signal_at[op_count] = {};   // instead of failing, that call raises this signal
};
FaultState state;

void parse_plan(const char* plan) {
    for (int i = 0; i < op_count; ++i) {
        state.calls[i] = 0;
        state.fail_at[i] = 0;
        state.signal_at[i] = 0;
    }
    if (plan == nullptr) return;
    const char* p = plan;
    while (*p != '\0') {
        const char* end = std::strchr(p, ',');
        std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        const char* colon = static_cast<const char*>(std::memchr(p, ':', len));
        if (colon != nullptr) {
            std::size_t name_len = static_cast<std::size_t>(colon - p);
            char* rest = nullptr;
            long n = std::strtol(colon + 1, &rest, 10);
            // "=term" or "=int": the call is interrupted by that signal instead.
            int signal = 0;
            if (rest != nullptr && rest < p + len && *rest == '=') {
                std::size_t word = static_cast<std::size_t>(p + len - rest - 1);
                if (word == 4 && std::memcmp(rest + 1, "term", 4) == 0) signal = SIGTERM;
                if (word == 3 && std::memcmp(rest + 1, "int", 3) == 0) signal = SIGINT;
            }
            for (int i = 0; i < op_count; ++i) {
                if (std::strlen(op_names[i]) == name_len && std::memcmp(op_names[i], p, name_len) == 0 && n > 0) {
                    state.fail_at[i] = n;
                    state.signal_at[i] = signal;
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
    if (state.enabled) parse_plan(plan);
}

namespace dos_detail {

bool faults_enabled() {
    if (state.enabled < 0) read_environment();
    return state.enabled != 0;
}

bool fault_hit(FaultOp op) {
    if (state.enabled == 0) return false;
    if (!faults_enabled()) return false;
    int i = static_cast<int>(op);
    if (state.calls[i].fetch_add(1) + 1 != state.fail_at[i]) return false;
    if (state.signal_at[i] != 0) {
        // An interrupt that arrives just as this call is made; the call itself
        // goes ahead. Sent to the process, not the thread: compressing threads
        // leave interrupts to the thread that handles them.
        ::kill(::getpid(), state.signal_at[i]);
        return false;
    }
    errno = op == FaultOp::write ? ENOSPC : EIO;
    return true;
}

}  // namespace dos_detail
}  // namespace tolva
