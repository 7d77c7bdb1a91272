// How many CPUs the process may run on: its affinity mask, not the machine's count.
#include <sched.h>

#include "dos/dos.h"

namespace tolva {

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace tolva
