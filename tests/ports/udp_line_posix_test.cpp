// The UDP line against sockets of the test's own on loopback: a server that answers from a new
// port, strangers whose datagrams are dropped, silence, and a datagram too long for the buffer.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/virtual_waiter.h"
#include "core/waiter.h"
#include "ports/udp_line.h"

namespace t6420::ports {
namespace {

using namespace std::chrono_literals;

// A UDP socket bound to `host` with a port the system chose; reads wait three seconds at most.
class Peer {
  public:
    explicit Peer(const char* host = "127.0.0.1") {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &addr.sin_addr);
        socklen_t size = sizeof addr;
        const timeval wait{3, 0};
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0 ||
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
            return;
        }
        m_port = ntohs(addr.sin_port);
    }
    ~Peer() { ::close(m_fd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::uint16_t port() const { return m_port; }
    // The next datagram, and who sent it; empty after three seconds of silence.
    std::string Receive() {
        char buffer[2048];
        socklen_t size = sizeof m_client;
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&m_client), &size);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // To the client that last sent to this peer, or to `other`'s.
    void SendTo(const std::string& text, const Peer* other = nullptr) {
        const sockaddr_in& to = other != nullptr ? other->m_client : m_client;
        ASSERT_EQ(::sendto(m_fd, text.data(), text.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(text.size()));
    }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    sockaddr_in m_client{};
};

NetworkAddress To(const Peer& peer) {
    NetworkAddress address;
    address.scheme = NetworkScheme::HartIp;
    address.udp = true;
    address.host = "127.0.0.1";
    address.port = peer.port();
    return address;
}

// What the line takes within a second of real time; empty on silence.
std::string Take(UdpLine& line) {
    RealTimeWaiter waiter;
    std::array<std::uint8_t, 512> buffer{};
    const ReadResult read = line.ReceiveUntil(buffer, waiter.Now() + 1s, waiter);
    EXPECT_FALSE(read.failed) << read.why;
    return std::string(buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(std::min(read.count, 512ul)));
}

bool Send(UdpLine& line, const std::string& text) {
    std::string why;
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const bool sent = line.Send(bytes, &why);
    EXPECT_TRUE(sent) << why;
    return sent;
}

TEST(UdpLine, FollowsAServerThatAnswersFromANewPortAndDropsStrangers) {
    Peer server;
    Peer sessionPort;
    Peer stranger("127.0.0.2");
    ASSERT_NE(server.port(), 0);
    ASSERT_NE(sessionPort.port(), 0);
    std::string why;
    auto line = OpenUdpLine(To(server), &why);
    ASSERT_TRUE(line) << why;

    ASSERT_TRUE(Send(*line, "initiate"));
    ASSERT_EQ(server.Receive(), "initiate");
    // Another host's datagram is dropped; the server's host may answer from any port.
    stranger.SendTo("stranger", &server);
    sessionPort.SendTo("answer", &server);
    EXPECT_EQ(Take(*line), "answer");

    line->KeepLastSender();
    ASSERT_TRUE(Send(*line, "request"));
    EXPECT_EQ(sessionPort.Receive(), "request");
    // The port the session left is no longer heard.
    server.SendTo("stale");
    sessionPort.SendTo("reply");
    EXPECT_EQ(Take(*line), "reply");
}

TEST(UdpLine, SilenceEndsAtTheDeadlineAndALongDatagramSaysItsLength) {
    Peer server;
    std::string why;
    auto line = OpenUdpLine(To(server), &why);
    ASSERT_TRUE(line) << why;

    VirtualWaiter waiter;
    std::array<std::uint8_t, 16> buffer{};
    const ReadResult silent = line->ReceiveUntil(buffer, waiter.Now() + 200ms, waiter);
    EXPECT_EQ(silent.count, 0u);
    EXPECT_FALSE(silent.failed);
    EXPECT_GE(waiter.Elapsed(), 200ms);

    ASSERT_TRUE(Send(*line, "hello"));
    ASSERT_EQ(server.Receive(), "hello");
    server.SendTo(std::string(40, 'x'));
    RealTimeWaiter real;
    const ReadResult longer = line->ReceiveUntil(buffer, real.Now() + 1s, real);
    EXPECT_EQ(longer.count, 40u);
}

TEST(UdpLine, AHostWithoutAddressIsRefusedWithTheReason) {
    NetworkAddress address;
    address.host = "no-such-host.invalid";
    address.port = 5094;
    std::string why;
    EXPECT_FALSE(OpenUdpLine(address, &why));
    EXPECT_EQ(why.rfind("cannot reach no-such-host.invalid:5094: ", 0), 0u) << why;
}

}  // namespace
}  // namespace t6420::ports
