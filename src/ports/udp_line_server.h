#pragma once
// Inside the port layer: which datagrams a UDP line takes, alike on every system. Those of the
// server's host from any port, until the port of the last one is kept; then that port's only.

#ifdef _WIN32
#include "ports/winsock_win32.h"
#else
#include "ports/sockets_posix.h"
#endif

#include <cstring>

namespace t6420::ports {

class UdpServer {
  public:
    explicit UdpServer(const sockaddr_storage& server) : m_server(server), m_last(server) {}

    // The address datagrams go to.
    const sockaddr* to() const { return reinterpret_cast<const sockaddr*>(&m_server); }

    // Whether a datagram from `from` is the server's; if so, it is the last sender.
    bool Takes(const sockaddr_storage& from) {
        if (!SameHost(from) || (m_kept && PortOf(from) != PortOf(m_server))) {
            return false;
        }
        m_last = from;
        return true;
    }

    void KeepLastSender() {
        m_server = m_last;
        m_kept = true;
    }

  private:
    bool SameHost(const sockaddr_storage& a) const {
        if (a.ss_family != m_server.ss_family) {
            return false;
        }
        if (a.ss_family == AF_INET) {
            return std::memcmp(&reinterpret_cast<const sockaddr_in&>(a).sin_addr,
                               &reinterpret_cast<const sockaddr_in&>(m_server).sin_addr,
                               sizeof(in_addr)) == 0;
        }
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(m_server).sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    static unsigned short PortOf(const sockaddr_storage& a) {
        return a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                      : reinterpret_cast<const sockaddr_in6&>(a).sin6_port;
    }

    sockaddr_storage m_server;
    sockaddr_storage m_last;
    bool m_kept = false;
};

}  // namespace t6420::ports
