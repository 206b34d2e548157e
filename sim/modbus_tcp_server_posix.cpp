/*
 * Serves the gateway over POSIX sockets from a single thread. Start opens the listener and the
 * stop pipe. Run then polls the stop pipe, the listener and every client, reads bytes into each
 * client's buffer, cuts whole MBAP messages from it and answers them through
 * ModbusTcpGateway::Handle. The thread itself waits out a normal answer's delay before sending it,
 * so every client waits behind it. A late answer goes into `held` with a duplicated descriptor and
 * a due time, and the poll time-out is shortened so that it goes out on time. Stop signals the
 * pipe, joins the thread and frees the sockets.
 */
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "sim/modbus_tcp_server.h"
#include "sim/tcp_serving_posix.h"

namespace t6420::sim {

namespace {

using tcp::CloseFd;
using tcp::SendAll;

// More clients than a gateway serves at once are not let in: a flood of connections cannot
// make the simulator hoard sockets.
constexpr std::size_t kMaxClients = 8;

}  // namespace

// Owns the running server's descriptors; destroying it closes the clients, the held descriptors
// and the listener.
struct ModbusTcpServer::Sockets {
    int listener = -1;
    tcp::StopPipe stop;
    struct Client {
        int fd = -1;
        // Bytes read but not yet cut into whole messages; a message may arrive over several recv
        // calls.
        std::vector<std::uint8_t> input;
    };
    std::vector<Client> clients;
    // Replies held back by the late knob: the connection's descriptor is kept open for them.
    struct Held {
        // A dup of the client's descriptor, so closing the client entry does not cut off the held
        // reply.
        int fd = -1;
        std::vector<std::uint8_t> bytes;
        Clock::time_point due;
    };
    std::vector<Held> held;

    ~Sockets() {
        for (Client& client : clients) {
            CloseFd(client.fd);
        }
        for (Held& h : held) {
            CloseFd(h.fd);
        }
        CloseFd(listener);
    }
};

ModbusTcpServer::ModbusTcpServer() = default;

ModbusTcpServer::~ModbusTcpServer() {
    Stop();
}

bool ModbusTcpServer::Start(const ModbusTcpSettings& settings, const Knobs& knobs,
                            Instrument* shared, std::string* error) {
    // Stops any running server first, so Start can restart one.
    Stop();
    auto gateway = ModbusTcpGateway::Make(settings, knobs, shared, error);
    if (!gateway) {
        return false;
    }
    auto sockets = std::make_unique<Sockets>();
    sockaddr_in address{};
    sockets->listener =
        tcp::Listen("MODBUS TCP", settings.bindAddress, settings.port, &address, error);
    // On these early returns `sockets` is destroyed, which closes what it opened.
    if (sockets->listener < 0) {
        return false;
    }
    if (!sockets->stop.Open("MODBUS TCP", error)) {
        return false;
    }
    // Read from the bound address, so with port 0 it is the port the system picked.
    m_port = ntohs(address.sin_port);
    m_gateway = std::move(gateway);
    m_sockets = std::move(sockets);
    // The thread starts only after m_gateway and m_sockets are set, since Run reads both.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void ModbusTcpServer::Stop() {
    // Only a running thread is signalled; m_gateway is kept, so gateway() still works after Stop.
    if (m_thread.joinable()) {
        m_sockets->stop.Request();
        m_thread.join();
    }
    m_sockets.reset();
    m_port = 0;
}

void ModbusTcpServer::Run() {
    Sockets& s = *m_sockets;
    ModbusTcpGateway& gateway = *m_gateway;
    std::array<std::uint8_t, 512> chunk{};
    for (;;) {
        Clock::time_point now = Clock::now();
        int timeout = -1;
        for (const Sockets::Held& h : s.held) {
            // The time-out is the nearest held due time, never below 0: replies due in 30 ms and
            // 10 ms give 10; with nothing held it stays -1, waiting without limit.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(h.due - now).count();
            timeout = static_cast<int>(
                std::max<long long>(0, timeout < 0 ? ms : std::min<long long>(timeout, ms)));
        }
        std::vector<pollfd> fds = {{s.stop.ReadEnd(), POLLIN, 0}, {s.listener, POLLIN, 0}};
        for (const Sockets::Client& client : s.clients) {
            fds.push_back({client.fd, POLLIN, 0});
        }
        // An interrupted poll just runs the loop again.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            return;
        }
        // fds[0] is the stop pipe, fds[1] the listener, fds[2 + i] client i.
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        now = Clock::now();
        for (Sockets::Held& h : s.held) {
            if (h.due <= now) {
                SendAll(h.fd, h.bytes);  // to a client that may be long gone
                CloseFd(h.fd);
            }
        }
        // Removes the held replies sent above, whose descriptors were closed.
        std::erase_if(s.held, [](const Sockets::Held& h) { return h.fd < 0; });
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Past kMaxClients a connection is still accepted, then closed at once, so it does not
            // wait in the backlog.
            if (fd >= 0 && s.clients.size() < kMaxClients) {
                const int yes = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                s.clients.push_back({fd, {}});
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        for (std::size_t i = 0; i < s.clients.size(); ++i) {
            Sockets::Client& client = s.clients[i];
            bool end = false;
            // A client accepted in this round has no entry in fds yet.
            if (2 + i < fds.size() && (fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::recv(client.fd, chunk.data(), chunk.size(), 0);
                // Zero (the peer closed) or an error ends the connection.
                end = n <= 0;
                if (n > 0) {
                    client.input.insert(client.input.end(), chunk.begin(), chunk.begin() + n);
                }
            }
            while (!end) {
                const auto length = ModbusTcpGateway::ParseLength(client.input);
                if (!length) {
                    end = true;  // no MBAP header: the stream is out of step
                    break;
                }
                // Length 0 means the header is incomplete; otherwise wait until the whole message
                // is buffered.
                if (*length == 0 || client.input.size() < *length) {
                    break;
                }
                const std::vector<std::uint8_t> message(
                    client.input.begin(), client.input.begin() + static_cast<long>(*length));
                client.input.erase(client.input.begin(),
                                   client.input.begin() + static_cast<long>(*length));
                ModbusTcpGateway::Answer answer = gateway.Handle(message, Clock::now());
                if (answer.kind == ModbusTcpGateway::Answer::Kind::Close) {
                    end = true;
                } else if (answer.kind == ModbusTcpGateway::Answer::Kind::None) {
                    // A broadcast gets no answer, so the next buffered message is parsed.
                    continue;
                } else if (answer.late) {
                    s.held.push_back(
                        {::dup(client.fd), std::move(answer.bytes), Clock::now() + answer.delay});
                } else if (!s.stop.Wait(answer.delay)) {
                    return;
                } else {
                    end = !SendAll(client.fd, answer.bytes);
                }
            }
            if (end) {
                CloseFd(client.fd);
            }
        }
        std::erase_if(s.clients, [](const Sockets::Client& c) { return c.fd < 0; });
    }
}

}  // namespace t6420::sim
