// The signals that end the run as an interrupt does.
#include <signal.h>

#include "dos/dos.h"

namespace tolva {

void add_interrupt_signals(sigset_t& set) {
    // Asynchronous requests to end: from the terminal, another process, a
    // timer or a resource limit. SIGXCPU comes before the hard CPU limit
    // kills the process outright, so there is still time to clean up.
    static constexpr int kEnding[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                      SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
    for (int signal : kEnding) sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
}

}  // namespace tolva
