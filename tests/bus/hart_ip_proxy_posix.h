#pragma once
// A HART-IP peer that misbehaves, for the fault tests: it listens on 127.0.0.1 (a port of the
// system's choice) and passes each TCP connection on to a real server, except that the first
// connection meets the fault. Later connections pass unharmed, so that a client that opens its
// session anew gets through.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "hart/hart_ip.h"

namespace t6420::test {

class HartIpFaultProxy {
  public:
    enum class Fault {
        Silent,   // reads everything and answers nothing
        Garbage,  // answers the PDU after `afterPdus` with bytes that are no message
        Close,    // closes the connection at the PDU after `afterPdus`
    };

    HartIpFaultProxy(std::uint16_t serverPort, Fault fault, int afterPdus = 0)
        : m_serverPort(serverPort), m_fault(fault), m_afterPdus(afterPdus) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t size = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~HartIpFaultProxy() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_listener);
    }
    HartIpFaultProxy(const HartIpFaultProxy&) = delete;
    HartIpFaultProxy& operator=(const HartIpFaultProxy&) = delete;

    std::uint16_t port() const { return m_port; }  // 0 when it could not listen

  private:
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // Waits up to a tenth of a second for `fd`, so that a stop is seen soon.
    static bool Readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 100) > 0;
    }

    void Run() {
        bool first = true;
        while (!m_stop) {
            if (!Readable(m_listener)) {
                continue;
            }
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            Serve(client, first);
            first = false;
            ::close(client);
        }
    }

    // One connection until either side closes or the fault ends it.
    void Serve(int client, bool faulty) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(m_serverPort);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(server);
            return;
        }
        std::vector<std::uint8_t> fromClient;
        int pdus = 0;
        while (!m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) {
                continue;
            }
            std::uint8_t buffer[1024];
            if ((p[1].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0 ||
                    ::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                    break;
                }
            }
            if ((p[0].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            if (faulty && m_fault == Fault::Silent) {
                continue;
            }
            fromClient.insert(fromClient.end(), buffer, buffer + n);
            // Whole messages are passed on one by one, so that the fault meets a PDU exactly.
            for (;;) {
                const hartip::ParseResult parsed = hartip::ParseMessage(fromClient);
                if (parsed.status != hartip::ParseStatus::Complete) {
                    break;
                }
                const bool pdu = parsed.message.header.id == hartip::MessageId::TokenPassingPdu;
                if (faulty && pdu && pdus++ == m_afterPdus) {
                    if (m_fault == Fault::Garbage) {
                        const std::uint8_t garbage[] = {0x47, 0x45, 0x54, 0x20, 0x2F, 0x20,
                                                        0x48, 0x54, 0x54, 0x50, 0x0D, 0x0A};
                        (void)::send(client, garbage, sizeof garbage, MSG_NOSIGNAL);
                    }
                    ::close(server);
                    return;
                }
                (void)::send(server, fromClient.data(), parsed.used, MSG_NOSIGNAL);
                fromClient.erase(fromClient.begin(),
                                 fromClient.begin() + static_cast<std::ptrdiff_t>(parsed.used));
            }
        }
        ::close(server);
    }

    std::uint16_t m_serverPort;
    Fault m_fault;
    int m_afterPdus;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace t6420::test
