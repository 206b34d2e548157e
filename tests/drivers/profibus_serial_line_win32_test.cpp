// The PROFIBUS line on Windows, run under Wine: a port of the test's own leads to a fresh
// pseudo-terminal master whose other end nobody opens, so nothing ever answers there; and a
// port that does not exist.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>

#include "core/trace.h"
#include "drivers/profibus/codes.h"
#include "drivers/profibus/serial_phy.h"
#include "drivers/profibus_driver.h"
#include "ports/wine_ports_win32.h"
#include "support/scoped_env.h"

namespace {

namespace testing_ports = t6420::ports::testing;
using t6420::profibus::Clock;

constexpr int kSilentPort = 75;   // above 9: reached only as "\\.\COM75"
constexpr int kMissingPort = 77;  // no link: no such device
// A rate of the standard list: Wine sets any other one on a pseudo-terminal as 38400.
constexpr int kRate = 19200;

class ProfibusLineOnWine : public testing_ports::SilentWinePortTest {
  protected:
    ProfibusLineOnWine() : SilentWinePortTest(kSilentPort) {}
    void TearDown() override {
        PB_CloseComPort();
        SilentWinePortTest::TearDown();
    }

    t6420::testing::ScopedEnv m_rate{"T6420_PROFIBUS_BAUD", nullptr};
};

// A receive returns at the deadline, never before it, with nothing and without an error; once
// the deadline has passed it takes what is there without waiting.
TEST_F(ProfibusLineOnWine, AReceiveEndsAtItsDeadline) {
    const t6420::profibus::SerialLine line = t6420::profibus::OpenSerialLine(kSilentPort, kRate);
    ASSERT_NE(line.phy, nullptr) << line.error;
    EXPECT_EQ(line.device, "\\\\.\\COM75");
    const std::array<std::uint8_t, 6> request{0x10, 0x7E, 0x00, 0x49, 0xC7, 0x16};
    EXPECT_TRUE(line.phy->Transmit(request));

    std::array<std::uint8_t, 16> into{};
    for (const auto wait : {std::chrono::milliseconds{120}, std::chrono::milliseconds{1}}) {
        const Clock::time_point deadline = Clock::now() + wait;
        const t6420::profibus::ReceiveResult got = line.phy->Receive(into, deadline);
        EXPECT_EQ(got.count, 0U);
        EXPECT_FALSE(got.ioError);
        EXPECT_GE(Clock::now(), deadline) << "ended " << wait.count() << " ms early";
    }
    const t6420::profibus::ReceiveResult late =
        line.phy->Receive(into, Clock::now() - std::chrono::seconds{1});
    EXPECT_EQ(late.count, 0U);
    EXPECT_FALSE(late.ioError);
}

// Through the driver: the silent station costs the retries and a time-out; closing gives the
// port back, and it opens again.
TEST_F(ProfibusLineOnWine, ASilentStationTimesOutAndThePortOpensAgain) {
    ASSERT_NE(PB_OpenComPort(kSilentPort, kRate, 2, 8, 0, 0, 300), 0) << m_trace.str();
    EXPECT_TRUE(Traced("COM75 = \\\\.\\COM75 at 19200 bit/s (asked 19200)")) << m_trace.str();
    std::array<std::uint8_t, 256> reply{};
    std::uint8_t status = 0xEE;
    EXPECT_EQ(PB_C3Read(126, 0, 91, 2, reply.data(), &status), t6420::profibus::kPbTimeout);
    EXPECT_TRUE(Traced("no reply from station 126 within the slot time")) << m_trace.str();

    PB_CloseComPort();
    EXPECT_NE(PB_OpenComPort(kSilentPort, kRate, 2, 8, 0, 0, 300), 0) << m_trace.str();
}

TEST_F(ProfibusLineOnWine, AMissingPortIsRefusedWithTheReason) {
    const t6420::profibus::SerialLine line = t6420::profibus::OpenSerialLine(kMissingPort, kRate);
    EXPECT_EQ(line.phy, nullptr);
    EXPECT_EQ(line.error, "COM77 does not exist");

    EXPECT_EQ(PB_OpenComPort(kMissingPort, kRate, 2, 8, 0, 0, 300), 0);
    EXPECT_TRUE(Traced("PB     ! COM77 = \\\\.\\COM77: COM77 does not exist")) << m_trace.str();
    std::array<std::uint8_t, 4> reply{};
    EXPECT_EQ(PB_C3Read(126, 0, 91, 2, reply.data(), nullptr), t6420::profibus::kPbNotOpen);
}

}  // namespace
