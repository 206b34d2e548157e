// The serial line on a pseudo-terminal registered as a port: the settings a pty takes, reads to a
// deadline in virtual time, and a receive thread's watch.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/virtual_waiter.h"
#include "ports/ports.h"
#include "ports/serial_line.h"
#include "support/pty_posix.h"
#include "temp_dir.h"

namespace t6420::ports {
namespace {

using namespace std::chrono_literals;
using Clock = IWaiter::Clock;
using Step = VirtualWaiter::Step;

constexpr int kPort = 63;

// The line opens the slave side as COM<kPort>; the test writes and reads on the master side. A
// descriptor of the test's own on the slave side shows when bytes have reached the line, so that
// the virtual clock never runs ahead of the kernel.
class SerialLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        if (const char* old = std::getenv("T6420_PORTS")) {
            m_oldPorts = old;
        }
        ::setenv("T6420_PORTS", (m_temp.Path() / "ports").c_str(), 1);
        m_master = t6420::testing::OpenPtyMaster(&m_slavePath);
        ASSERT_GE(m_master, 0);
        std::string error;
        ASSERT_TRUE(RegisterPort(kPort, m_slavePath, &error)) << error;
        line = OpenSerialLine(kPort, "TEST", &error);
        ASSERT_NE(line, nullptr) << error;
        m_watch = ::open(m_slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    void TearDown() override {
        line.reset();
        for (const int fd : {m_watch, m_master}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (m_oldPorts) {
            ::setenv("T6420_PORTS", m_oldPorts->c_str(), 1);
        } else {
            ::unsetenv("T6420_PORTS");
        }
    }

    // Writes `bytes` for the line and returns once the line can read all of them.
    void Answer(const std::vector<std::uint8_t>& bytes) {
        t6420::testing::Feed(m_master, m_watch, bytes);
    }

    // Raw settings first, so that the pty neither echoes nor edits what passes.
    void MakeRaw() {
        std::string error;
        LineFormat format;
        ASSERT_TRUE(line->Apply(format, &error)) << error;
    }

    t6420::ports::testing::TempDir m_temp;
    std::optional<std::string> m_oldPorts;
    std::string m_slavePath;
    int m_master = -1;
    int m_watch = -1;
    std::unique_ptr<SerialLine> line;
    VirtualWaiter waiter;
};

struct FormatCase {
    LineFormat asked;
    LineFormat took;  // as a pseudo-terminal keeps it: 8 data bits, no parity bit
};

class SerialLineFormatTest : public SerialLineTest,
                             public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SerialLineFormatTest, TheSettingsReadBackAsThePtyKeepsThem) {
    std::string error;
    const std::optional<LineFormat> took = line->Apply(GetParam().asked, &error);
    ASSERT_TRUE(took) << error;
    EXPECT_EQ(*took, GetParam().took);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SerialLineFormatTest,
    ::testing::Values(
        FormatCase{{9600, 8, Parity::None, 1, false}, {9600, 8, Parity::None, 1, false}},
        FormatCase{{1200, 8, Parity::Odd, 2, false}, {1200, 8, Parity::None, 2, false}},
        FormatCase{{45450, 8, Parity::Even, 1, true}, {45450, 8, Parity::None, 1, true}},
        FormatCase{{93750, 7, Parity::Mark, 1, true}, {93750, 8, Parity::None, 1, true}},
        FormatCase{{115200, 5, Parity::Space, 2, false}, {115200, 8, Parity::None, 2, false}}));

TEST_F(SerialLineTest, AFormatNoPortHasIsRefusedAndChangesNothing) {
    std::string error;
    const LineFormat before{19200, 8, Parity::None, 1, false};
    ASSERT_TRUE(line->Apply(before, &error)) << error;
    for (const LineFormat bad :
         {LineFormat{19200, 9, Parity::None, 1, false},
          LineFormat{19200, 8, Parity::None, 3, false}, LineFormat{0, 8, Parity::None, 1, false}}) {
        error.clear();
        EXPECT_FALSE(line->Apply(bad, &error));
        EXPECT_EQ(error, "cannot set the line: no such format");
    }
    // Setting the first format again reads back the same: the refusals left it alone.
    EXPECT_EQ(line->Apply(before, &error), before);
}

TEST_F(SerialLineTest, AMissingOrHeldPortDoesNotOpen) {
    std::string error;
    EXPECT_EQ(OpenSerialLine(kPort + 1, "TEST", &error), nullptr);
    EXPECT_EQ(error, "COM64 does not exist");
    error.clear();
    EXPECT_EQ(OpenSerialLine(kPort, "TEST", &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(SerialDevice(kPort), m_slavePath);
    EXPECT_EQ(SerialDevice(kPort + 1), "");
}

TEST_F(SerialLineTest, ASilentLineIsAwaitedInSlicesToTheDeadline) {
    MakeRaw();
    std::array<std::uint8_t, 8> into{};
    const Clock::time_point start = waiter.Now();
    const ReadResult got = line->ReadUntil(into, start + 100ms, waiter);
    EXPECT_EQ(got.count, 0u);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(waiter.Now() - start, 100ms);
    EXPECT_EQ(waiter.Count(Step::Pump), 6);  // 100 ms in slices of 15 ms: 7 slices
}

TEST_F(SerialLineTest, BytesThatComeDuringAPumpEndTheWaitAtTheNextLook) {
    MakeRaw();
    int turns = 0;
    waiter.SetPump([&] {
        if (++turns == 3) {
            Answer({0x10, 0x05, 0x02});
        }
    });
    std::array<std::uint8_t, 8> into{};
    const Clock::time_point start = waiter.Now();
    const ReadResult got = line->ReadUntil(into, start + 1s, waiter);
    ASSERT_EQ(got.count, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(into.begin(), into.begin() + 3),
              (std::vector<std::uint8_t>{0x10, 0x05, 0x02}));
    EXPECT_EQ(waiter.Now() - start, 3 * kWaitSlice);
}

TEST_F(SerialLineTest, APassedDeadlineTakesWhatIsThereAndAHangUpFailsAfterIt) {
    MakeRaw();
    Answer({0xE5});
    std::array<std::uint8_t, 8> into{};
    const Clock::time_point start = waiter.Now();
    const ReadResult first = line->ReadUntil(into, start - 1s, waiter);
    EXPECT_EQ(first.count, 1u);
    EXPECT_EQ(into[0], 0xE5);
    EXPECT_EQ(waiter.Now(), start);

    ::close(m_master);  // the other end goes away
    m_master = -1;
    const ReadResult gone = line->ReadUntil(into, start + 1s, waiter);
    EXPECT_TRUE(gone.failed);
    EXPECT_EQ(gone.count, 0u);
}

TEST_F(SerialLineTest, WritesReachTheOtherEndAndAPtyHasNoModemLinesToSwitch) {
    MakeRaw();
    const std::vector<std::uint8_t> telegram{0x68, 0x05, 0x05, 0x68, 0x02, 0x16};
    ASSERT_TRUE(line->Write(telegram));
    std::vector<std::uint8_t> received(telegram.size());
    pollfd p{m_master, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    ASSERT_EQ(::read(m_master, received.data(), received.size()),
              static_cast<ssize_t>(received.size()));
    EXPECT_EQ(received, telegram);
    for (const ModemLine modem : {ModemLine::Rts, ModemLine::Dtr}) {
        EXPECT_TRUE(line->SetModemLine(modem, true));
        EXPECT_TRUE(line->SetModemLine(modem, false));
    }
}

TEST_F(SerialLineTest, APurgeDropsWhatWasNotReadYet) {
    MakeRaw();
    Answer({0x01, 0x02});
    line->Purge(/*output=*/false);
    std::array<std::uint8_t, 8> into{};
    const ReadResult got = line->ReadUntil(into, waiter.Now(), waiter);
    EXPECT_EQ(got.count, 0u);
    EXPECT_FALSE(got.failed);
}

// The calls a receive thread makes, in the order it meets them: input, a hang-up, a stop. Each
// watch returns on its event, so none of this waits on a clock.
TEST_F(SerialLineTest, TheWatchEndsOnInputOnAHangUpAndForGoodOnAStop) {
    MakeRaw();
    std::array<std::uint8_t, 8> into{};
    EXPECT_EQ(line->ReadNow(into), 0);  // nothing there: at once
    Answer({0x06, 0x00, 0x7F});
    EXPECT_EQ(line->WaitForInputOrStop(), InputEvent::Input);
    EXPECT_EQ(line->QueuedInput(), 3u);
    ASSERT_EQ(line->ReadNow(into), 3);
    EXPECT_EQ(into[2], 0x7F);
    EXPECT_EQ(line->QueuedInput(), 0u);
    EXPECT_EQ(line->TransmitterState(), Transmitter::Unknown);  // a pty does not say
    EXPECT_TRUE(line->Drain());

    ::close(m_master);
    m_master = -1;
    EXPECT_EQ(line->WaitForInputOrStop(), InputEvent::HangUp);
    line->RequestStop();
    EXPECT_EQ(line->WaitForInputOrStop(), InputEvent::Stop);  // the stop wins over the hang-up
    line->WaitForStop();
    EXPECT_EQ(line->WaitForInputOrStop(), InputEvent::Stop);  // and stays
}

TEST_F(SerialLineTest, OpensByNameOrPathAndSaysWhichDoesNotExist) {
    std::string error;
    line.reset();
    for (const std::string& name :
         {std::string("COM63"), std::string("\\\\.\\COM63"), m_slavePath}) {
        std::unique_ptr<SerialLine> byName = OpenSerialDevice(name, "TEST", &error);
        ASSERT_NE(byName, nullptr) << name << ": " << error;
        EXPECT_GE(SerialLineDescriptor(*byName), 0) << name;
    }
    EXPECT_EQ(OpenSerialDevice("COM64", "TEST", &error), nullptr);
    EXPECT_EQ(error, "COM64 does not exist");
}

}  // namespace
}  // namespace t6420::ports
