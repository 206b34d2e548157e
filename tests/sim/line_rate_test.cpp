// The simulator's line feels the client's rate: a client at the instrument's rate (within a
// UART's tolerance) is answered, one at another rate is heard and answered as framing errors
// only, and one that set no rate at all (a raw peer) counts as right.

// termios2 lives in the kernel's header, which cannot meet glibc's <termios.h> in one unit.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "ports/ports.h"
#include "sim/runner.h"
#include "sim/runner_line_rate.h"
#include "temp_ports.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;
using test::Hex;
using test::WaitFor;

const auto kProbe = Hex("01 04 80 00 00 08 D8 0C");
const auto kProbeReply = Hex("01 04 10 64 20 03 CA 00 01 01 00 00 01 00 00 00 00 00 00 00 2E");
constexpr auto kPatience = 5000ms;

TEST(RatesAgree, WithinAUartsToleranceOnly) {
    struct Case {
        int client;
        int line;
        bool agree;
    };
    const Case cases[] = {
        {9600, 9600, true},    {9888, 9600, true},   {9312, 9600, true},    {9900, 9600, false},
        {38400, 9600, false},  {9600, 38400, false}, {38400, 45450, false}, {45450, 45450, true},
        {93750, 45450, false}, {1200, 1200, true},   {0, 45450, true},  // no rate set: a raw peer
        {2400, 1200, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RatesAgree(c.client, c.line), c.agree) << c.client << " vs " << c.line;
    }
}

// A client that sets its line as a serial driver does: raw, 8 data bits, any rate.
class RatedClient {
  public:
    RatedClient(const std::filesystem::path& device, std::optional<int> baud) {
        m_fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0 && baud) {
            SetRate(*baud);
        }
    }
    ~RatedClient() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    RatedClient(const RatedClient&) = delete;
    RatedClient& operator=(const RatedClient&) = delete;

    bool ok() const { return m_fd >= 0; }
    bool SetRate(int baud) {
        termios2 tio{};
        if (::ioctl(m_fd, TCGETS2, &tio) != 0) {
            return false;
        }
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_lflag = 0;
        tio.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
        tio.c_ispeed = static_cast<speed_t>(baud);
        tio.c_ospeed = static_cast<speed_t>(baud);
        return ::ioctl(m_fd, TCSETS2, &tio) == 0;
    }
    int Rate() const {
        termios2 tio{};
        return ::ioctl(m_fd, TCGETS2, &tio) == 0 ? static_cast<int>(tio.c_ospeed) : -1;
    }
    bool Write(const std::vector<std::uint8_t>& bytes) {
        return ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until `count` bytes have come or `timeout` has passed.
    std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds timeout) {
        return test::ReadWithDeadline(m_fd, count, timeout);
    }

  private:
    int m_fd = -1;
};

class LineRateTest : public ::testing::Test {
  protected:
    ~LineRateTest() override { runner.Stop(); }
    void Start(Bus bus, const Knobs& knobs, bool pacing = true) {
        RunnerOptions options;
        options.pacing = pacing;
        std::string error;
        ASSERT_TRUE(runner.Start(bus, 9, knobs, options, &error)) << error;
    }

    test::TempPortDirectory ports;  // outlives the runner
    SimRunner runner;
};

struct ClientCase {
    const char* name;
    Bus bus;
    const char* line;  // the instrument's rate
    std::optional<int> client;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;  // what the instrument answers at its own rate
    bool answered;                    // false: the client's rate garbles the exchange
};

class ClientRateTest : public LineRateTest, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ClientRateTest, OnlyAClientAtTheInstrumentsRateIsAnswered) {
    const ClientCase& c = GetParam();
    Start(c.bus, {{"baud", c.line}});
    RatedClient client(runner.slavePath(), c.client);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.Write(c.request));
    if (c.answered) {
        EXPECT_EQ(client.Read(c.reply.size(), kPatience), c.reply);
        EXPECT_EQ(runner.bytesGarbled(), 0U);
        return;
    }
    // The request reaches the instrument as framing errors only.
    ASSERT_TRUE(WaitFor([&] { return runner.bytesGarbled() == c.request.size(); }, kPatience));
    EXPECT_EQ(runner.clientRate(), *c.client);
    // The same request at the instrument's rate is answered, and the answer is the first thing
    // the client gets: nothing came back for the garbled one.
    // Like a master after a failed exchange, keep the line quiet long enough for the instrument
    // to have taken the garbled bytes as a frame of their own (at 9600 bit/s: 9 ms on the line
    // and 4 ms of silence).
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(client.SetRate(std::stoi(c.line)));
    ASSERT_TRUE(client.Write(c.request));
    EXPECT_EQ(client.Read(c.reply.size(), kPatience), c.reply);
}

