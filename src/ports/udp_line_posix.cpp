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
#include "ports/resolve.h"
#include "ports/tcp_line_base.h"
#include "ports/udp_line.h"
#include "ports/udp_line_server.h"

namespace t6420::ports {
namespace {

class PosixUdpLine final : public UdpLine {
  public:
    PosixUdpLine(int fd, const sockaddr_storage& server, socklen_t size)
        : m_fd(fd), m_server(server), m_size(size) {}
    ~PosixUdpLine() override { ::close(m_fd); }
    PosixUdpLine(const PosixUdpLine&) = delete;
    PosixUdpLine& operator=(const PosixUdpLine&) = delete;

    bool Send(std::span<const std::uint8_t> datagram, std::string* why) override {
        for (;;) {
            const ssize_t n = ::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                       m_server.to(), m_size);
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
                if (!m_server.Takes(from)) {
                    continue;  // another host's, or another port's once one is kept
                }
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

    void KeepLastSender() override { m_server.KeepLastSender(); }

  private:
    int m_fd;
    UdpServer m_server;
    socklen_t m_size;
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
