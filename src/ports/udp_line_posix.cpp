// A UDP socket to one server on Linux: non-blocking, unconnected so that an answer from a new
// port of the server can be taken, and waits through the waiter.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ports/descriptor_io_posix.h"
#include "ports/ports.h"
#include "ports/tcp_line_base.h"
#include "ports/udp_line.h"

namespace t6420::ports {
namespace {

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    }
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

std::uint16_t PortOf(const sockaddr_storage& a) {
    return a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                  : reinterpret_cast<const sockaddr_in6&>(a).sin6_port;
}

class PosixUdpLine final : public UdpLine {
  public:
    PosixUdpLine(int fd, const sockaddr_storage& server, socklen_t size)
        : m_fd(fd), m_server(server), m_last(server), m_size(size) {}
    ~PosixUdpLine() override { ::close(m_fd); }
    PosixUdpLine(const PosixUdpLine&) = delete;
    PosixUdpLine& operator=(const PosixUdpLine&) = delete;

    bool Send(std::span<const std::uint8_t> datagram, std::string* why) override {
        for (;;) {
            const ssize_t n = ::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                       reinterpret_cast<const sockaddr*>(&m_server), m_size);
            if (n == static_cast<ssize_t>(datagram.size())) {
                return true;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            *why = n < 0 ? std::strerror(errno) : "the datagram went out cut short";
            return false;
        }
    }

    ReadResult ReceiveUntil(std::span<std::uint8_t> into,
                            std::chrono::steady_clock::time_point deadline,
                            IWaiter& waiter) override {
        for (;;) {
            sockaddr_storage from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, into.data(), into.size(), MSG_DONTWAIT | MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n >= 0) {
                if (!FromServer(from)) {
                    continue;  // another host's, or another port's once one is kept
                }
                m_last = from;
                ReadResult result;
                result.count = static_cast<std::size_t>(n);  // MSG_TRUNC: the whole length
                return result;
            }
            if (errno == EINTR) {
                continue;
            }
            // ECONNREFUSED and the like come from an earlier datagram's ICMP answer; an
            // unconnected socket does not report them, so anything else is a real failure.
            if (errno != EAGAIN) {
                ReadResult result;
                result.failed = true;
                result.why = std::strerror(errno);
                return result;
            }
            const int flags = waiter.Now() >= deadline ? 0 : WaitForInput(m_fd, deadline, waiter);
            if (flags <= 0) {
                ReadResult result;
                if (flags < 0) {
                    result.failed = true;
                    result.why = std::strerror(errno);
                }
                return result;
            }
        }
    }

    void KeepLastSender() override {
        m_server = m_last;
        m_kept = true;
    }

  private:
    bool FromServer(const sockaddr_storage& from) const {
        return SameHost(from, m_server) && (!m_kept || PortOf(from) == PortOf(m_server));
    }

    int m_fd;
    sockaddr_storage m_server;
    sockaddr_storage m_last;
    socklen_t m_size;
    bool m_kept = false;
};

}  // namespace

std::unique_ptr<UdpLine> OpenUdpLine(const NetworkAddress& address, std::string* error) {
    const std::string where = ServerName(address);
    std::string why;
    const Addresses found = ResolveAddress(address, SOCK_DGRAM, &why);
    // The first address the name has: UDP cannot tell a reachable one from another before an
    // answer, and the session's initiate waits for that answer anyway.
    const int fd =
        found ? ::socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) {
        if (found) {
            why = std::strerror(errno);
        }
        if (error != nullptr) {
            *error = "cannot reach " + where + ": " + why;
        }
        return nullptr;
    }
    sockaddr_storage server{};
    const auto size = static_cast<socklen_t>(found->ai_addrlen);
    std::memcpy(&server, found->ai_addr, found->ai_addrlen);
    return std::make_unique<PosixUdpLine>(fd, server, size);
}

}  // namespace t6420::ports