const std::vector<std::uint8_t> kFdlStatus = Hex("10 7E 00 49 C7 16");
const std::vector<std::uint8_t> kFdlStatusReply = Hex("10 00 7E 00 7E 16");

INSTANTIATE_TEST_SUITE_P(
    Rates, ClientRateTest,
    ::testing::Values(
        ClientCase{"ModbusAtItsRate", Bus::Modbus, "9600", 9600, kProbe, kProbeReply, true},
        ClientCase{"ModbusTwoPercentFast", Bus::Modbus, "9600", 9792, kProbe, kProbeReply, true},
        ClientCase{"ModbusAt38400", Bus::Modbus, "9600", 38400, kProbe, kProbeReply, false},
        ClientCase{"ModbusFivePercentSlow", Bus::Modbus, "9600", 9120, kProbe, kProbeReply, false},
        ClientCase{"ModbusRawPeer", Bus::Modbus, "19200", std::nullopt, kProbe, kProbeReply, true},
        ClientCase{"ProfibusAt45450", Bus::Profibus, "45450", 45450, kFdlStatus, kFdlStatusReply,
                   true},
        ClientCase{"ProfibusAt93750", Bus::Profibus, "93750", 93750, kFdlStatus, kFdlStatusReply,
                   true},
        ClientCase{"ProfibusAt38400", Bus::Profibus, "45450", 38400, kFdlStatus, kFdlStatusReply,
                   false},
        ClientCase{"ProfibusCouplerAt93750", Bus::Profibus, "93750", 45450, kFdlStatus,
                   kFdlStatusReply, false}),
    [](const ::testing::TestParamInfo<ClientCase>& p) { return std::string(p.param.name); });

// The reply leaves at the rate the client has when it goes out: a client that changes its rate
// after the request gets framing errors back, not the reply.
TEST_F(LineRateTest, RepliesToAClientAtAnotherRateArriveGarbled) {
    // The instrument waits before it answers, so the client has changed its rate well before
    // the reply leaves, however slowly this test is scheduled.
    Start(Bus::Hart, {{"reply-delay", "400"}});
    const auto identity = Hex("FF FF FF FF FF 02 00 00 00 02");
    const std::size_t replySize = 5 + 19;  // preambles, then the 14-byte identity reply frame
    RatedClient client(runner.slavePath(), 1200);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.Write(identity));
    ASSERT_TRUE(WaitFor([&] { return runner.bytesReceived() == identity.size(); }, kPatience));
    ASSERT_TRUE(client.SetRate(9600));
    EXPECT_EQ(client.Read(replySize, kPatience), std::vector<std::uint8_t>(replySize, 0x00));
    // The runner counts a byte once it has left, which may be just after the client has it.
    EXPECT_TRUE(WaitFor([&] { return runner.bytesGarbled() == replySize; }, kPatience))
        << runner.bytesGarbled();
}

// The port keeps a client's rate after it closes, as a serial port keeps its settings: the line
// never writes them itself, so a client that opens just as the last one closed keeps its own.
// A client that sets none gets the last one's; it is answered once it sets the right one.
TEST_F(LineRateTest, ThePortKeepsTheLastClientsRate) {
    Start(Bus::Modbus, {}, false);
    {
        RatedClient wrong(runner.slavePath(), 38400);
        ASSERT_TRUE(wrong.ok());
        ASSERT_EQ(wrong.Rate(), 38400);
    }
    ASSERT_TRUE(WaitFor([&] { return runner.hangUps() == 1; }, kPatience));
    RatedClient next(runner.slavePath(), std::nullopt);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.Rate(), 38400);
    // Its request reaches the instrument as framing errors only.
    ASSERT_TRUE(next.Write(kProbe));
    ASSERT_TRUE(WaitFor([&] { return runner.bytesGarbled() == kProbe.size(); }, kPatience));
    // As a master after a failed exchange: a quiet line, then its own rate.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(next.SetRate(9600));
    ASSERT_TRUE(next.Write(kProbe));
    EXPECT_EQ(next.Read(kProbeReply.size(), kPatience), kProbeReply);
}

}  // namespace
}  // namespace t6420::sim
