// Waiting for a port's input on Linux, through the waiter: a long wait is cut into slices so
// that the window paints between them. And whole writes to a descriptor.

#include <poll.h>

#include <cerrno>
#include <ctime>

#include "ports/descriptor_io_posix.h"
#include "ports/ports.h"

namespace t6420::ports {

int WaitForInput(int fd, std::chrono::steady_clock::time_point deadline, IWaiter& waiter) {
    return WaitForEvents(fd, POLLIN, deadline, waiter);
}

int WaitForEvents(int fd, short events, std::chrono::steady_clock::time_point deadline,
                  IWaiter& waiter) {
    int flags = 0;
    int error = 0;
    waiter.WaitUntil(deadline, [&](IWaiter::Clock::duration atMost) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(atMost).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd p{fd, events, 0};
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

bool PutAll(int fd, std::span<const std::uint8_t> bytes,
            const std::function<ssize_t(std::span<const std::uint8_t> rest)>& put) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = put(bytes.subspan(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // Only a full output queue does this; wait for room a little, not for ever.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace t6420::ports
