// The serial line on pseudo-terminals: the real device open, line settings, the receive thread
// with poll(), the purge before a write, and the port's release.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

#include "hart/serial_backend.h"
#include "line_helpers.h"
#include "ports/ports.h"
#include "pty_port_posix.h"

namespace t6420 {
namespace {

using test::Bytes;
using test::CountingBackend;
using test::Eventually;

class PtyLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ready());
        port.SetWaiter(&waiter);
    }
    void TearDown() override { port.Close(); }

    test::PtyPort pty{17};
    test::RecordingPort port;
    RealTimeWaiter waiter;
};

TEST_F(PtyLine, OpenCloseAndReopenCarryBytesBothWays) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(port.Open(pty.ComName()), 1) << "round " << round;
        const Bytes request = {0xFF, 0xFF, 0x02, 0x80, static_cast<std::uint8_t>(round)};
        ASSERT_EQ(port.Write(request.data(), static_cast<unsigned>(request.size())), 1);
        EXPECT_EQ(pty.Receive(request.size()), request);
        const Bytes reply = {0x06, 0x00, static_cast<std::uint8_t>(0xA0 + round)};
        ASSERT_TRUE(pty.Send(reply));
        ASSERT_TRUE(Eventually([&] { return port.Joined().size() >= (round + 1) * reply.size(); }));
        port.Close();
        EXPECT_EQ(port.m_threadRunning.load(), 0);
    }
    EXPECT_EQ(port.Joined(), (Bytes{0x06, 0x00, 0xA0, 0x06, 0x00, 0xA1}));
}

