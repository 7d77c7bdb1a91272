// Private: holding off SIGINT and SIGTERM while a file is created and registered.
#pragma once

#include <signal.h>

namespace tolva::dos_detail {

// Blocks SIGINT and SIGTERM for the life of the object, so that a file and
// its registration for removal come into being together.
class InterruptGuard {
public:
    InterruptGuard() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, &saved_);
    }
    ~InterruptGuard() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    sigset_t saved_;
};

}  // namespace tolva::dos_detail
