// The UDP line against sockets of the test's own on loopback: a server that answers from a new
// port, strangers whose datagrams are dropped, silence, and a datagram too long for the buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/virtual_waiter.h"
#include "core/waiter.h"
#include "ports/test_sockets.h"
#include "ports/udp_line.h"

namespace t6420::ports {
namespace {

using namespace std::chrono_literals;

using namespace test;

// A UDP socket bound to `host` with a port the system chose; reads wait three seconds at most.
class Peer {
  public:
    explicit Peer(const char* host = "127.0.0.1") {
        StartSockets();
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &addr.sin_addr);
        SocketLength size = sizeof addr;
        if (m_fd == kNoSocket || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0 ||
            !SetReceiveTimeout(m_fd, 3)) {
            return;
        }
        m_port = ntohs(addr.sin_port);
    }
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::uint16_t port() const { return m_port; }
    // The next datagram, and who sent it; empty after three seconds of silence.
    std::string Receive() {
        char buffer[2048];
        SocketLength size = sizeof m_client;
        const auto n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                  reinterpret_cast<sockaddr*>(&m_client), &size);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // To the client that last sent to this peer, or to `other`'s.
    void SendTo(const std::string& text, const Peer* other = nullptr) {
        const sockaddr_in& to = other != nullptr ? other->m_client : m_client;
        ASSERT_EQ(::sendto(m_fd, text.data(), static_cast<int>(text.size()), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<int>(text.size()));
    }

    // To the port of this host's loopback address.
    void SendToPort(const std::string& text, std::uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ASSERT_EQ(::sendto(m_fd, text.data(), static_cast<int>(text.size()), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<int>(text.size()));
    }
    // The host the last datagram came from.
    std::string SenderHost() const {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &m_client.sin_addr, text, sizeof text);
        return text;
    }

    // Its port is closed from now on: what is sent there comes back as ICMP "port unreachable".
    void Close() {
        if (m_fd != kNoSocket) {
            CloseSocket(m_fd);
            m_fd = kNoSocket;
        }
    }

  private:
    Socket m_fd = kNoSocket;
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
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(read.count, buffer.size())));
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
    ASSERT_NE(stranger.port(), 0);
    // Wine binds a UDP socket of 127.0.0.2 to the whole loopback interface, and its datagrams
    // then leave from 127.0.0.1: there this stranger is no other host, and is left out.
    stranger.SendToPort("probe", server.port());
    ASSERT_EQ(server.Receive(), "probe");
    const bool anotherHost = server.SenderHost() == "127.0.0.2";
    if (!anotherHost) {
        RecordProperty("stranger", "this system sends 127.0.0.2's datagrams from 127.0.0.1");
    }
    std::string why;
    auto line = OpenUdpLine(To(server), &why);
    ASSERT_TRUE(line) << why;

    ASSERT_TRUE(Send(*line, "initiate"));
    ASSERT_EQ(server.Receive(), "initiate");
    // Another host's datagram is dropped; the server's host may answer from any port.
    if (anotherHost) {
        stranger.SendTo("stranger", &server);
    }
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

// Windows fails an unconnected socket's next receive after an ICMP "port unreachable" unless told
// not to; a server port that is closed for a while must not break the line.
TEST(UdpLine, ADatagramToAClosedPortLeavesTheLineWorking) {
    Peer server;
    Peer sessionPort;
    std::string why;
    auto line = OpenUdpLine(To(server), &why);
    ASSERT_TRUE(line) << why;
    ASSERT_TRUE(Send(*line, "hello"));
    ASSERT_EQ(server.Receive(), "hello");

    server.Close();
    ASSERT_TRUE(Send(*line, "again"));
    sessionPort.SendTo("answer", &server);
    EXPECT_EQ(Take(*line), "answer");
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