TEST_F(PtyLine, LineIsRawAt1200BaudWithOddParityCheckedAndNoFlowControl) {
    ASSERT_EQ(port.Open(pty.ComName()), 1);
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.Master(), &tio), 0);  // the master side reports the slave's settings
    EXPECT_EQ(cfgetospeed(&tio), B1200);
    EXPECT_EQ(cfgetispeed(&tio), B1200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(tio.c_cflag & PARODD, 0u);  // PARENB itself is dropped by a pseudo-terminal
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    // Bytes with parity errors are delivered as received: not zeroed (INPCK), dropped or
    // marked.
    EXPECT_EQ(
        tio.c_iflag & (INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | ICRNL | INLCR | IGNBRK),
        0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    // The pseudo-terminal has no parity, but the line time counts the parity bit set.
    EXPECT_NEAR(port.TransmitTimeMs(10), 97.7778, 0.0001);
}

TEST_F(PtyLine, EveryByteValuePassesUnchanged) {
    ASSERT_EQ(port.Open(pty.ComName()), 1);
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    ASSERT_TRUE(pty.Send(all));
    ASSERT_TRUE(Eventually([&] { return port.Joined().size() >= all.size(); }));
    EXPECT_EQ(port.Joined(), all);
    ASSERT_EQ(port.Write(all.data(), 256), 1);
    EXPECT_EQ(pty.Receive(256), all);
}

TEST_F(PtyLine, MoreThan4096BytesArriveInOrderInChunksOf4096AtMost) {
    ASSERT_EQ(port.Open(pty.ComName()), 1);
    Bytes input(20000);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    ASSERT_TRUE(pty.Send(input));
    ASSERT_TRUE(Eventually([&] { return port.Joined().size() >= input.size(); }));
    EXPECT_EQ(port.Joined(), input);
    for (const Bytes& chunk : port.Chunks()) {
        EXPECT_LE(chunk.size(), 4096u);
    }
}

TEST_F(PtyLine, InputNotYetReadIsDiscardedByTheNextWrite) {
    // A second descriptor on the device, only to see its input queue.
    const int probe = ::open(pty.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    const auto queued = [probe] {
        int n = 0;
        return ::ioctl(probe, FIONREAD, &n) == 0 ? n : -1;
    };
    port.holdFirst = true;
    ASSERT_EQ(port.Open(pty.ComName()), 1);
    ASSERT_TRUE(pty.Send({0x01}));
    // The receive thread now sits in its first delivery, so what follows stays queued.
    ASSERT_TRUE(Eventually([&] { return port.Chunks().size() == 1; }));
    ASSERT_TRUE(pty.Send({0xEE, 0xEE, 0xEE}));
    ASSERT_TRUE(Eventually([&] { return queued() == 3; }));
    const std::uint8_t request[] = {0x02};
    ASSERT_EQ(port.Write(request, 1), 1);
    EXPECT_EQ(queued(), 0);
    port.Release();
    ASSERT_TRUE(pty.Send({0x06}));
    // Bytes keep their order: had the three survived, they would come before this one.
    ASSERT_TRUE(Eventually([&] { return port.Joined().back() == 0x06; }));
    EXPECT_EQ(port.Joined(), (Bytes{0x01, 0x06}));
    ::close(probe);
}

// A pseudo-terminal answers the transmitter and low-latency questions with ENOTTY: the open
// still succeeds and the transmit wait falls back to the clock (and tcdrain), without the
// half-second bound of a transmitter that never empties.
TEST_F(PtyLine, TransmitWaitFallsBackToTheClock) {
    ASSERT_EQ(port.Open(pty.ComName()), 1);
    const Bytes request(10, 0xFF);
    const auto before = std::chrono::steady_clock::now();
    port.m_timer.Start();
    ASSERT_EQ(port.Write(request.data(), 10), 1);
    port.WaitTransmitted(10);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count();
    EXPECT_GE(ms, port.TransmitTimeMs(10));
    EXPECT_LT(ms, port.TransmitTimeMs(10) + 450.0);
    EXPECT_EQ(pty.Receive(10), request);
}

TEST_F(PtyLine, WriteOnAClosedLineReturnsZero) {
    const std::uint8_t byte = 0x55;
    EXPECT_EQ(port.Write(&byte, 1), 0);  // never opened
    ASSERT_EQ(port.Open(pty.ComName()), 1);
    port.Close();
    EXPECT_EQ(port.Write(&byte, 1), 0);
    port.SetRts(true);  // no effect, no crash
    EXPECT_EQ(port.TransmitTimeMs(1), 0.0);
}

TEST_F(PtyLine, MissingPortFailsWithoutAThread) {
    EXPECT_EQ(port.Open("COM45"), 0);
    EXPECT_EQ(port.m_threadRunning.load(), 0);
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(PtyLine, HeldPortFailsAndAClosedOneIsFreeForOthers) {
    {
        ports::ExclusivePort other = ports::ExclusivePort::Open(pty.SlavePath());
        ASSERT_TRUE(other.IsOpen());
        EXPECT_EQ(port.Open(pty.ComName()), 0);
        EXPECT_EQ(port.m_threadRunning.load(), 0);
    }
    ASSERT_EQ(port.Open(pty.ComName()), 1);
    EXPECT_FALSE(ports::ExclusivePort::Open(pty.SlavePath()).IsOpen());
    port.Close();
    EXPECT_TRUE(ports::ExclusivePort::Open(pty.SlavePath()).IsOpen());
}

TEST_F(PtyLine, HungUpDeviceDoesNotMakeTheReceiveThreadSpin) {
    auto backend = std::make_unique<CountingBackend>();
    CountingBackend& counts = *backend;
    test::RecordingPort counted{std::move(backend)};
    counted.SetWaiter(&waiter);
    ASSERT_EQ(counted.Open(pty.ComName()), 1);
    pty.CloseMaster();  // the slave is hung up: poll reports POLLHUP for ever
    // A thread that went on polling the device would never get to the wait for the stop
    // request; once it is there, it looks at the device no more until Close.
    ASSERT_TRUE(Eventually([&] { return counts.stopWaits.load() == 1; }));
    EXPECT_EQ(counts.inputWaits.load(), 1);
    EXPECT_EQ(counted.m_threadRunning.load(), 1);
    counted.Close();
    EXPECT_EQ(counted.m_threadRunning.load(), 0);
    EXPECT_EQ(counts.inputWaits.load(), 1);
}

}  // namespace
}  // namespace t6420
