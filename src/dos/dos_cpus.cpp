// How many CPUs the process may run on (its affinity mask, not the machine's
// count), how many files it may open, and how the allocator serves the
// threads that run on them.
#include <sched.h>
#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "dos/dos.h"

namespace tolva {

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

unsigned open_file_limit(unsigned most) {
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most) return most;
    return static_cast<unsigned>(limit.rlim_cur);
}

void limit_allocator_pools(unsigned most) {
#if defined(__GLIBC__)
    // By default every thread may get a heap of its own, and each keeps the
    // memory freed in it for itself: the peak is the sum of every thread's.
    // Each further heap also reserves 64 MiB of address space for good: under
    // a limit on the address space the threads share the one heap, so that
    // what they leave when they end serves the run's own thread.
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) most = 1;
    (void)::mallopt(M_ARENA_MAX, static_cast<int>(most));
#else
    (void)most;
#endif
}

}  // namespace tolva
