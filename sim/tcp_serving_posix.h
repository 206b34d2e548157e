#pragma once
// What the simulator's TCP servers (HART-IP, MODBUS TCP) share on Linux: a listening socket on
// an IPv4 address of the knobs' choosing, whole sends that never block on a client, and closing
// a descriptor once.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace t6420::sim::tcp {

inline void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// False when the client is gone, or reads its answers so little that they no longer fit in the
// socket: a client that floods without reading is let go rather than holding the server.
inline bool SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A TCP socket listening on `bindAddress`:`port` (port 0: the system picks; `bound` tells which).
// -1 with the reason, "<what>: ...", when the address is no IPv4 address or the system refuses.
inline int Listen(const std::string& what, const std::string& bindAddress, std::uint16_t port,
                  sockaddr_in* bound, std::string* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1) {
        *error = what + ": '" + bindAddress + "' is no IPv4 address";
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    socklen_t length = sizeof address;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = what + ": cannot listen on TCP " + bindAddress + ":" + std::to_string(port) +
                 ": " + std::strerror(errno);
        CloseFd(fd);
        return -1;
    }
    *bound = address;
    return fd;
}

// The pipe that ends a server's thread: a byte in it is the request, and every wait of the
// thread watches its read end.
class StopPipe {
  public:
    StopPipe() = default;
    ~StopPipe() {
        CloseFd(m_fds[0]);
        CloseFd(m_fds[1]);
    }
    StopPipe(const StopPipe&) = delete;
    StopPipe& operator=(const StopPipe&) = delete;

    // False with the reason, "<what>: cannot make the stop pipe: ...".
    bool Open(const std::string& what, std::string* error) {
        if (::pipe2(m_fds, O_CLOEXEC) != 0) {
            *error = what + ": cannot make the stop pipe: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    int ReadEnd() const { return m_fds[0]; }
    void Request() const {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_fds[1], &byte, 1);
    }
    // Waits `delay` unless a stop comes first; false when it did.
    bool Wait(std::chrono::milliseconds delay) const {
        pollfd fd{m_fds[0], POLLIN, 0};
        return delay.count() <= 0 || ::poll(&fd, 1, static_cast<int>(delay.count())) == 0;
    }

  private:
    int m_fds[2] = {-1, -1};
};

}  // namespace t6420::sim::tcp
