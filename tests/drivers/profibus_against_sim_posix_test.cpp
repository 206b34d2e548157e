// The master's session against the simulator's slave (two independent implementations of the
// protocol) in virtual time: the whole logo download, lost connections, faults, time bound.

#include <gtest/gtest.h>

#include "drivers/profibus/session.h"
#include "profibus_fake_phy.h"
#include "sim/instrument.h"
#include "sim/profibus_slave.h"

namespace t6420::profibus {
namespace {

using std::chrono::milliseconds;
using test::Answer;
using test::FakePhy;

constexpr int kBaud = 45450;
constexpr std::uint8_t kSlave = 126;

// Every frame the session sends goes to the simulator's slave with the time its last byte left the
// fake line. The slave is polled at that same moment, and no answer means silence on the line.
// Start must run before any session call, because the responder dereferences `slave`.
class AgainstSimTest : public ::testing::Test {
  protected:
    void Start(const sim::Knobs& knobs = {}) {
        std::string error;
        slave = sim::MakeProfibusSlave(instrument, knobs, &error);
        // If the knobs are refused, the assertion ends only Start, and the calling test then stops
        // at its next fatal failure.
        ASSERT_NE(slave, nullptr) << error;
        phy.SetResponder([this](const std::vector<std::uint8_t>& bytes, Clock::time_point end) {
            slave->Receive(bytes, end);
            auto answer = slave->Poll(end);
            return answer ? std::optional<Answer>(Answer{answer->bytes}) : std::nullopt;
        });
    }
    // The first two bytes carry the block's offset 64·n, high byte first. The 64 data bytes are
    // n·64 + 3i, truncated to 8 bits: for n = 2, the offset bytes are 00 80 and data byte 1 is
    // 131.
    std::array<std::uint8_t, 66> Block(int n) const {
        std::array<std::uint8_t, 66> b{};
        b[0] = static_cast<std::uint8_t>((64 * n) >> 8);
        b[1] = static_cast<std::uint8_t>((64 * n) & 0xFF);
        for (int i = 0; i < 64; ++i) {
            b[2 + i] = static_cast<std::uint8_t>(n * 64 + i * 3);
        }
        return b;
    }
    // Writes 12 blocks of 64 bytes in order and stops at the first code other than kPbOk,
    // returning it. `reply` and `status` then hold that failing exchange.
    std::uint8_t Download() {
        for (int n = 0; n < 12; ++n) {
            const auto b = Block(n);
            const std::uint8_t code =
                session.Write(kSlave, 3, 70, b.data(), 66, reply.data(), &status);
            if (code != kPbOk) {
                return code;
            }
        }
        return kPbOk;
    }
    // The instrument's image as it should be after Download: each block's 64 data bytes at offset
    // 64·n, without the two offset bytes.
    sim::Image Expected() const {
        sim::Image image{};
        for (int n = 0; n < 12; ++n) {
            const auto b = Block(n);
            std::copy(b.begin() + 2, b.end(), image.begin() + 64 * n);
        }
        return image;
    }

