// Starting the run's helper threads.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tolva {

// Starts a thread that runs `body`, with the interrupt signals blocked in it
// from its first instruction, so that the handler runs on the run's own
// thread, which owns what it cleans up. A thread that cannot start (the
// system's limit on processes or threads, no memory for its stack or its
// state) is no error: the result is then not joinable, errno tells why, and
// the caller goes on with the threads it has, down to its own alone.
std::thread start_thread(std::function<void()> body) noexcept;

// Starts up to `count` threads that each run `body`, as start_thread does:
// as many as can be had, perhaps none, in the order started.
std::vector<std::thread> start_threads(std::size_t count, const std::function<void()>& body) noexcept;

}  // namespace tolva
