#pragma once
// A raw serial device server for tests: it relays the bytes of one TCP client at a time to a
// serial device (the simulator's pseudo-terminal) and back, as ser2net's raw accepter does, and
// misbehaves as a script says: greets with a line of text and closes (a busy server), closes on
// request N, or answers request N with bytes that are no frame. It listens on 127.0.0.1, on a
// port the system picks.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace t6420::testing {

struct RawServerScript {
    std::string greeting;     // said to every client as it connects, and then the client is closed
    int closeAtRequest = -1;  // the client is closed when request N (0: the first) comes
    int garbageAtRequest = -1;  // request N is not relayed but answered with `garbage`
    std::vector<std::uint8_t> garbage = {0x01, 0x04, 0xEE, 0x13, 0x37};
};

class RawDeviceServer {
  public:
    RawDeviceServer(const std::filesystem::path& device, RawServerScript script)
        : m_script(std::move(script)) {
        m_device = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios raw{};
        if (m_device >= 0 && ::tcgetattr(m_device, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(m_device, TCSANOW, &raw);
        }
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_device < 0 || m_listener < 0 || ::pipe2(m_stop.data(), O_CLOEXEC) != 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~RawDeviceServer() {
        if (m_thread.joinable()) {
            (void)!::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (int fd : {m_device, m_listener, m_stop[0], m_stop[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    RawDeviceServer(const RawDeviceServer&) = delete;
    RawDeviceServer& operator=(const RawDeviceServer&) = delete;

    // 0 when it could not start.
    std::uint16_t port() const { return m_port; }
    // Requests seen, over every client.
    int requests() const { return m_requests.load(); }

  private:
    void Run() {
        int client = -1;
        bool replied = true;  // whether the device has spoken since the last request
        int current = -1;     // the request coming in
        std::array<std::uint8_t, 512> chunk{};
        for (;;) {
            std::vector<pollfd> fds = {
                {m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}, {m_device, POLLIN, 0}};
            if (client >= 0) {
                fds.push_back({client, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 || (fds[0].revents & POLLIN) != 0) {
                break;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0 && (client >= 0 || !m_script.greeting.empty())) {
                    (void)!::send(fd, m_script.greeting.data(), m_script.greeting.size(),
                                  MSG_NOSIGNAL);
                    ::close(fd);  // busy, or says so
                } else if (fd >= 0) {
                    client = fd;
                    const int on = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                }
            }
            if ((fds[2].revents & POLLIN) != 0) {
                const ssize_t n = ::read(m_device, chunk.data(), chunk.size());
                if (n > 0 && client >= 0) {
                    (void)!::send(client, chunk.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL);
                    replied = true;
                }
            }
            if (client >= 0 && fds.size() > 3 && (fds[3].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = ::recv(client, chunk.data(), chunk.size(), 0);
                if (n > 0 && replied) {
                    current = m_requests++;
                    replied = false;
                }
                if (n <= 0 || current == m_script.closeAtRequest) {
                    ::close(client);
                    client = -1;
                    replied = true;
                } else if (current == m_script.garbageAtRequest) {
                    (void)!::send(client, m_script.garbage.data(), m_script.garbage.size(),
                                  MSG_NOSIGNAL);
                    replied = true;
                } else {
                    (void)!::write(m_device, chunk.data(), static_cast<std::size_t>(n));
                }
            }
        }
        if (client >= 0) {
            ::close(client);
        }
    }

    RawServerScript m_script;
    int m_device = -1;
    int m_listener = -1;
    std::array<int, 2> m_stop{-1, -1};
    std::uint16_t m_port = 0;
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

}  // namespace t6420::testing
