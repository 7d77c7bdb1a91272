// How many threads compress: --threads=N, else TOLVA_THREADS, else every CPU the process may use.
#include <cstdlib>

#include "driver/driver.h"
#include "driver_internal.h"

namespace tolva {

namespace {
constexpr unsigned long kMostThreads = 256;
}

// The messages name the range, so that a refused count says what to give.
unsigned parse_thread_count(const char* text, const char* context) {
    char* end = nullptr;
    const bool digits = text[0] >= '0' && text[0] <= '9';
    const unsigned long n = digits ? std::strtoul(text, &end, 10) : 0;
    if (!digits || *end != '\0' || n < 1 || n > kMostThreads) error_exit(ZE_BAD_ARGUMENTS, context);
    return static_cast<unsigned>(n);
}

namespace {
// TOLVA_THREADS as a count, or 0 when it is not set (or empty).
unsigned threads_from_environment() {
    const char* env = std::getenv("TOLVA_THREADS");
    if (env == nullptr || env[0] == '\0') return 0;
    return parse_thread_count(env, "invalid thread count in TOLVA_THREADS, not from 1 to 256");
}
}  // namespace

void check_thread_environment() { (void)threads_from_environment(); }

unsigned scan_threads(Run& run) {
    constexpr unsigned kMostScanning = 8;  // more only wait for one another in the name cache
    unsigned threads = run.settings.threads;
    if (threads == 0) {
        const char* env = std::getenv("TOLVA_THREADS");
        if (env != nullptr && env[0] != '\0') {
                    // An invalid count is refused where the run checks it.
            char* end = nullptr;
            const unsigned long n = env[0] >= '0' && env[0] <= '9' ? std::strtoul(env, &end, 10) : 0;
            threads = n >= 1 && n <= kMostThreads && *end == '\0' ? static_cast<unsigned>(n) : 1;
        } else {
            threads = usable_cpus();
        }
    }
    return threads <= 1 ? 0 : threads < kMostScanning ? threads : kMostScanning;
}

unsigned run_threads(Run& run) {
    if (run.settings.threads != 0) return run.settings.threads;
    const unsigned from_environment = threads_from_environment();
    return from_environment != 0 ? from_environment : usable_cpus();
}

}  // namespace tolva
