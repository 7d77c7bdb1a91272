// Starting helper threads with the interrupt signals blocked in them.
#include "dos/threads.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "dos/dos.h"
#include "dos_fault_seam.h"

namespace tolva {

std::thread start_thread(std::function<void()> body) noexcept {
    // The new thread inherits the blocked mask: no signal can reach it
    // before it could block them itself.
    InterruptBlock mask;
    if (dos_detail::fault_hit(dos_detail::FaultOp::thread)) {
        errno = EAGAIN;
        return {};
    }
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        errno = e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    return {};
}

}  // namespace tolva
