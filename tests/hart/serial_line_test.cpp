// The serial line over the in-memory backend: device names, line settings and timing, the
// receive thread's delivery, and the open/close life cycle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fake_line.h"
#include "hart/serial_port.h"
#include "line_helpers.h"
#include "thread_cpu.h"

namespace t6420 {
namespace {

using test::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct NameCase {
    const char* input;
    const char* device;
};

class PortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNames, Format) {
    char out[32];
    std::memset(out, 'x', sizeof out);
    CSerialPort::FormatPortName(GetParam().input, out);
    EXPECT_STREQ(out, GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortNames,
    ::testing::Values(NameCase{"COM1", "COM1"}, NameCase{"COM8", "COM8"},
                      // From 9 on, the device namespace: 9, not 10, is the threshold.
                      NameCase{"COM9", "\\\\.\\COM9"}, NameCase{"com12", "\\\\.\\COM12"},
                      NameCase{"COM", "COM0"}, NameCase{"XCOM3", "COM3"},
                      NameCase{"\\\\.\\COM12", "\\\\.\\COM12"}, NameCase{"COM 4", "COM4"},
                      NameCase{"COM-2", "COM-2"}, NameCase{"/dev/ttyUSB0", "/dev/ttyUSB0"},
                      NameCase{"COM99999999999999999999", "\\\\.\\COM2147483647"},
                      // Longer than 31 characters: cut, still terminated.
                      NameCase{"0123456789012345678901234567890123456789",
                               "0123456789012345678901234567890"}));

class Line : public ::testing::Test {
  protected:
    void SetUp() override { port.SetWaiter(&waiter); }
    void TearDown() override { port.Close(); }

