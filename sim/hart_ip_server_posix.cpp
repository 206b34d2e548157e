/*
 * Runs the HART-IP server's sockets on a thread of its own. Start builds the gateway, binds a TCP
 * listener and a UDP socket to one address and port, then starts Run; Stop signals the stop pipe
 * and joins. Each turn of Run polls the stop pipe, listener, UDP socket and every TCP client, with
 * a timeout set by the next publish or the nearest session expiry. It then accepts a connection,
 * handles one datagram, reads and handles TCP messages, ends expired sessions and sends a due
 * publish message.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "sim/hart_ip_server.h"
#include "sim/tcp_serving_posix.h"

namespace t6420::sim {

namespace {

using tcp::CloseFd;
using tcp::SendAll;

// More clients than a gateway serves at once are not let in: a flood of connections cannot
// make the simulator hoard sockets.
constexpr std::size_t kMaxTcpClients = 8;
constexpr std::size_t kMaxUdpPeers = 8;

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Milliseconds to the deadline, rounded up so poll does not wake just before it: 1.2 ms left gives
// 2. A past deadline gives 0, and the wait is capped at one minute.
int PollTimeout(Clock::time_point now, Clock::time_point deadline) {
    if (deadline <= now) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

struct HartIpServer::Sockets {
    int tcp = -1;
    int udp = -1;
    tcp::StopPipe stop;
    struct TcpClient {
        int fd = -1;
        std::vector<std::uint8_t> input;
        HartIpGateway::Session session;
    };
    std::vector<TcpClient> clients;
    struct UdpPeer {
        sockaddr_in address{};
        HartIpGateway::Session session;
    };
    // Keyed by IPv4 address and port as received, in network byte order.
    std::map<std::pair<std::uint32_t, std::uint16_t>, UdpPeer> peers;

    // Dropping a Sockets closes the client, listener and UDP descriptors it holds, which also
    // cleans up after a Start that failed halfway.
    ~Sockets() {
        for (TcpClient& client : clients) {
            CloseFd(client.fd);
        }
        CloseFd(tcp);
        CloseFd(udp);
    }
};

HartIpServer::HartIpServer() = default;

HartIpServer::~HartIpServer() {
    Stop();
}

bool HartIpServer::Start(const HartIpSettings& settings, const Knobs& knobs, Instrument* shared,
                         std::string* error) {
    // A running server is stopped first, so calling Start again restarts it.
    Stop();
    auto gateway = HartIpGateway::Make(settings, knobs, shared, error);
    if (!gateway) {
        return false;
    }
    auto sockets = std::make_unique<Sockets>();
    sockaddr_in address{};
    sockets->tcp = tcp::Listen("HART-IP", settings.bindAddress, settings.port, &address, error);
    if (sockets->tcp < 0) {
        return false;
    }
    // Port 0 let the system pick for TCP; UDP takes the same number.
    sockets->udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sockets->udp < 0 ||
        ::bind(sockets->udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = Errno("HART-IP: cannot bind UDP " + settings.bindAddress + ":" +
                       std::to_string(ntohs(address.sin_port)));
        return false;
    }
    if (!sockets->stop.Open("HART-IP", error)) {
        return false;
    }
    // The members are set only once every socket is open and before the thread starts, so Run
    // finds them complete.
    m_port = ntohs(address.sin_port);
    m_timedOut = 0;
    m_gateway = std::move(gateway);
    m_sockets = std::move(sockets);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void HartIpServer::Stop() {
    // The join comes before the reset because Run uses the sockets until it returns.
    if (m_thread.joinable()) {
        m_sockets->stop.Request();
        m_thread.join();
    }
    m_sockets.reset();
    m_port = 0;
}

void HartIpServer::Run() {
    Sockets& s = *m_sockets;
    HartIpGateway& gateway = *m_gateway;
    const HartIpGateway::Wait wait = [&s](std::chrono::milliseconds delay) {
        return s.stop.Wait(delay);
    };
    const auto publishEvery = gateway.settings().publishEvery;
    Clock::time_point nextPublish = Clock::now() + publishEvery;
    // One byte more than the longest message: a longer datagram fills the buffer, no byte count
    // can match its size, and it is dropped.
    std::vector<std::uint8_t> datagram(kHartIpMaxMessage + 1);
    std::array<std::uint8_t, 512> chunk{};

    const auto expiry = &HartIpGateway::Expiry;
    for (;;) {
        Clock::time_point now = Clock::now();
        Clock::time_point deadline = now + std::chrono::seconds(60);
        if (publishEvery.count() > 0) {
            deadline = std::min(deadline, nextPublish);
        }
        std::vector<pollfd> fds = {
            {s.stop.ReadEnd(), POLLIN, 0}, {s.tcp, POLLIN, 0}, {s.udp, POLLIN, 0}};
        for (const Sockets::TcpClient& client : s.clients) {
            fds.push_back({client.fd, POLLIN, 0});
            deadline = std::min(deadline, expiry(client.session));
        }
        for (const auto& [key, peer] : s.peers) {
            deadline = std::min(deadline, expiry(peer.session));
        }
        // A poll failure other than an interruption ends the thread.
        if (::poll(fds.data(), fds.size(), PollTimeout(now, deadline)) < 0 && errno != EINTR) {
            return;
        }
        // A stop request is honoured before anything else is served.
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        now = Clock::now();

        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(s.tcp, nullptr, nullptr, SOCK_CLOEXEC);
            // Past kMaxTcpClients a connection is accepted and closed at once rather than left
            // waiting.
            if (fd >= 0 && s.clients.size() < kMaxTcpClients) {
                const int yes = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                Sockets::TcpClient client;
                client.fd = fd;
                // A client that opens no session goes as an idle session would.
                client.session.lastHeard = now;
                client.session.inactivity = gateway.settings().minInactivity;
                s.clients.push_back(std::move(client));
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        if ((fds[2].revents & POLLIN) != 0) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(s.udp, datagram.data(), datagram.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            // A failed recvfrom gives n < 0 and an empty message, which the n > 0 test drops.
            std::vector<std::uint8_t> message(datagram.begin(),
                                              datagram.begin() + std::max<ssize_t>(n, 0));
            const auto length = HartIpGateway::ParseLength(message);
            // One datagram, one whole message: anything else is dropped.
            const auto key = std::make_pair(from.sin_addr.s_addr, from.sin_port);
            // A new peer is admitted only while fewer than kMaxUdpPeers exist; known peers are
            // always served.
            if (n > 0 && length && *length == message.size() &&
                (s.peers.count(key) != 0 || s.peers.size() < kMaxUdpPeers)) {
                Sockets::UdpPeer& peer = s.peers[key];
                peer.address = from;
                const auto out = gateway.Handle(peer.session, message, now, wait);
                for (const auto& reply : out.messages) {
                    ::sendto(s.udp, reply.data(), reply.size(), 0,
                             reinterpret_cast<const sockaddr*>(&from), sizeof from);
                }
                // A peer is kept only while its session is open, so a stray request leaves no
                // entry behind.
                if (!peer.session.open) {
                    s.peers.erase(key);
                }
            }
        }
        for (std::size_t i = 0; i < s.clients.size(); ++i) {
            Sockets::TcpClient& client = s.clients[i];
            bool end = false;
            // A client accepted in this round has no entry in fds yet.
            const bool polled = 3 + i < fds.size();
            if (polled && (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::recv(client.fd, chunk.data(), chunk.size(), 0);
                // recv returning 0 means the client closed, and below 0 an error; either ends it.
                end = n <= 0;
                if (n > 0) {
                    client.input.insert(client.input.end(), chunk.begin(), chunk.begin() + n);
                }
            }
            // One read may bring several messages, so the buffer is handled until no whole message
            // is left.
            while (!end) {
                const auto length = HartIpGateway::ParseLength(client.input);
                if (!length) {
                    end = true;  // a byte count no message has: the stream is out of step
                    break;
                }
                if (*length == 0 || client.input.size() < *length) {
                    break;
                }
                const std::vector<std::uint8_t> message(
                    client.input.begin(), client.input.begin() + static_cast<long>(*length));
                client.input.erase(client.input.begin(),
                                   client.input.begin() + static_cast<long>(*length));
                // Handling restarts the session's timer, so the expiry test below sees the new
                // time.
                const auto out = gateway.Handle(client.session, message, now, wait);
                for (const auto& reply : out.messages) {
                    end = end || !SendAll(client.fd, reply);
                }
                end = end || out.endConnection;
            }
            // Only a client not already ending counts as timed out.
            if (!end && expiry(client.session) <= now) {
                end = true;
                ++m_timedOut;
            }
            if (end) {
                CloseFd(client.fd);
            }
        }
        std::erase_if(s.clients, [](const Sockets::TcpClient& c) { return c.fd < 0; });
        for (auto it = s.peers.begin(); it != s.peers.end();) {
            if (expiry(it->second.session) <= now) {
                ++m_timedOut;
                it = s.peers.erase(it);
            } else {
                ++it;
            }
        }
        if (publishEvery.count() > 0 && now >= nextPublish) {
            // The next publish is timed from now, so a late wake-up does not send extra ones to
            // catch up.
            nextPublish = now + publishEvery;
            const std::vector<std::uint8_t> publish = gateway.Publish();
            for (Sockets::TcpClient& client : s.clients) {
                // A TCP client gets publish messages only with an open session; a failed send ends
                // it.
                if (client.session.open && !SendAll(client.fd, publish)) {
                    CloseFd(client.fd);
                }
            }
            std::erase_if(s.clients, [](const Sockets::TcpClient& c) { return c.fd < 0; });
            // Every peer left in the map has an open session, so each gets the publish.
            for (const auto& [key, peer] : s.peers) {
                ::sendto(s.udp, publish.data(), publish.size(), 0,
                         reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address);
            }
        }
    }
}

}  // namespace t6420::sim
