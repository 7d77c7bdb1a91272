// Starting the run's helper threads.
#pragma once

#include <functional>
#include <thread>

namespace tolva {

// Starts a thread that runs `body`, with the interrupt signals blocked in it
// from its first instruction, so that the handler runs on the run's own
// thread, which owns what it cleans up. A thread that cannot start (the
// system's limit on processes or threads, no memory for its stack or its
// state) is no error: the result is then not joinable, errno tells why, and
// the caller goes on with the threads it has, down to its own alone.
std::thread start_thread(std::function<void()> body) noexcept;

}  // namespace tolva