    test::FakeLine line;
    CSerialPort port{line.Backend()};
    VirtualWaiter waiter;
};

struct TimeCase {
    std::uint32_t baud;
    std::uint8_t byteSize, stopBits, parity;
    unsigned count;
    double ms;
};

class TransmitTime : public Line, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TransmitTime, ComesFromTheAppliedSettings) {
    ASSERT_EQ(port.Open("COM1"), 1);
    const TimeCase& c = GetParam();
    ASSERT_EQ(port.SetLineParameters(c.baud, c.byteSize, c.stopBits, c.parity), 1);
    EXPECT_NEAR(port.TransmitTimeMs(c.count), c.ms, 0.0001);
}

INSTANTIATE_TEST_SUITE_P(Table, TransmitTime,
                         ::testing::Values(TimeCase{1200, 8, 0, 1, 0, 6.1111},
                                           TimeCase{1200, 8, 0, 1, 1, 15.2778},
                                           TimeCase{1200, 8, 0, 1, 10, 97.7778},
                                           TimeCase{1200, 8, 0, 1, 20, 189.4444},
                                           TimeCase{1200, 8, 0, 1, 82, 757.7778},
                                           // 7 data bits, no parity, two stop bits: F = 10.
                                           TimeCase{9600, 7, 2, 0, 3, 3.8194},
                                           // One and a half stop bits: F = 11.5.
                                           TimeCase{1200, 8, 1, 1, 1, 15.9722},
                                           // An unknown stop-bit code counts as one and a half.
                                           TimeCase{1200, 8, 7, 1, 1, 15.9722}));

TEST_F(Line, TransmitTimeOfAClosedLineIsZero) {
    EXPECT_EQ(port.TransmitTimeMs(10), 0.0);
    ASSERT_EQ(port.Open("COM1"), 1);
    EXPECT_GT(port.TransmitTimeMs(10), 0.0);
    port.Close();
    EXPECT_EQ(port.TransmitTimeMs(10), 0.0);
}

TEST_F(Line, OpenAppliesTheHartLineAndKeysNothing) {
    ASSERT_EQ(port.Open("COM12"), 1);
    EXPECT_THAT(line.opened, ElementsAre("\\\\.\\COM12"));
    ASSERT_EQ(line.applied.size(), 1u);
    EXPECT_EQ(line.applied[0].baudRate, 1200u);
    EXPECT_EQ(line.applied[0].byteSize, 8);
    EXPECT_EQ(line.applied[0].stopBits, 0);
    EXPECT_EQ(line.applied[0].parity, 1);
    // RTS dropped, DTR raised, after the line settings.
    EXPECT_THAT(line.modemLines,
                ElementsAre(std::pair{ModemLine::Rts, false}, std::pair{ModemLine::Dtr, true}));
    EXPECT_GE(line.purges, 1);
    // Always the 200 ms pause before the device is opened.
    ASSERT_FALSE(waiter.Steps().empty());
    EXPECT_EQ(waiter.Steps()[0].duration, std::chrono::milliseconds(200));
}

TEST_F(Line, UseFlagsOtherThanOneLeaveTheModemLinesAlone) {
    port.m_useRts = 0;
    port.m_useDtr = 2;
    ASSERT_EQ(port.Open("COM1"), 1);
    EXPECT_THAT(line.modemLines, IsEmpty());  // neither RTS dropped nor DTR raised
    port.SetRts(true);  // SetRts itself still switches; the sender decides by m_useRts
    EXPECT_THAT(line.modemLines, ElementsAre(std::pair{ModemLine::Rts, true}));
}

TEST_F(Line, MissingPortFailsStartsNoThreadAndWritesNothing) {
    line.openFails = true;
    EXPECT_EQ(port.Open("COM7"), 0);
    EXPECT_EQ(port.m_threadRunning.load(), 0);
    const std::uint8_t byte = 0x55;
    EXPECT_EQ(port.Write(&byte, 1), 0);
    EXPECT_TRUE(line.written.empty());
}

TEST_F(Line, PortThatRefusesTheLineSettingsIsReleasedAgain) {
    line.applyFails = true;
    EXPECT_EQ(port.Open("COM1"), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(line.closes, 1);
    EXPECT_EQ(port.m_threadRunning.load(), 0);
}

TEST_F(Line, OpenOfAnOpenLineClosesItFirstAndCloseTwiceIsHarmless) {
    ASSERT_EQ(port.Open("COM1"), 1);
    ASSERT_EQ(port.Open("COM2"), 1);
    EXPECT_EQ(line.closes, 1);
    EXPECT_THAT(line.opened, ElementsAre("COM1", "COM2"));
    port.Close();
    port.Close();
    EXPECT_EQ(line.closes, 2);
    EXPECT_EQ(port.m_threadRunning.load(), 0);
}

TEST_F(Line, WriteReportsAShortOrFailedWrite) {
    ASSERT_EQ(port.Open("COM1"), 1);
    const std::uint8_t frame[3] = {1, 2, 3};
    EXPECT_EQ(port.Write(frame, 3), 1);
    line.writeFails = true;
    EXPECT_EQ(port.Write(frame, 3), 0);
}

using test::Eventually;
using test::RecordingPort;

TEST(ReceiveThread, DeliversAQueueOfMoreThan4096BytesInOrderInChunksOf4096AtMost) {
    test::FakeLine line;
    RecordingPort port{line.Backend()};
    VirtualWaiter waiter;
    port.SetWaiter(&waiter);
    Bytes input(10000);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    ASSERT_EQ(port.Open("COM1"), 1);
    ASSERT_TRUE(Eventually([&] { return line.waitsForInput() > 0; }));
    line.QueueInput(input);
    ASSERT_TRUE(Eventually([&] { return port.Joined().size() == input.size(); }));
    std::vector<std::size_t> sizes;
    for (const Bytes& c : port.Chunks()) {
        sizes.push_back(c.size());
    }
    EXPECT_THAT(sizes, ElementsAre(4096u, 4096u, 1808u));
    EXPECT_EQ(port.Joined(), input);
    port.Close();
    EXPECT_EQ(port.m_threadRunning.load(), 0);
}

TEST(ReceiveThread, HangUpStopsReadingUntilClose) {
    test::FakeLine line;
    RecordingPort port{line.Backend()};
    VirtualWaiter waiter;
    port.SetWaiter(&waiter);
    ASSERT_EQ(port.Open("COM1"), 1);
    line.HangUp({1, 2, 3});
    // The thread is now blocked until the stop request: it can look at the device again only
    // after leaving that wait, so the count of input waits is final here.
    ASSERT_TRUE(Eventually([&] { return line.waitsForStop() == 1; }));
    EXPECT_EQ(port.Joined(), (Bytes{1, 2, 3}));  // what came before the hang-up still counts
    // No second look at the hung-up device.
    EXPECT_EQ(line.waitsForInput(), 1);
    EXPECT_EQ(port.m_threadRunning.load(), 1);
    port.Close();
    EXPECT_EQ(port.m_threadRunning.load(), 0);
    EXPECT_EQ(line.waitsForInput(), 1);  // nor after the stop
}

TEST(ReceiveThread, CloseRightAfterOpenEndsTheThread) {
    test::FakeLine line;
    CSerialPort port{line.Backend()};
    VirtualWaiter waiter;
    port.SetWaiter(&waiter);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(port.Open("COM1"), 1);
        port.Close();
        ASSERT_EQ(port.m_threadRunning.load(), 0);
    }
}

// A counter that returns the readings it is given, one per call.
class ScriptedCounter final : public IHighResCounter {
  public:
    std::int64_t Read() override { return next++; }
    double Frequency() const override { return 1000.0; }  // one tick per millisecond
    std::int64_t next = 0;
};

TEST_F(Line, WaitTransmittedReturnsOnTheFirstReadingBeyondTheTarget) {
    ScriptedCounter counter;
    port.m_timer.SetCounter(&counter);
    ASSERT_EQ(port.Open("COM1"), 1);
    // 1000 baud, 7 data bits, no parity, one stop bit: F = 9, and 0 bytes take exactly
    // 2/3 x 9 = 6 bit times of 1 ms.
    ASSERT_EQ(port.SetLineParameters(1000, 7, 0, 0), 1);
    ASSERT_DOUBLE_EQ(port.TransmitTimeMs(0), 6.0);
    port.m_timer.Start();  // reading 0
    port.WaitTransmitted(0);
    // Readings 1 .. 6 are not beyond the target; 7 is.
    EXPECT_EQ(port.m_timer.m_now, 7);
    EXPECT_EQ(counter.next, 8);
}

// A logo block's 82 bytes take 0.76 s on the line: the user-interface thread must sleep
// through them with the window painting, not spin, and still not return early.
TEST(TransmitWait, SleepsThroughTheLineTimeWithTheWindowPainting) {
    test::FakeLine line;
    CSerialPort port{line.Backend()};
    int pumps = 0;
    RealTimeWaiter waiter{[&] { ++pumps; }};
    port.SetWaiter(&waiter);
    ASSERT_EQ(port.Open("COM1"), 1);
    const double target = port.TransmitTimeMs(82);
    pumps = 0;
    const double cpuBefore = test::ThreadCpuMs();
    const auto wallBefore = std::chrono::steady_clock::now();
    port.m_timer.Start();
    port.WaitTransmitted(82);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore)
            .count();
    const double cpu = test::ThreadCpuMs() - cpuBefore;
    EXPECT_GE(wall, target);
    EXPECT_LT(cpu, 0.2 * wall) << "cpu " << cpu << " ms in " << wall << " ms";
    EXPECT_GT(pumps, 10);
    EXPECT_EQ(line.drains, 1);  // the driver does not report its transmitter: tcdrain
    port.Close();
}

