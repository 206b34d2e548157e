#pragma once
// A small HART-IP client for the server tests, made from the tool's codec: TCP or UDP to
// 127.0.0.1, each wait bounded by a deadline and ended by the bytes (or the close) it waits for.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "hart/hart_ip.h"

namespace t6420::sim::test {

class HartIpClient {
  public:
    HartIpClient(bool udp, std::uint16_t port) : m_udp(udp) {
        m_fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd >= 0 &&
                      ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~HartIpClient() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    HartIpClient(const HartIpClient&) = delete;
    HartIpClient& operator=(const HartIpClient&) = delete;

    bool connected() const { return m_connected; }
    bool Send(const std::vector<std::uint8_t>& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // Sends all of `bytes` unless the peer is gone; true also when the socket stayed full
    // for `timeout` (the peer is there but not reading).
    bool SendWithin(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd fd{m_fd, POLLOUT, 0};
            if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
                return true;
            }
            const ssize_t n =
                ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            sent += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        }
        return true;
    }

    // The next message within `timeout`; nullopt on silence, a close or an invalid stream.
    std::optional<hartip::Message> Next(std::chrono::milliseconds timeout = kTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const hartip::ParseResult parsed = hartip::ParseMessage(m_input);
            if (parsed.status == hartip::ParseStatus::Complete) {
                m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(parsed.used));
                return parsed.message;
            }
            if (parsed.status == hartip::ParseStatus::Invalid || !ReadSome(deadline)) {
                return std::nullopt;
            }
        }
    }

    // The answer to request `id` with `sequence`, skipping publish messages (counted) and stale
    // responses.
    std::optional<hartip::Message> Answer(hartip::MessageId id, std::uint16_t sequence,
                                          hartip::ReplyCheck* check) {
        while (std::optional<hartip::Message> message = Next()) {
            *check = hartip::CheckReply(*message, id, sequence);
            if (check->kind == hartip::ReplyKind::Publish) {
                ++publishes;
                continue;
            }
            if (check->kind != hartip::ReplyKind::Stale) {
                return message;
            }
        }
        return std::nullopt;
    }

    // Whether the server closed the connection within `timeout` (TCP), bytes before the close
    // being dropped.
    bool ClosedByServer(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadSome(deadline)) {
        }
        return m_closed;
    }

    int publishes = 0;
    static constexpr std::chrono::milliseconds kTimeout{3000};

  private:
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{m_fd, POLLIN, 0};
        if (m_closed || left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        std::uint8_t buffer[1024];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_closed = !m_udp;
            return false;
        }
        m_input.insert(m_input.end(), buffer, buffer + n);
        return true;
    }

    int m_fd = -1;
    bool m_udp = false;
    bool m_connected = false;
    bool m_closed = false;
    std::vector<std::uint8_t> m_input;
};

}  // namespace t6420::sim::test
