// Waiting for a port's input on Linux, through the waiter: a long wait is cut into slices so
// that the window paints between them.

#include <poll.h>

#include <cerrno>
#include <ctime>

#include "ports/ports.h"

namespace t6420::ports {

int WaitForInput(int fd, std::chrono::steady_clock::time_point deadline, IWaiter& waiter) {
    int flags = 0;
    int error = 0;
    waiter.WaitUntil(deadline, [&](IWaiter::Clock::duration atMost) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(atMost).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd p{fd, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) {
            return false;  // the waiter looks again for the rest of the time
        }
        if (ready < 0) {
            error = errno;
            flags = -1;
            return true;
        }
        flags = ready > 0 ? p.revents : 0;
        return ready > 0;
    });
    if (flags < 0) {
        errno = error;
    }
    return flags;
}

}  // namespace t6420::ports
