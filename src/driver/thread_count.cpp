// How many threads compress: --threads=N, else TOLVA_THREADS, else every CPU the process may use.
#include <cstdlib>

#include "base/settings.h"
#include "driver/driver.h"
#include "driver_internal.h"

namespace tolva {

namespace {
constexpr unsigned long kMostThreads = 256;
}

unsigned parse_thread_count(const char* text, const char* context) {
    char* end = nullptr;
    const bool digits = text[0] >= '0' && text[0] <= '9';
    const unsigned long n = digits ? std::strtoul(text, &end, 10) : 0;
    if (!digits || *end != '\0' || n < 1 || n > kMostThreads) error_exit(ZE_BAD_ARGUMENTS, context);
    return static_cast<unsigned>(n);
}

unsigned run_threads() {
    if (settings().threads != 0) return settings().threads;
    const char* env = std::getenv("TOLVA_THREADS");
    if (env != nullptr && env[0] != '\0') return parse_thread_count(env, "invalid thread count in TOLVA_THREADS");
    return usable_cpus();
}

}  // namespace tolva
