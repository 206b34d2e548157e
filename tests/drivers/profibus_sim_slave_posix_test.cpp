// The simulator's PROFIBUS slave, fed telegrams directly through its ISlave face.

#include <gtest/gtest.h>

#include "drivers/profibus/telegram.h"
#include "profibus_fake_phy.h"
#include "sim/instrument.h"
#include "sim/profibus_slave.h"

namespace t6420::sim {
namespace {

using profibus::Encode;
using profibus::Format;
using profibus::Telegram;
using profibus::test::Hex;
using profibus::test::ToHex;
using std::chrono::milliseconds;

// Feeds a slave from MakeProfibusSlave telegrams as master 0 would. Calling Make again replaces
// the slave, but `now`, `first` and `fcb` carry on.
class SimSlaveTest : public ::testing::Test {
  protected:
    void Make(const Knobs& knobs = {}) {
        std::string error;
        slave = MakeProfibusSlave(instrument, knobs, &error);
        ASSERT_NE(slave, nullptr) << error;
    }
    // Sends raw bytes; returns the reply (empty for none).
    std::string Raw(const std::vector<std::uint8_t>& bytes) {
        // Each exchange advances virtual time by 1 ms, which the Send_Timeout test builds on.
        slave->Receive(bytes, now);
        auto reply = slave->Poll(now);
        now += milliseconds{1};
        return reply ? ToHex(reply->bytes) : "";
    }
    // An SRD from master 0 to 126, SAP 50 to `dsap`, with FCB toggled each time.
    std::string Srd(std::uint8_t dsap, const std::vector<std::uint8_t>& du, bool repeat = false,
                    std::uint8_t function = 0x0C) {
        // The first frame has FCV 0 and FCB 1, and later frames have FCV 1 with FCB alternating.
        // With the default function, the first three calls give FC 6C, 5C and 7C, as in the
        // session script. A repeat leaves both flags alone, so the frame is identical to the one
        // before.
        Telegram t;
        t.format = Format::Sd2;
        t.da = 126;
        t.sa = 0;
        if (!repeat) {
            fcb = first ? true : !fcb;
        }
        t.fc = static_cast<std::uint8_t>(0x40 | function | (first ? 0 : 0x10) | (fcb ? 0x20 : 0));
        if (!repeat) {
            first = false;
        }
        t.dsap = dsap;
        t.ssap = 50;
        t.du = du;
        return Raw(Encode(t));
    }
    std::string Data(std::uint8_t sap, const std::string& pdu) {
        Telegram t;
        t.format = Format::Sd2;
        t.da = 0;
        t.sa = 126;
        t.fc = 0x08;
        t.dsap = 50;
        t.ssap = sap;
        t.du = Hex(pdu);
        return ToHex(Encode(t));
    }
    // The same connect exchange as the session sends: Initiate to SAP 49, a resource-manager poll,
    // then a poll of SAP 48 that fetches the Initiate response.
    void Connect() {
        ASSERT_EQ(Srd(49, Hex("57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 02 00 00 00 00")),
                  "E5");
        ASSERT_EQ(Srd(49, {}), Data(49, "56 30 00 64"));
        ASSERT_EQ(Srd(48, {}), Data(48, "57 F0 01 00 00 00 00 00 00 02 00 02 00 00 00 00"));
    }
    // Request and the poll that fetches its response.
    std::string Ask(const std::string& pdu) {
        EXPECT_EQ(Srd(48, Hex(pdu)), "E5");
        return Srd(48, {});
    }

