// The MODBUS and PROFIBUS lines wait through their waiter, here in virtual time on a
// pseudo-terminal: a long wait for a reply gives the pump its turns and still ends at its
// deadline, a short one (a silence, the idle time) is a single look, and a reply that comes in a
// turn of the pump ends the wait at the next look.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/virtual_waiter.h"
#include "drivers/mb_line.h"
#include "drivers/modbus_rtu.h"
#include "drivers/modbus_timing.h"
#include "drivers/profibus/fdl_master.h"
#include "drivers/profibus/serial_phy.h"
#include "drivers/profibus/timing.h"
#include "ports/ports.h"
#include "support/pty_posix.h"
#include "support/sim_port.h"

namespace t6420 {
namespace {

using namespace std::chrono_literals;
using Clock = IWaiter::Clock;
using Step = VirtualWaiter::Step;

constexpr int kCom = 43;

// A pseudo-terminal registered as COM<kCom>: the line opens its slave side, the test answers on
// the master side. A descriptor of the test's own on the slave side shows when written bytes
// have reached the line, so that the virtual clock never runs ahead of the kernel.
class LineWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_master = testing::OpenPtyMaster(&m_slavePath);
        ASSERT_GE(m_master, 0);
        m_watch = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_watch, 0);
        ASSERT_TRUE(ports::RegisterPort(kCom, m_slavePath));
    }
    void TearDown() override {
        for (const int fd : {m_watch, m_master}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Writes `bytes` for the line and returns once it can read all of them.
    void Answer(const std::vector<std::uint8_t>& bytes) {
        t6420::testing::Feed(m_master, m_watch, bytes);
    }
    void ExpectSlicesWithin(Clock::duration slice) const {
        for (const Step& step : waiter.Steps()) {
            EXPECT_LE(step.duration, slice);
        }
    }

    testing::ScopedPortDirectory ports;
    VirtualWaiter waiter;
    std::string m_slavePath;
    int m_master = -1;
    int m_watch = -1;
};

// --- MODBUS -----------------------------------------------------------------------------------

class ModbusLineWaitTest : public LineWaitTest {
  protected:
    void SetUp() override {
        LineWaitTest::SetUp();
        std::string why;
        // No parity: a pseudo-terminal drops it, and libmodbus would take that for a failure.
        line = modbus::OpenLine(m_slavePath, {kCom, 9600, 'N', 8, 1}, &why, &waiter);
        ASSERT_NE(line, nullptr) << why;
    }

    const modbus::Adu request = modbus::ReadInputRegistersRequest(1, 0x8000, 8);
    std::unique_ptr<modbus::Line> line;
    std::array<std::uint8_t, modbus::kMaxAdu> buffer{};
};

TEST_F(ModbusLineWaitTest, ASilentInstrumentsReplyIsAwaitedInSlicesToTheDeadline) {
    const Clock::time_point start = waiter.Now();
    const modbus::LineReply got = line->Receive(request, buffer.data(), start + 1500ms, 500ms);
    EXPECT_EQ(got.end, modbus::LineReply::End::TimedOut);
    EXPECT_EQ(waiter.Now() - start, 1500ms);
    EXPECT_EQ(waiter.Count(Step::Pump), 99);
    ExpectSlicesWithin(kWaitSlice);
}

TEST_F(ModbusLineWaitTest, AReplyThatComesDuringAPumpEndsTheWaitAtTheNextLook) {
    // Registers 0x1000.. of slave 1, as the instrument answers the probe.
    std::vector<std::uint8_t> reply{0x01, 0x04, 0x10};
    for (std::uint8_t i = 0; i < 8; ++i) {
        reply.insert(reply.end(), {0x10, i});
    }
    const std::uint16_t crc = modbus::Crc16(reply.data(), reply.size());
    reply.insert(reply.end(),
                 {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)});
    int turns = 0;
    waiter.SetPump([&] {
        if (++turns == 10) {
            Answer(reply);
        }
    });
    const Clock::time_point start = waiter.Now();
    const modbus::LineReply got = line->Receive(request, buffer.data(), start + 1500ms, 500ms);
    ASSERT_EQ(got.end, modbus::LineReply::End::Frame);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got.size), reply);
    EXPECT_EQ(waiter.Now() - start, 10 * kWaitSlice);
    EXPECT_EQ(got.last, waiter.Now());
    EXPECT_EQ(turns, 10);
}

