// Starting helper threads with the interrupt signals blocked in them.
#include "dos/threads.h"

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>

#include "dos/dos.h"
#include "dos_fault_seam.h"

namespace tolva {
namespace {

constexpr std::size_t kLimitedStack = 256 * 1024;
constexpr std::size_t kStackShare = 16;  // under a limit, stacks take at most this part of it

// Under a limit on the address space, the most helper threads that may run
// at once (-1: no such bound), and how many run.
std::atomic<long> most_running{-1};
std::atomic<long> running{0};

// Under a limit on the address space, what each thread reserves counts
// against it for the rest of the run: a stack of the stack limit's size
// (8 MiB by default, kept for reuse once the thread ends) and a heap of its
// own of 64 MiB. The threads then take small stacks, which their work
// never comes near, and share the one heap, so that more threads leave the
// run's own thread almost the room of a one-thread run.
void fit_threads_to_address_limit() {
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    limit_allocator_pools(1);
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) != 0) return;
    std::size_t size = 0;
    if (::pthread_attr_getstacksize(&attr, &size) == 0 && size > kLimitedStack &&
        ::pthread_attr_setstacksize(&attr, kLimitedStack) == 0 && ::pthread_setattr_default_np(&attr) == 0)
        size = kLimitedStack;
    ::pthread_attr_destroy(&attr);
    // However small, the stacks of many threads add up: a tight limit gets
    // fewer threads, down to the run's own.
    if (size > 0) most_running = static_cast<long>(limit.rlim_cur / kStackShare / size);
#endif
}

// Counts a thread as running until its body returns.
struct Running {
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Running() = default;
    ~Running() { running.fetch_sub(1); }
};

}  // namespace

std::thread start_thread(std::function<void()> body) noexcept {
    static std::once_flag fitted;
    std::call_once(fitted, fit_threads_to_address_limit);
    // The new thread inherits the blocked mask: no signal can reach it
    // before it could block them itself.
    InterruptBlock mask;
    if (dos_detail::fault_hit(dos_detail::FaultOp::thread)) {
        errno = EAGAIN;
        return {};
    }
    const long most = most_running.load();
    if (running.fetch_add(1) >= most && most >= 0) {
        running.fetch_sub(1);
        errno = EAGAIN;
        return {};
    }
    try {
        return std::thread([body = std::move(body)] {
            const Running counted;
            body();
        });
    } catch (const std::system_error& e) {
        running.fetch_sub(1);
        errno = e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        running.fetch_sub(1);
        errno = ENOMEM;
    }
    return {};
}

std::vector<std::thread> start_threads(std::size_t count, const std::function<void()>& body) noexcept {
    std::vector<std::thread> threads;
    try {
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::thread t = start_thread(body);  // the copy of body may allocate
            if (!t.joinable()) break;
            threads.push_back(std::move(t));  // room reserved: cannot throw
        }
    } catch (...) {
        // No room for the list, or for a copy of body: the threads started go on.
    }
    return threads;
}

}  // namespace tolva
