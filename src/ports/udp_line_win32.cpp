// A UDP socket to one server on Windows: non-blocking, unconnected so that an answer from a new
// port of the server can be taken, and waits through the waiter.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mswsock.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ports/resolve.h"
#include "ports/tcp_line_base.h"
#include "ports/udp_line.h"
#include "ports/udp_line_server.h"
#include "ports/winsock_win32.h"

namespace t6420::ports {
namespace {

// The longest UDP payload over IPv4 (65535 less the IP and UDP headers). Winsock cuts a longer
// datagram than the buffer without telling its length, so it lands here whole first.
constexpr std::size_t kLongestDatagram = 65507;

class Win32UdpLine final : public UdpLine {
  public:
    Win32UdpLine(SOCKET socket, const sockaddr_storage& server, int size)
        : m_socket(socket), m_server(server), m_size(size), m_landing(kLongestDatagram) {}
    ~Win32UdpLine() override { ::closesocket(m_socket); }
    Win32UdpLine(const Win32UdpLine&) = delete;
    Win32UdpLine& operator=(const Win32UdpLine&) = delete;

    bool Send(std::span<const std::uint8_t> datagram, std::string* why) override {
        const int n = ::sendto(m_socket, reinterpret_cast<const char*>(datagram.data()),
                               static_cast<int>(datagram.size()), 0, m_server.to(), m_size);
        if (n == SOCKET_ERROR) {
            *why = SocketError(::WSAGetLastError());
        } else if (n != static_cast<int>(datagram.size())) {
            *why = "the datagram went out cut short";
        }
        return n == static_cast<int>(datagram.size());
    }

    ReadResult ReceiveUntil(std::span<std::uint8_t> into,
                            std::chrono::steady_clock::time_point deadline,
                            IWaiter& waiter) override {
        for (;;) {
            sockaddr_storage from{};
            const int n = Land(&from);
            if (n != SOCKET_ERROR) {
                if (!m_server.Takes(from)) {
                    continue;  // another host's, or another port's once one is kept
                }
                const auto count = static_cast<std::size_t>(n);
                std::copy_n(m_landing.begin(), std::min(count, into.size()), into.begin());
                ReadResult result;
                result.count = count;  // the whole length, when it was longer than `into`
                return result;
            }
            const int code = ::WSAGetLastError();
            // An earlier datagram's ICMP "port unreachable", where the system still reports it
            // although it was told not to: no answer from the server, not a broken line.
            if (code == WSAECONNRESET) {
                continue;
            }
            if (code != WSAEWOULDBLOCK) {
                return LineFailure(SocketError(code));
            }
            if (auto end = WaitToRead(m_socket, deadline, waiter)) {
                return *end;
            }
        }
    }

    void KeepLastSender() override { m_server.KeepLastSender(); }

  private:
    // The next datagram into the landing buffer, and who sent it: its length, or SOCKET_ERROR.
    int Land(sockaddr_storage* from) {
        int fromSize = sizeof *from;
        return ::recvfrom(m_socket, reinterpret_cast<char*>(m_landing.data()),
                          static_cast<int>(m_landing.size()), 0, reinterpret_cast<sockaddr*>(from),
                          &fromSize);
    }

    SOCKET m_socket;
    UdpServer m_server;
    int m_size;
    std::vector<std::uint8_t> m_landing;
};

// A non-blocking socket for the first address `address` names, which goes into `server`; or
// INVALID_SOCKET with the reason in `why`. The first: UDP cannot tell a reachable address from
// another before an answer, and the session's initiate waits for that answer anyway.
SOCKET ServerSocket(const NetworkAddress& address, sockaddr_storage* server, int* size,
                    std::string* why) {
    const Addresses found = ResolveAddress(address, SOCK_DGRAM, why);
    if (!found) {
        return INVALID_SOCKET;
    }
    const SOCKET s = ::WSASocketW(found->ai_family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                  WSA_FLAG_NO_HANDLE_INHERIT);
    u_long nonBlocking = 1;
    if (s == INVALID_SOCKET || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        *why = SocketError(::WSAGetLastError());
        if (s != INVALID_SOCKET) {
            ::closesocket(s);
        }
        return INVALID_SOCKET;
    }
    // Windows fails the next receive of an unconnected socket with WSAECONNRESET after an ICMP
    // "port unreachable" for any datagram sent; a server that is not up yet would break the line.
    BOOL report = FALSE;
    DWORD returned = 0;
    (void)::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
                     nullptr);
    std::memcpy(server, found->ai_addr, found->ai_addrlen);
    *size = static_cast<int>(found->ai_addrlen);
    return s;
}

}  // namespace

std::unique_ptr<UdpLine> OpenUdpLine(const NetworkAddress& address, std::string* error) {
    sockaddr_storage server{};
    int size = 0;
    std::string why;
    const SOCKET s = ServerSocket(address, &server, &size, &why);
    if (s == INVALID_SOCKET) {
        if (error != nullptr) {
            *error = "cannot reach " + ServerName(address) + ": " + why;
        }
        return nullptr;
    }
    return std::make_unique<Win32UdpLine>(s, server, size);
}

}  // namespace t6420::ports
