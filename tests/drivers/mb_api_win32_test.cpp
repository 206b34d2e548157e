// The MODBUS driver on Windows, run under Wine: the port opened through libmodbus in the device
// namespace form, a silent instrument, and a port that does not exist. A port of the test's own
// leads to a fresh pseudo-terminal master whose other end nobody opens: what is sent there is
// never answered.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "core/trace.h"
#include "drivers/mb_api.h"
#include "ports/wine_ports_win32.h"

namespace {

namespace testing_ports = t6420::ports::testing;

constexpr int kSilentPort = 71;   // above 9: reached only as "\\.\COM71"
constexpr int kMissingPort = 73;  // no link: no such device
constexpr int kTimeoutMs = 100;

class MbApiOnWine : public testing_ports::SilentWinePortTest {
  protected:
    MbApiOnWine() : SilentWinePortTest(kSilentPort) {}
    void TearDown() override {
        CloseComPort();
        SilentWinePortTest::TearDown();
    }
};

TEST_F(MbApiOnWine, ASilentInstrumentTimesOutAndThePortOpensAgain) {
    ASSERT_NE(OpenComPort(kSilentPort, 9600, 2, 8, 0, 0, kTimeoutMs), 0) << m_trace.str();
    EXPECT_TRUE(Traced("MODBUS ! COM71 = \\\\.\\COM71: open, 9600 bit/s 8E1, time-out 100 ms"))
        << m_trace.str();

    std::uint8_t reply[16] = {};
    std::uint8_t status = 0;
    EXPECT_EQ(Mb_Read(1, 4, 0x8000, 8, reply, &status), kMbTimeout);
    EXPECT_EQ(status, kMbTimeout);
    EXPECT_TRUE(Traced("MODBUS > 01 04 80 00 00 08 D8 0C")) << m_trace.str();
    EXPECT_TRUE(Traced("MODBUS ! time-out after ")) << m_trace.str();
    // The bytes of an unfinished reply stay inside libmodbus on Windows: none are claimed.
    EXPECT_FALSE(Traced("nothing received")) << m_trace.str();

    // A broadcast is done once sent, with nobody to answer it.
    const std::uint8_t word[2] = {0x00, 0x01};
    EXPECT_EQ(Mb_Write(0, 16, 0x4000, word, 2, reply, &status), kMbOk);

    // Closing gives the port back to the system: it opens again at once.
    CloseComPort();
    EXPECT_NE(OpenComPort(kSilentPort, 19200, 0, 8, 0, 0, kTimeoutMs), 0) << m_trace.str();
    EXPECT_EQ(Mb_Write(1, 16, 0x4000, word, 2, reply, &status), kMbTimeout);
}

TEST_F(MbApiOnWine, AMissingPortIsRefusedWithTheSystemsReason) {
    EXPECT_EQ(OpenComPort(kMissingPort, 9600, 2, 8, 0, 0, kTimeoutMs), 0);
    EXPECT_TRUE(Traced("MODBUS ! COM73 = \\\\.\\COM73: open: ")) << m_trace.str();
    std::uint8_t reply[16] = {};
    std::uint8_t status = 0;
    EXPECT_EQ(Mb_Read(1, 4, 0x8000, 8, reply, &status), kMbNotOpen);
}

}  // namespace
