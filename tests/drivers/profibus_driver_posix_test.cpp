// The driver's open: the line rate it chooses, the rate the port is really left at, and what
// the trace says about it.

// termios2 lives in the kernel's header, which cannot meet glibc's <termios.h> in one unit.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>

#include "core/trace.h"
#include "drivers/profibus_driver.h"
#include "ports/ports.h"
#include "support/pty_posix.h"
#include "support/scoped_env.h"
#include "support/sim_port.h"

namespace t6420 {
namespace {

using testing::ScopedEnv;

constexpr int kCom = 11;

struct RateCase {
    const char* chosen;  // T6420_PROFIBUS_BAUD, or null for unset
    int requested;
    int line;
};

TEST(ProfibusLineRate, FollowsTheVariableThenTheRequestThenTheCoupler) {
    const RateCase cases[] = {
        // No variable: PROFIBUS rates stay, anything else runs at a coupler's 45450.
        {nullptr, 38400, 45450},
        {nullptr, 9600, 9600},
        {nullptr, 19200, 19200},
        {nullptr, 45450, 45450},
        {nullptr, 93750, 93750},
        {nullptr, 1200, 45450},
        {nullptr, 57600, 45450},
        // The variable chooses among the four, whatever was asked for.
        {"93750", 38400, 93750},
        {"9600", 93750, 9600},
        {"19200", 9600, 19200},
        {"45450", 93750, 45450},
        // A value that is no such rate changes nothing.
        {"38400", 38400, 45450},
        {"38400", 19200, 19200},
        {"abc", 38400, 45450},
        {"", 93750, 93750},
        {"45450x", 9600, 9600},
        {"-93750", 38400, 45450},
        {"4294996046", 38400, 45450},  // 93750 + 2^32: no wrapping into a rate
    };
    for (const RateCase& c : cases) {
        const ScopedEnv env("T6420_PROFIBUS_BAUD", c.chosen);
        EXPECT_EQ(PB_LineRate(c.requested), c.line)
            << "T6420_PROFIBUS_BAUD=" << (c.chosen != nullptr ? c.chosen : "(unset)") << ", asked "
            << c.requested;
    }
}

// A bare pseudo-terminal registered as COM<kCom>: its master side reads the settings the
// driver gave the port.
class ProfibusOpenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_master = testing::OpenPtyMaster(&m_slave);
        ASSERT_GE(m_master, 0);
        std::string error;
        ASSERT_TRUE(ports::RegisterPort(kCom, m_slave, &error)) << error;
    }
    void TearDown() override {
        PB_CloseComPort();
        trace::SetStream(nullptr);
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    termios2 LineSettings() const {
        termios2 tio{};
        EXPECT_EQ(::ioctl(m_master, TCGETS2, &tio), 0);
        return tio;
    }

    ScopedEnv rate{"T6420_PROFIBUS_BAUD", nullptr};
    testing::ScopedPortDirectory ports;
    int m_master = -1;
    std::string m_slave;
};

TEST_F(ProfibusOpenTest, The38400OfTheDialogRunsTheLineAt45450) {
    ASSERT_NE(PB_OpenComPort(kCom, 38400, 2, 8, 0, 0, 1500), 0);
    const termios2 tio = LineSettings();
    EXPECT_EQ(tio.c_ospeed, 45450U);
    EXPECT_EQ(tio.c_ispeed, 45450U);
    EXPECT_EQ(tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    // A pseudo-terminal keeps no parity bit; the character size and stop bits it keeps.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARODD | CSTOPB), 0U);
}

TEST_F(ProfibusOpenTest, TheVariableRunsTheLineAt93750) {
    const ScopedEnv chosen("T6420_PROFIBUS_BAUD", "93750");
    ASSERT_NE(PB_OpenComPort(kCom, 38400, 2, 8, 0, 0, 1500), 0);
    EXPECT_EQ(LineSettings().c_ospeed, 93750U);
}

TEST_F(ProfibusOpenTest, APROFIBUSRateStaysAsAsked) {
    ASSERT_NE(PB_OpenComPort(kCom, 19200, 2, 8, 0, 0, 1500), 0);
    EXPECT_EQ(LineSettings().c_ospeed, 19200U);
}

TEST_F(ProfibusOpenTest, KeepsRefusingWhatPROFIBUSCannotRun) {
    EXPECT_EQ(PB_OpenComPort(kCom, 45450, 1, 8, 0, 0, 1500), 0) << "odd parity";
    EXPECT_EQ(PB_OpenComPort(kCom, 45450, 2, 7, 0, 0, 1500), 0) << "7 data bits";
    EXPECT_EQ(PB_OpenComPort(kCom, 45450, 2, 8, 2, 0, 1500), 0) << "2 stop bits";
    EXPECT_EQ(PB_OpenComPort(kCom, 38400, 2, 8, 0, 0, 0), 0) << "no time-out";
    EXPECT_EQ(PB_OpenComPort(kCom, 0, 2, 8, 0, 0, 1500), 0) << "no rate";
}

// The trace names the port, its device, the rate in use with the one asked for, and the
// timing that follows from that rate.
TEST_F(ProfibusOpenTest, TheTraceShowsTheRateAndItsTiming) {
    struct Case {
        const char* chosen;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, " at 45450 bit/s (asked 38400), slot 40000 us, idle 814 us, 2 retries"},
        {"93750", " at 93750 bit/s (asked 38400), slot 40000 us, idle 394 us, 2 retries"},
        {"9600", " at 9600 bit/s (asked 38400), slot 156250 us, idle 3854 us, 2 retries"},
    };
    for (const Case& c : cases) {
        const ScopedEnv chosen("T6420_PROFIBUS_BAUD", c.chosen);
        std::ostringstream out;
        trace::SetStream(&out);
        ASSERT_NE(PB_OpenComPort(kCom, 38400, 2, 8, 0, 0, 1500), 0);
        trace::SetStream(nullptr);
        EXPECT_NE(out.str().find("COM" + std::to_string(kCom) + " = " + m_slave + c.line),
                  std::string::npos)
            << out.str();
        PB_CloseComPort();
    }
}

TEST_F(ProfibusOpenTest, TheTraceTellsWhyAnOpenFailed) {
    ASSERT_TRUE(ports::RegisterPort(kCom + 1, "/dev/t6420-no-such-device", nullptr));
    std::ostringstream out;
    trace::SetStream(&out);
    EXPECT_EQ(PB_OpenComPort(kCom + 1, 38400, 2, 8, 0, 0, 1500), 0);
    EXPECT_EQ(PB_OpenComPort(kCom + 2, 38400, 2, 8, 0, 0, 1500), 0);
    trace::SetStream(nullptr);
    const std::string text = out.str();
    EXPECT_NE(text.find("COM12 = /dev/t6420-no-such-device: "), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_NE(text.find("COM13: no such port"), std::string::npos) << text;
}

}  // namespace
}  // namespace t6420