// After the line time, what the driver reports of its transmitter: nothing (then it is
// drained), empty at once, empty after a few questions, or never empty (a wedged adapter: the
// wait gives up half a second after the line time).
struct DrainCase {
    const char* name;
    bool reports;
    int sendingAnswers;
    int drains;
    double extraMs;  // virtual time past the line time
};

class TransmitDrain : public Line, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(TransmitDrain, WaitsForTheTransmitterAfterTheLineTime) {
    test::VirtualCounter counter{waiter};
    port.m_timer.SetCounter(&counter);
    ASSERT_EQ(port.Open("COM1"), 1);
    line.reportsTransmitter = GetParam().reports;
    line.sendingAnswers = GetParam().sendingAnswers;
    const double target = port.TransmitTimeMs(10);
    const auto start = waiter.Now();
    port.m_timer.Start();
    port.WaitTransmitted(10);
    const double elapsed = std::chrono::duration<double, std::milli>(waiter.Now() - start).count();
    EXPECT_EQ(line.drains, GetParam().drains);
    EXPECT_GT(elapsed, target);
    EXPECT_NEAR(elapsed - target, GetParam().extraMs, 0.7);
    port.m_timer.SetCounter(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, TransmitDrain,
                         ::testing::Values(DrainCase{"NotReported", false, 0, 1, 0.0},
                                           DrainCase{"EmptyAtOnce", true, 0, 0, 0.0},
                                           DrainCase{"EmptyAfterFourQuestions", true, 3, 0, 1.5},
                                           DrainCase{"NeverEmpty", true, 1 << 30, 0, 500.0}),
                         [](const auto& named) { return std::string(named.param.name); });

}  // namespace
}  // namespace t6420
