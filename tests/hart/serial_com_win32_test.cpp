// The serial line on a Windows COM port. Without a port, the failures: a missing port, a
// closed one. With T6420_TEST_COM naming a port whose other end sends back every byte (the
// Linux side runs these under Wine with a pseudo-terminal behind the port; see
// windows_e2e/hart_line_posix_test.cpp): the open with its line settings, overlapped reads and
// writes, the receive thread on WaitCommEvent, the purge before a write, and the transmit wait.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "core/trace.h"
#include "core/virtual_waiter.h"
#include "core/waiter.h"
#include "hart/serial_backend.h"
#include "hart/serial_port.h"
#include "line_helpers.h"

namespace t6420 {
namespace {

using test::Bytes;
using test::CountingBackend;
using test::Eventually;

class TraceCapture {
  public:
    TraceCapture() { trace::SetStream(&m_text); }
    ~TraceCapture() { trace::SetStream(nullptr); }
    std::string Text() const { return m_text.str(); }

  private:
    std::ostringstream m_text;
};

TEST(ComPort, MissingPortFailsWithoutAThreadAndTheTraceSaysWhy) {
    TraceCapture trace;
    CSerialPort port;
    VirtualWaiter waiter;
    port.SetWaiter(&waiter);
    EXPECT_EQ(port.Open("COM250"), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.m_threadRunning.load(), 0);
    const std::uint8_t byte = 0x55;
    EXPECT_EQ(port.Write(&byte, 1), 0);
    EXPECT_EQ(port.TransmitTimeMs(1), 0.0);
    EXPECT_NE(trace.Text().find("HART"), std::string::npos) << trace.Text();
    EXPECT_NE(trace.Text().find("COM250 does not exist"), std::string::npos) << trace.Text();
}

TEST(ComPort, ClosedBackendRefusesEverythingWithoutBlocking) {
    std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend();
    ASSERT_FALSE(backend->IsOpen());
    const std::uint8_t byte = 0x55;
    std::uint8_t buffer[8];
    EXPECT_EQ(backend->Write(&byte, 1), -1);
    EXPECT_EQ(backend->Read(buffer, sizeof buffer), -1);
    EXPECT_FALSE(backend->Purge());
    EXPECT_FALSE(backend->ApplyLine(LineSettings{1200, 8, 0, 1}));
    EXPECT_EQ(backend->QueuedInput(), 0u);
    EXPECT_EQ(backend->TransmitterState(), Transmitter::Unknown);
    backend->RequestStop();
    backend->Close();
    EXPECT_FALSE(backend->IsOpen());
}

// The port named by T6420_TEST_COM, the other end of which echoes.
class EchoPort : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* name = std::getenv("T6420_TEST_COM");
        if (name == nullptr || *name == '\0') {
            GTEST_SKIP() << "T6420_TEST_COM names no port with an echoing other end";
        }
        com = name;
        port.SetWaiter(&waiter);
    }
    void TearDown() override { port.Close(); }

    // Waits for the echo of everything written so far.
    bool EchoReached(std::size_t total) {
        return Eventually([&] { return port.Joined().size() >= total; });
    }

    std::string com;
    test::RecordingPort port;
    RealTimeWaiter waiter;
};

// Each open after the first finds the settings already made; on a pseudo-terminal behind Wine
// SetCommState then reports an invalid parameter, which the open accepts.
TEST_F(EchoPort, OpenCloseAndReopenCarryBytesBothWays) {
    Bytes expected;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(port.Open(com), 1) << "round " << round;
        EXPECT_EQ(port.m_threadRunning.load(), 1);
        const Bytes request = {0xFF, 0xFF, 0x02, 0x80, static_cast<std::uint8_t>(round)};
        ASSERT_EQ(port.Write(request.data(), static_cast<unsigned>(request.size())), 1);
        expected.insert(expected.end(), request.begin(), request.end());
        ASSERT_TRUE(EchoReached(expected.size())) << "round " << round;
        port.Close();
        EXPECT_EQ(port.m_threadRunning.load(), 0);
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_EQ(port.Joined(), expected);
}