    Instrument instrument;
    std::unique_ptr<ISlave> slave;
    Clock::time_point now{};
    bool first = true;
    bool fcb = false;
};

// FCS is the sum of DA, SA and FC: 7E + 00 + 49 = C7, and 00 + 7E + 00 = 7E for the reply. C8 is
// therefore a bad FCS, while 7D with C6 is correct but addressed to another station.
TEST_F(SimSlaveTest, AnswersFdlStatusAndIgnoresOthersAndDamage) {
    Make();
    EXPECT_EQ(Raw(Hex("10 7E 00 49 C7 16")), "10 00 7E 00 7E 16");
    EXPECT_EQ(Raw(Hex("10 7D 00 49 C6 16")), "") << "another station";
    EXPECT_EQ(Raw(Hex("10 7E 00 49 C8 16")), "") << "bad FCS";
    EXPECT_EQ(Raw(Hex("DC 7E 00")), "") << "token";
    // A telegram in two pieces is taken whole.
    slave->Receive(Hex("10 7E 00"), now);
    EXPECT_FALSE(slave->Poll(now));
    EXPECT_EQ(Raw(Hex("49 C7 16")), "10 00 7E 00 7E 16");
}

// The block writes slot 3, index 0x46 (70), 0x42 (66) bytes. The first two data bytes, 00 40,
// match the first 5A landing at image byte 64.
TEST_F(SimSlaveTest, ConnectsReadsTheDeviceTypeAndTakesBlocksAndTheSwitch) {
    Make({{"device-type", "0x1234"}});
    Connect();
    EXPECT_EQ(Ask("5E 00 5B 02"), Data(48, "5E 00 5B 02 12 34"));
    std::string block = "5F 03 46 42 00 40";
    for (int i = 0; i < 64; ++i) {
        block += " 5A";
    }
    EXPECT_EQ(Ask(block), Data(48, "5F 03 46 42"));
    EXPECT_EQ(instrument.image()[64], 0x5A);
    EXPECT_EQ(Ask("5F 01 D5 02 00 01"), Data(48, "5F 01 D5 02"));
    EXPECT_TRUE(instrument.displayOn());
    EXPECT_EQ(Srd(48, Hex("58 01 20")), "E5");
    EXPECT_EQ(Srd(48, Hex("5E 00 5B 02")), "10 00 7E 03 81 16") << "aborted: RS";
}

// FC is 0x4C (request, SRD) plus FCV 0x10 and FCB 0x20.
TEST_F(SimSlaveTest, TakesAMastersFramesOnlyWhenItsFrameCountStartsRight) {
    Make();
    const auto initiate = Hex("57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 02 00 00 00 00");
    const auto send = [&](std::uint8_t fcvFcb) {
        Telegram t;
        t.format = Format::Sd2;
        t.da = 126;
        t.sa = 0;
        t.fc = static_cast<std::uint8_t>(0x4C | fcvFcb);
        t.dsap = 49;
        t.ssap = 50;
        t.du = initiate;
        return Raw(Encode(t));
    };
    EXPECT_EQ(send(0x30), "") << "FCV 1 from a master never seen";
    EXPECT_EQ(send(0x00), "") << "FCV 0 needs FCB 1";
    EXPECT_EQ(send(0x20), "E5") << "the right first frame";
}

TEST_F(SimSlaveTest, SrdHighIsServedAlike) {
    Make();
    EXPECT_EQ(
        Srd(49, Hex("57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 02 00 00 00 00"), false, 0x0D),
        "E5");
    EXPECT_EQ(Srd(49, {}, false, 0x0D), Data(49, "56 30 00 64"));
}

// The repeated block, with the same FCB, gets E5 again but is logged once. The repeated poll gets
// the same response instead of a fresh "no data".
TEST_F(SimSlaveTest, RepeatedFrameGetsThePreviousReplyAndIsNotCarriedOutTwice) {
    Make();
    Connect();
    std::string block = "5F 03 46 42 00 00";
    for (int i = 0; i < 64; ++i) {
        block += " 11";
    }
    EXPECT_EQ(Srd(48, Hex(block)), "E5");
    EXPECT_EQ(Srd(48, Hex(block), true), "E5");  // its reply was lost: the same FCB again
    const std::string response = Srd(48, {});
    EXPECT_EQ(response, Data(48, "5F 03 46 42"));
    EXPECT_EQ(Srd(48, {}, true), response) << "the response again, not 'no data'";
    EXPECT_EQ(instrument.blockLog().size(), 1U);
}

struct Refusal {
    const char* name;
    const char* request;
    const char* response;
};

class SimRefusalTest : public SimSlaveTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SimRefusalTest, AnswersWithANegativeResponse) {
    Make();
    Connect();
    EXPECT_EQ(Ask(GetParam().request), Data(48, GetParam().response));
    EXPECT_TRUE(instrument.blockLog().empty());
    EXPECT_EQ(instrument.displayWrites(), 0);
}

// Each response is the request's service byte plus 0x80 (5E to DE, 5F to DF, 51 to D1), followed
// by 80 and a code: B0 for another index, B2 for another slot, B1 for a wrong length.
INSTANTIATE_TEST_SUITE_P(
    Records, SimRefusalTest,
    ::testing::Values(Refusal{"ReadOtherIndex", "5E 00 5C 02", "DE 80 B0 00"},
                      Refusal{"ReadOtherSlot", "5E 02 5B 02", "DE 80 B2 00"},
                      Refusal{"WriteOtherIndex", "5F 01 D6 02 00 01", "DF 80 B0 00"},
                      Refusal{"WriteOtherSlot", "5F 07 D5 02 00 01", "DF 80 B2 00"},
                      Refusal{"DisplayWordTooLong", "5F 01 D5 03 00 01 00", "DF 80 B1 00"},
                      Refusal{"DisplayWordTwo", "5F 01 D5 02 00 02", "DF 80 B7 00"},
                      Refusal{"BlockTooShort", "5F 03 46 02 00 00", "DF 80 B1 00"},
                      Refusal{"UnknownService", "51 00 00 00", "D1 80 A9 00"}),
    [](const auto& p) { return std::string(p.param.name); });

// With not-ready 2, the first two SAP 48 polls get E5 before the Initiate response comes.
TEST_F(SimSlaveTest, NotReadyAnswersTheGivenNumberOfPollsFirst) {
    Make({{"not-ready", "2"}});
    ASSERT_EQ(Srd(49, Hex("57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 02 00 00 00 00")), "E5");
    ASSERT_EQ(Srd(49, {}), Data(49, "56 30 00 64"));
    EXPECT_EQ(Srd(48, {}), "E5");
    EXPECT_EQ(Srd(48, {}), "E5");
    EXPECT_NE(Srd(48, {}), "E5");
}

TEST_F(SimSlaveTest, SendTimeoutEndsAnIdleConnection) {
    Make();
    Connect();
    now += milliseconds{1900};  // within twice the 1 s Send_Timeout
    EXPECT_EQ(Ask("5E 00 5B 02"), Data(48, "5E 00 5B 02 03 CA"));
    // The Ask reset the idle time, so only this gap of more than twice the Send_Timeout ends the
    // connection, and the read gets RS.
    now += milliseconds{2100};
    EXPECT_EQ(Srd(48, Hex("5E 00 5B 02")), "10 00 7E 03 81 16");
}

// Master 1 sends its first frame (FC 6C) while master 0 holds the connection. The reply is RS to
// station 1: 01 + 7E + 03 = 82.
TEST_F(SimSlaveTest, OneConnectionOnlyAnotherMasterWaits) {
    Make();
    Connect();
    Telegram t;
    t.format = Format::Sd2;
    t.da = 126;
    t.sa = 1;
    t.fc = 0x6C;
    t.dsap = 49;
    t.ssap = 50;
    t.du = Hex("57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 02 00 00 00 00");
    EXPECT_EQ(Raw(Encode(t)), "10 01 7E 03 82 16");
}

// With drop-connection 1, the block after the first one gets RS once; after a new Connect, blocks
// go through again.
TEST_F(SimSlaveTest, DropConnectionAnswersRsOnceAfterKBlocks) {
    Make({{"drop-connection", "1"}});
    Connect();
    std::string block = "5F 03 46 42 00 00";
    for (int i = 0; i < 64; ++i) {
        block += " 00";
    }
    EXPECT_EQ(Ask(block), Data(48, "5F 03 46 42"));
    EXPECT_EQ(Srd(48, Hex(block)), "10 00 7E 03 81 16");
    Connect();
    EXPECT_EQ(Ask(block), Data(48, "5F 03 46 42"));
}

TEST_F(SimSlaveTest, NegativeBlockAndBadFcsAndSilence) {
    Make({{"negative-block", "0"}, {"bad-fcs", ""}});
    EXPECT_EQ(Raw(Hex("10 7E 00 49 C7 16")), "10 00 7E 00 7F 16");
    Make({{"silent", ""}});
    EXPECT_EQ(Raw(Hex("10 7E 00 49 C7 16")), "");
    Make({{"negative-block", "0"}});
    // The new slave has not seen master 0, so the frame count must start again with FCV 0.
    first = true;
    Connect();
    std::string block = "5F 03 46 42 00 00";
    for (int i = 0; i < 64; ++i) {
        block += " 00";
    }
    EXPECT_EQ(Ask(block), Data(48, "DF 80 A1 00"));
}

// Each refusal's error text names the rejected knob as "--name". With no knobs, the baud rate is
// 45450.
TEST(SimSlaveKnobs, RefusesWhatItDoesNotKnow) {
    Instrument instrument;
    const std::vector<Knobs> bad{
        {{"address", "0"}},         {{"address", "127"}},       {{"device-type", "65536"}},
        {{"not-ready", "-1"}},      {{"negative-block", "12"}}, {{"silent", "yes"}},
        {{"drop-connection", "x"}}, {{"probe-exception", "1"}},
    };
    for (const Knobs& knobs : bad) {
        std::string error;
        EXPECT_EQ(MakeProfibusSlave(instrument, knobs, &error), nullptr) << knobs.begin()->first;
        EXPECT_NE(error.find("--" + knobs.begin()->first), std::string::npos) << error;
    }
    std::string error;
    auto slave = MakeProfibusSlave(instrument, {{"address", "5"}, {"baud", "93750"}}, &error);
    ASSERT_NE(slave, nullptr) << error;
    EXPECT_EQ(slave->Baud(), 93750);
    EXPECT_EQ(MakeProfibusSlave(instrument, {}, &error)->Baud(), 45450);
}

}  // namespace
}  // namespace t6420::sim