struct SilenceCase {
    int baud;
    int slices;
    int pumps;
};

class ModbusSilenceTest : public ::testing::TestWithParam<SilenceCase> {};

// The silence before a request: above 19200 bit/s 1.75 ms in one sleep; at 1200 bit/s 32 ms, long
// enough for the window to paint twice.
TEST_P(ModbusSilenceTest, IsSleptThroughTheProgramsWaiter) {
    const SilenceCase& c = GetParam();
    VirtualWaiter waiter;
    SetDefaultWaiter(&waiter);
    const Clock::time_point deadline = waiter.Now() + modbus::SilentInterval(c.baud);
    modbus::SleepUntil(deadline);
    SetDefaultWaiter(nullptr);
    EXPECT_EQ(waiter.Now(), deadline);
    EXPECT_EQ(waiter.Count(Step::Slice), c.slices);
    EXPECT_EQ(waiter.Count(Step::Pump), c.pumps);
}

INSTANTIATE_TEST_SUITE_P(Rates, ModbusSilenceTest,
                         ::testing::Values(SilenceCase{38400, 1, 0}, SilenceCase{9600, 1, 0},
                                           SilenceCase{1200, 3, 2}),
                         [](const ::testing::TestParamInfo<SilenceCase>& param) {
                             return std::to_string(param.param.baud);
                         });

// --- PROFIBUS ---------------------------------------------------------------------------------

constexpr int kPbBaud = 45450;

class ProfibusLineWaitTest : public LineWaitTest {
  protected:
    void SetUp() override {
        LineWaitTest::SetUp();
        line = profibus::OpenSerialLine(kCom, kPbBaud, &waiter);
        ASSERT_NE(line.phy, nullptr) << line.error;
    }

    profibus::SerialLine line;
};

TEST_F(ProfibusLineWaitTest, ALongReceiveIsAwaitedInSlicesToTheDeadline) {
    std::array<std::uint8_t, 16> into{};
    const Clock::time_point start = waiter.Now();
    const profibus::ReceiveResult got = line.phy->Receive(into, start + 1500ms);
    EXPECT_EQ(got.count, 0u);
    EXPECT_FALSE(got.ioError);
    EXPECT_EQ(waiter.Now() - start, 1500ms);
    EXPECT_EQ(waiter.Count(Step::Pump), 99);
    ExpectSlicesWithin(kWaitSlice);
}

// A request to a silent station: the idle time before it (37 bits, 0.8 ms) is one sleep; the
// slot time after it (40 ms at this rate) is waited in slices, two pumps between three slices.
TEST_F(ProfibusLineWaitTest, TheIdleTimeIsOneSleepAndTheSlotTimeIsSliced) {
    profibus::FdlMaster master(*line.phy, kPbBaud);
    profibus::FdlRequest request;
    request.station = 5;
    request.function = profibus::FdlFunction::FdlStatus;
    profibus::Telegram reply;
    const Clock::time_point start = waiter.Now();
    EXPECT_EQ(master.Exchange(request, &reply, start + 1s, 1), profibus::LinkResult::NoReply);

    const profibus::LinkTiming& timing = master.Timing();
    // SD1, DA, SA, FC, FCS, ED.
    const Clock::duration telegram = profibus::LineTime(6, kPbBaud);
    EXPECT_EQ(waiter.Now() - start, timing.idle + telegram + timing.slot);
    std::vector<Step::Kind> kinds;
    for (const Step& step : waiter.Steps()) {
        kinds.push_back(step.kind);
    }
    EXPECT_EQ(kinds, (std::vector<Step::Kind>{Step::Slice,                           // idle
                                              Step::Slice, Step::Pump, Step::Slice,  // slot
                                              Step::Pump, Step::Slice}));
}

}  // namespace
}  // namespace t6420