    sim::Instrument instrument;
    std::unique_ptr<sim::ISlave> slave;
    FakePhy phy{kBaud};
    // The 1500 ms here is the bound SimFaultTest checks each probe against.
    Session session{phy, kBaud, milliseconds{1500}};
    std::array<std::uint8_t, 256> reply{};
    std::uint8_t status = 0;
};

TEST_F(AgainstSimTest, ProbeDownloadAndSwitchOverOneConnection) {
    // With the "not-ready" knob set to 3, the probe must still succeed. The counters then show one
    // connection and no link repeats.
    Start({{"not-ready", "3"}});
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    EXPECT_EQ(reply[0] * 256 + reply[1], 970);
    ASSERT_EQ(Download(), kPbOk);
    const std::array<std::uint8_t, 2> on{0, 1};
    ASSERT_EQ(session.Write(kSlave, 1, 213, on.data(), 2, reply.data(), &status), kPbOk);
    EXPECT_EQ(instrument.image(), Expected());
    EXPECT_TRUE(instrument.displayOn());
    EXPECT_EQ(session.Client().Counters().initiates, 1);
    EXPECT_EQ(session.Link().Counters().repeats, 0);
}

TEST_F(AgainstSimTest, ConnectionThatLapsedBetweenCommandsIsOpenedAgain) {
    Start();
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    // The fake line's clock jumps 30 s with nothing sent. The next read must open the connection
    // again, counted as a second initiate.
    phy.Advance(std::chrono::seconds{30});  // the user thinks; Send_Timeout runs out
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    EXPECT_EQ(session.Client().Counters().initiates, 2);
}

TEST_F(AgainstSimTest, ConnectionDroppedInTheMiddleOfTheDownloadIsOpenedAgain) {
    Start({{"drop-connection", "5"}});
    ASSERT_EQ(Download(), kPbOk);
    EXPECT_EQ(instrument.image(), Expected());
    // A dropped connection reopened mid-download must not resend a block the slave already took:
    // the log holds exactly 12.
    EXPECT_EQ(instrument.blockLog().size(), 12U) << "no block taken twice";
    EXPECT_EQ(session.Client().Counters().initiates, 2);
}

TEST_F(AgainstSimTest, NegativeBlockStopsWithTheSlavesReason) {
    Start({{"negative-block", "4"}});
    // The download stops at the refused block, so only 4 blocks reach the log. `reply` holds the
    // two bytes the slave sent back with its refusal.
    EXPECT_EQ(Download(), kPbNegative);
    EXPECT_EQ(reply[0], 0x80);
    EXPECT_EQ(reply[1], 0xA1);
    EXPECT_EQ(instrument.blockLog().size(), 4U);
}

TEST_F(AgainstSimTest, CloseAbortsSoAnotherMasterMayConnect) {
    Start();
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    // Closing aborts the connection, which the test sees as one counted abort and a slave no
    // longer connected.
    session.Close();
    EXPECT_FALSE(session.Client().Connected(kSlave));
    EXPECT_EQ(session.Client().Counters().aborts, 1);
    // A second master (station 1) gets the connection SAP at once.
    slave->Receive(test::Hex("68 19 19 68 FE 81 6C 31 32 57 00 00 00 00 64 01 00 00 00 00 00 00 "
                             "02 00 02 00 00 00 00 0E 16"),
                   phy.Now());
    const auto answer = slave->Poll(phy.Now());
    ASSERT_TRUE(answer);
    // E5 is PROFIBUS's single-character acknowledgement: the slave takes the second master's frame
    // at once.
    EXPECT_EQ(test::ToHex(answer->bytes), "E5");
}

struct Fault {
    const char* name;
    sim::Knobs knobs;
    std::uint8_t code;
};

class SimFaultTest : public AgainstSimTest, public ::testing::WithParamInterface<Fault> {};

// `phy.Now()` is the fake line's virtual clock, so the bound checks the session's own time-out
// logic, not how fast the host runs.
TEST_P(SimFaultTest, ProbeFailsWithinTheTimeOut) {
    Start(GetParam().knobs);
    const Clock::time_point start = phy.Now();
    EXPECT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), GetParam().code);
    EXPECT_LE(phy.Now() - start, milliseconds{1500});
}

// Most faults end in kPbTimeout. A bad FCS gives kPbLinkError. A different "device-type" value
// leaves the probe itself succeeding.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimFaultTest,
    ::testing::Values(Fault{"Silent", {{"silent", ""}}, kPbTimeout},
                      Fault{"BadFcs", {{"bad-fcs", ""}}, kPbLinkError},
                      Fault{"OtherAddress", {{"address", "3"}}, kPbTimeout},
                      Fault{"NeverReady", {{"not-ready", "100000"}}, kPbTimeout},
                      Fault{"DeviceTypeReadRefusedNever", {{"device-type", "7"}}, kPbOk}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace t6420::profibus
