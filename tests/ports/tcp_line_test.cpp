// The device server's line over TCP against a listening socket of the test's own on loopback.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/virtual_waiter.h"
#include "core/waiter.h"
#include "ports/tcp_line.h"
#include "ports/test_sockets.h"

namespace t6420::ports {
namespace {

using namespace std::chrono_literals;

using namespace test;

// A listening socket on 127.0.0.1 with a port the system chose; accepts one connection.
class Listener {
  public:
    Listener() {
        StartSockets();
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        SocketLength size = sizeof addr;
        if (m_fd == kNoSocket || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
            ::listen(m_fd, 1) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
            return;
        }
        m_port = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (m_peer != kNoSocket) {
            CloseSocket(m_peer);
        }
        if (m_fd != kNoSocket) {
            CloseSocket(m_fd);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return m_port; }
    NetworkAddress Address() const {
        NetworkAddress address;
        address.host = "127.0.0.1";
        address.port = m_port;
        return address;
    }
    // The connection the line made; the listen queue holds it until then.
    bool Accept() {
        m_peer = ::accept(m_fd, nullptr, nullptr);
        return m_peer != kNoSocket;
    }
    void Send(const std::vector<std::uint8_t>& bytes) const {
        ASSERT_EQ(::send(m_peer, reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int>(bytes.size()), kNoSignal),
                  static_cast<int>(bytes.size()));
    }
    std::vector<std::uint8_t> Receive(std::size_t count) const {
        std::vector<std::uint8_t> bytes(count);
        std::size_t got = 0;
        while (got < count) {
            const auto n = ::recv(m_peer, reinterpret_cast<char*>(bytes.data() + got),
                                  static_cast<int>(count - got), 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    void ClosePeer() {
        CloseSocket(m_peer);
        m_peer = kNoSocket;
    }

  private:
    Socket m_fd = kNoSocket;
    Socket m_peer = kNoSocket;
    std::uint16_t m_port = 0;
};

class TcpLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(m_server.port(), 0) << "no loopback listener";
        std::string error;
        m_line = OpenTcpLine(m_server.Address(), 2000ms, m_real, &error);
        ASSERT_NE(m_line, nullptr) << error;
        ASSERT_TRUE(m_server.Accept());
    }

    // Reads until `count` bytes came or a read brings nothing or fails.
    std::vector<std::uint8_t> ReadAll(std::size_t count) {
        std::vector<std::uint8_t> got;
        std::array<std::uint8_t, 64> buffer{};
        while (got.size() < count) {
            const ReadResult r =
                m_line->ReadUntil(buffer, std::chrono::steady_clock::now() + 2s, m_real);
            if (r.failed || r.count == 0) {
                break;
            }
            got.insert(got.end(), buffer.begin(), buffer.begin() + r.count);
        }
        return got;
    }

    Listener m_server;
    RealTimeWaiter m_real;
    std::unique_ptr<SerialLine> m_line;
};

// A frame goes out whole; a reply that comes in pieces is read piece by piece; 0xFF is no
// special byte on a raw line.
TEST_F(TcpLine, CarriesBytesBothWaysUnchanged) {
    const std::vector<std::uint8_t> request = {0x01, 0x04, 0x00, 0x00, 0x00, 0x02, 0x71, 0xCB};
    ASSERT_TRUE(m_line->Write(request));
    EXPECT_EQ(m_server.Receive(request.size()), request);

    m_server.Send({0x01, 0x04, 0x04});
    m_server.Send({0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(ReadAll(9), (std::vector<std::uint8_t>{0x01, 0x04, 0x04, 0xFF, 0xFF, 0, 0, 0, 0}));
}

// The line is the server's: a format is taken as it is, the modem lines cannot be switched.
TEST_F(TcpLine, SetsNothingOnTheServersLine) {
    LineFormat format;
    format.baud = 1200;
    format.parity = Parity::Odd;
    std::string error;
    EXPECT_EQ(m_line->Apply(format, &error), format);
    EXPECT_FALSE(m_line->SetModemLine(ModemLine::Rts, true));
}

// Nothing before the deadline is an empty read, in virtual time; input then wakes a watch, a
// purge drops it, and a stop ends the watch.
TEST_F(TcpLine, WaitsToADeadlineAndForInputOrAStop) {
    VirtualWaiter virtualTime;
    const auto start = virtualTime.Now();
    std::array<std::uint8_t, 8> buffer{};
    const ReadResult none = m_line->ReadUntil(buffer, start + 500ms, virtualTime);
    EXPECT_FALSE(none.failed);
    EXPECT_EQ(none.count, 0u);
    EXPECT_GE(virtualTime.Now() - start, 500ms);

    m_server.Send({0x55, 0x66});
    EXPECT_EQ(m_line->WaitForInputOrStop(), InputEvent::Input);
    m_line->Purge(true);
    EXPECT_EQ(m_line->ReadNow(buffer), 0);
    m_line->RequestStop();
    EXPECT_EQ(m_line->WaitForInputOrStop(), InputEvent::Stop);
}

// A server that closes: bytes sent before the close are still read, then the line has hung up.
TEST_F(TcpLine, APeerThatClosesIsAHangUp) {
    m_server.Send({0x42});
    m_server.ClosePeer();
    EXPECT_EQ(ReadAll(1), std::vector<std::uint8_t>{0x42});
    std::array<std::uint8_t, 8> buffer{};
    const ReadResult r = m_line->ReadUntil(buffer, std::chrono::steady_clock::now() + 2s, m_real);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.hungUp);
    EXPECT_EQ(r.why, "the server closed the connection");
    EXPECT_EQ(m_line->WaitForInputOrStop(), InputEvent::HangUp);
    EXPECT_EQ(m_line->ReadNow(buffer), -1);
}

TEST(TcpLineOpen, ARefusedConnectGivesTheReason) {
    RealTimeWaiter waiter;
    NetworkAddress closed;
    {
        Listener gone;
        ASSERT_NE(gone.port(), 0);
        closed = gone.Address();
    }
    std::string error;
    EXPECT_EQ(OpenTcpLine(closed, 2000ms, waiter, &error), nullptr);
    EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(closed.port) +
                         ": Connection refused");
}

}  // namespace
}  // namespace t6420::ports