TEST_F(EchoPort, EveryByteValueComesBackInOrderInChunksOf4096AtMost) {
    ASSERT_EQ(port.Open(com), 1);
    Bytes data(10240);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    ASSERT_EQ(port.Write(data.data(), static_cast<unsigned>(data.size())), 1);
    ASSERT_TRUE(EchoReached(data.size())) << port.Joined().size() << " bytes came back";
    EXPECT_EQ(port.Joined(), data);
    for (const Bytes& chunk : port.Chunks()) {
        EXPECT_LE(chunk.size(), 4096u);
    }
}

TEST(EchoPortQueue, InputNotYetReadIsDiscardedByTheNextWrite) {
    const char* com = std::getenv("T6420_TEST_COM");
    if (com == nullptr || *com == '\0') {
        GTEST_SKIP() << "T6420_TEST_COM names no port with an echoing other end";
    }
    auto backend = std::make_unique<CountingBackend>();
    CountingBackend& spy = *backend;
    test::RecordingPort port{std::move(backend)};
    RealTimeWaiter waiter;
    port.SetWaiter(&waiter);
    port.holdFirst = true;
    ASSERT_EQ(port.Open(com), 1);
    const std::uint8_t first[] = {0x01};
    ASSERT_EQ(port.Write(first, 1), 1);
    // The receive thread now sits in its first delivery, so the next echo stays queued.
    ASSERT_TRUE(Eventually([&] { return port.Chunks().size() == 1; }));
    const std::uint8_t stale[] = {0xEE, 0xEE, 0xEE};
    ASSERT_EQ(port.Write(stale, 3), 1);
    ASSERT_TRUE(Eventually([&] { return spy.QueuedInput() == 3; }));
    const std::uint8_t request[] = {0x02};
    ASSERT_EQ(port.Write(request, 1), 1);
    port.Release();
    // Bytes keep their order: had the three survived, they would come before this one.
    ASSERT_TRUE(Eventually([&] { return !port.Joined().empty() && port.Joined().back() == 0x02; }));
    EXPECT_EQ(port.Joined(), (Bytes{0x01, 0x02}));
    port.Close();
}

TEST_F(EchoPort, TransmitWaitLastsTheLineTimeAndRtsSwitchingWorks) {
    ASSERT_EQ(port.Open(com), 1);
    const Bytes request(10, 0xFF);
    const auto before = std::chrono::steady_clock::now();
    // A port without modem lines (a pseudo-terminal) counts as switched.
    port.SetRts(true);
    port.m_timer.Start();
    ASSERT_EQ(port.Write(request.data(), 10), 1);
    port.WaitTransmitted(10);
    port.SetRts(false);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count();
    EXPECT_GE(ms, port.TransmitTimeMs(10));
    EXPECT_LT(ms, port.TransmitTimeMs(10) + 450.0);
    ASSERT_TRUE(EchoReached(request.size()));
    EXPECT_EQ(port.Joined(), request);
}

TEST(EchoPortBackend, ModemLinesAndLineSettingsSucceedOnTheOpenPort) {
    const char* com = std::getenv("T6420_TEST_COM");
    if (com == nullptr || *com == '\0') {
        GTEST_SKIP() << "T6420_TEST_COM names no port with an echoing other end";
    }
    std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend();
    ASSERT_TRUE(backend->Open(com));
    EXPECT_TRUE(backend->ApplyLine(LineSettings{1200, 8, 0, 1}));
    EXPECT_TRUE(backend->ApplyLine(LineSettings{1200, 8, 0, 1}));  // the same settings again
    for (ModemLine line : {ModemLine::Rts, ModemLine::Dtr}) {
        EXPECT_TRUE(backend->SetModemLine(line, true));
        EXPECT_TRUE(backend->SetModemLine(line, false));
    }
    EXPECT_TRUE(backend->Purge());
    EXPECT_TRUE(backend->Drain());
    backend->Close();
    EXPECT_FALSE(backend->IsOpen());
}

}  // namespace
}  // namespace t6420
