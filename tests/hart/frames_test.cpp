// The HART master's frame builder and byte-wise receiver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_line.h"
#include "hart/hart_core.h"

namespace t6420 {
namespace {

using test::Bytes;
using test::ReplyFrame;

Bytes Build(const CHartCore& core) {
    std::uint8_t buffer[kHartBufferSize];
    const std::uint8_t length = core.BuildRequest(buffer);
    return Bytes(buffer, buffer + length);
}

class FrameBuilder : public ::testing::Test {
  protected:
    test::FakeLine line;
    CHartCore core{line.Backend()};
};

TEST_F(FrameBuilder, IdentityRequestIsTheShortCommandZeroFrame) {
    core.m_frameFlags = 0x12;
    core.m_command = 0;
    EXPECT_EQ(Build(core), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x02}));
}

TEST_F(FrameBuilder, LongFrameMasksMasterAndBurstBitsOfTheFirstAddressByte) {
    const std::uint8_t address[5] = {0xA6 /* 0x26 with master and burst bits */, 0x81, 0x00, 0x12,
                                     0x34};
    std::copy(address, address + 5, core.m_longAddress);
    core.m_frameFlags = 0x01;
    core.m_command = 199;
    const Bytes payload = {0x01, 0x44, 0x00, 0x01};
    std::copy(payload.begin(), payload.end(), core.m_requestData);
    core.m_requestLength = 4;
    // 18 bytes: the display switch on the line.
    EXPECT_EQ(Build(core), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x82, 0x26, 0x81, 0x00, 0x12, 0x34,
                                  0xC7, 0x04, 0x01, 0x44, 0x00, 0x01, 0x84}));
}

TEST_F(FrameBuilder, ShortFrameCarriesThePollingAddressUnmasked) {
    core.m_frameFlags = 0x02;
    core.m_pollingAddress = 0x8F;
    core.m_preambleCount = 2;
    EXPECT_EQ(Build(core), (Bytes{0xFF, 0xFF, 0x02, 0x8F, 0x00, 0x00, 0x02 ^ 0x8F}));
}

TEST_F(FrameBuilder, CheckByteIsTheXorFromTheDelimiterThroughTheData) {
    core.m_frameFlags = 0x01;
    core.m_command = 199;
    core.m_requestLength = 68;
    for (int i = 0; i < 68; ++i) {
        core.m_requestData[i] = static_cast<std::uint8_t>(i * 37 + 5);
    }
    const Bytes frame = Build(core);
    ASSERT_EQ(frame.size(), 82u);  // a logo block on the line
    std::uint8_t check = 0;
    for (std::size_t i = 5; i + 1 < frame.size(); ++i) {
        check ^= frame[i];
    }
    EXPECT_EQ(frame.back(), check);
    EXPECT_EQ(frame[12], 68);
    EXPECT_EQ(frame[13], core.m_requestData[0]);
    EXPECT_EQ(frame[80], core.m_requestData[67]);
}

TEST_F(FrameBuilder, FrameOfMoreThan255BytesIsRefused) {
    core.m_frameFlags = 0x01;
    core.m_requestLength = 241;  // 5 + 1 + 5 + 2 + 241 + 1 = 255: the largest that fits
    EXPECT_EQ(Build(core).size(), 255u);
    core.m_requestLength = 242;
    EXPECT_TRUE(Build(core).empty());
}

// ---- Receiver -------------------------------------------------------------------------------

const Bytes kLong = {0x26, 0x81, 0x00, 0x12, 0x34};

Bytes WithCheck(Bytes frame, std::uint8_t flip) {
    frame.back() ^= flip;
    return frame;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The bytes of a frame from the delimiter on.
Bytes Body(const Bytes& frame) {
    std::size_t at = 0;
    while (at < frame.size() && frame[at] == 0xFF) {
        ++at;
    }
    return Bytes(frame.begin() + static_cast<long>(at), frame.end());
}

struct RxCase {
    std::string name;
    std::uint8_t command;
    bool longRequest;  // whether m_longAddress is the request's address
    Bytes input;
    std::size_t chunk;  // bytes per OnReceive call; 0: all in one
    bool enabled;
    std::uint8_t frameStatus;
    bool frameEvent;
    bool preambleEvent;
    std::uint8_t rxState;
    Bytes accepted;  // m_rxBuffer up to m_rxLength
};

std::vector<RxCase> RxCases() {
    const Bytes good = ReplyFrame({0x80}, 0, 0, 0, {}, 2);
    Bytes extraAddress = good;  // a wrong short address byte (01) before the right one (80)
    extraAddress.insert(extraAddress.begin() + 3, 0x01);
    const Bytes zeroCount = {0xFF, 0xFF, 0x06, 0x80, 0x00, 0x00, 0x06 ^ 0x80};
    const Bytes count129 = {0xFF, 0xFF, 0x06, 0x80, 0x00, 129};
    const Bytes full = ReplyFrame({0x80}, 0, 0, 0, Bytes(126, 0x55));
    // 0xA6: byte 0 of the long address with the master (0x80) and burst (0x40) bits set.
    const Bytes longMaster = ReplyFrame({0xA6, 0x81, 0x00, 0x12, 0x34}, 199, 0);
    // 0x13: address byte 3 differs from the request's 0x12.
    const Bytes longOther = ReplyFrame({0x26, 0x81, 0x00, 0x13, 0x34}, 199, 0);
    Bytes badDelimiter = ReplyFrame({0x80}, 0, 0);
    badDelimiter[5] = 0x03;  // 03 is no delimiter
    const Bytes badCheck = WithCheck(good, 0x01);
    return {
        // name, command, long, input, chunk, enabled, status, frame ev., preamble ev., state,
        // accepted
        {"TwoPreamblesAreEnough", 0, false, good, 0, true, FrameGood, true, true, Checksum,
         Body(good)},
        {"OnePreambleIsRefused",
         0,
         false,
         ReplyFrame({0x80}, 0, 0, 0, {}, 1),
         0,
         true,
         0,
         false,
         false,
         WaitPreamble,
         {}},
        {"WrongCheckByteLeavesBadStatusAndNoEvent", 0, false, badCheck, 0, true, FrameBadChecksum,
         false, true, Checksum, Body(badCheck)},
        {"ByteByByte", 0, false, good, 1, true, FrameGood, true, true, Checksum, Body(good)},
        {"ShortAddressUpperNibbleIgnored", 0, false, ReplyFrame({0xC0}, 0, 0), 0, true, FrameGood,
         true, true, Checksum, Body(ReplyFrame({0xC0}, 0, 0))},
        {"WrongShortAddressByteIsDroppedAndTheNextTested", 0, false, extraAddress, 0, true,
         FrameGood, true, true, Checksum, Body(good)},
        {"LongAddressByteZeroIsFree", 199, true, longMaster, 0, true, FrameGood, true, true,
         Checksum, Body(longMaster)},
        {"LongAddressByteThreeDiffersResets",
         199,
         true,
         longOther,
         0,
         true,
         0,
         false,
         false,
         WaitPreamble,
         {}},
        {"WrongCommandResets",
         0,
         false,
         ReplyFrame({0x80}, 1, 0),
         0,
         true,
         0,
         false,
         false,
         WaitPreamble,
         {}},
        {"UnknownDelimiterResets",
         0,
         false,
         badDelimiter,
         0,
         true,
         0,
         false,
         false,
         WaitPreamble,
         {}},
        {"ByteCountZeroGoesStraightToTheCheckByte", 0, false, zeroCount, 0, true, FrameGood, true,
         true, Checksum, Body(zeroCount)},
        {"ByteCount128IsTheLargest", 0, false, full, 0, true, FrameGood, true, true, Checksum,
         Body(full)},
        {"ByteCount129Resets", 0, false, count129, 0, true, 0, false, false, WaitPreamble, {}},
        {"DisabledReceiverIgnoresEverything",
         0,
         false,
         good,
         0,
         false,
         0,
         false,
         false,
         WaitPreamble,
         {}},
        {"SecondFrameInTheSameCallIsDropped", 0, false,
         Concat(good, ReplyFrame({0x80}, 0, 32, 0, {}, 2)), 0, true, FrameGood, true, true,
         Checksum, Body(good)},
    };
}

class Receiver : public ::testing::TestWithParam<RxCase> {
  protected:
    test::FakeLine line;
    CHartCore core{line.Backend()};
};

TEST_P(Receiver, Case) {
    const RxCase& c = GetParam();
    core.m_command = c.command;
    if (c.longRequest) {
        std::copy(kLong.begin(), kLong.end(), core.m_longAddress);
    }
    core.ResetReceiver();
    core.m_rxEnabled = c.enabled ? 1 : 0;
    const std::size_t chunk = c.chunk == 0 ? c.input.size() : c.chunk;
    for (std::size_t at = 0; at < c.input.size(); at += chunk) {
        const std::size_t n = std::min(chunk, c.input.size() - at);
        core.OnReceive(c.input.data() + at, static_cast<std::uint32_t>(n));
    }
    EXPECT_EQ(core.m_frameStatus, c.frameStatus);
    EXPECT_EQ(core.m_frameEvent.IsSet(), c.frameEvent);
    EXPECT_EQ(core.m_preambleEvent.IsSet(), c.preambleEvent);
    EXPECT_EQ(core.m_rxState, c.rxState);
    EXPECT_EQ(Bytes(core.m_rxBuffer, core.m_rxBuffer + core.m_rxLength), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, Receiver, ::testing::ValuesIn(RxCases()),
                         [](const auto& named) { return named.param.name; });

// Frames on the line that answer nothing: our own request handed back by a modem with local
// echo, another master's request, a burst frame. Each comes whole before the device's reply,
// with a right or a wrong check byte, in one delivery with the reply or byte by byte.
struct ForeignCase {
    std::string name;
    bool longRequest;
    Bytes foreign;
    bool byteByByte;
};

std::vector<ForeignCase> ForeignCases() {
    // The requests under way: command 0 to polling address 0, or 199 to the long address.
    const Bytes echoShort = test::Frame(0x02, {0x00}, 0, {});
    const Bytes echoLong = test::Frame(0x82, kLong, 199, {0x01, 0x44, 0x00, 0x01});
    // A primary master's request to another device (short: polling address 3).
    const Bytes otherShort = test::Frame(0x02, {0x83}, 0, {});
    const Bytes otherLong = test::Frame(0x82, {0xA6, 0x81, 0x00, 0x12, 0x35}, 199, {});
    // Bursts from this very device with the very command: only the delimiter tells them apart.
    const Bytes burstShort = test::Frame(0x01, {0x40}, 0, {0x00, 0x00, 0x07});
    const Bytes burstLong = test::Frame(0x81, {0x66, 0x81, 0x00, 0x12, 0x34}, 199, {0x00, 0x00});
    struct Kind {
        const char* name;
        bool longRequest;
        Bytes frame;
    } const kinds[] = {
        {"EchoShort", false, echoShort},         {"EchoLong", true, echoLong},
        {"OtherMasterShort", false, otherShort}, {"OtherMasterLong", true, otherLong},
        {"BurstShort", false, burstShort},       {"BurstLong", true, burstLong},
    };
    std::vector<ForeignCase> cases;
    for (const Kind& kind : kinds) {
        for (bool good : {true, false}) {
            for (bool byteByByte : {false, true}) {
                cases.push_back({std::string(kind.name) + (good ? "GoodCheck" : "BadCheck") +
                                     (byteByByte ? "ByteByByte" : "OneDelivery"),
                                 kind.longRequest, good ? kind.frame : WithCheck(kind.frame, 0x10),
                                 byteByByte});
            }
        }
    }
    return cases;
}

class ForeignFrame : public ::testing::TestWithParam<ForeignCase> {
  protected:
    void SetUp() override {
        const ForeignCase& c = GetParam();
        core.m_command = c.longRequest ? 199 : 0;
        std::copy(kLong.begin(), kLong.end(), core.m_longAddress);
        core.ResetReceiver();
        core.m_rxEnabled = 1;
    }
    void Feed(const Bytes& input) {
        if (!GetParam().byteByByte) {
            core.OnReceive(input.data(), static_cast<std::uint32_t>(input.size()));
            return;
        }
        for (std::uint8_t byte : input) {
            core.OnReceive(&byte, 1);
        }
    }
    Bytes Reply(std::uint8_t code) const {
        return GetParam().longRequest ? ReplyFrame(kLong, 199, code) : ReplyFrame({0x80}, 0, code);
    }
    Bytes Accepted() const { return Bytes(core.m_rxBuffer, core.m_rxBuffer + core.m_rxLength); }

    test::FakeLine line;
    CHartCore core{line.Backend()};
};

TEST_P(ForeignFrame, IsDroppedWholeAndTheReplyAfterItIsTaken) {
    const Bytes reply = Reply(0);
    Feed(Concat(GetParam().foreign, reply));
    EXPECT_EQ(core.m_frameStatus, FrameGood);
    EXPECT_TRUE(core.m_frameEvent.IsSet());
    EXPECT_EQ(Accepted(), Body(reply));
}

TEST_P(ForeignFrame, AloneSetsOnlyThePreambleEventAndTheReceiverWaitsForTheNextFrame) {
    Feed(GetParam().foreign);
    EXPECT_EQ(core.m_frameStatus, 0);
    EXPECT_FALSE(core.m_frameEvent.IsSet());
    // Its preambles were seen: the transaction's 2000 ms frame wait covers the reply.
    EXPECT_TRUE(core.m_preambleEvent.IsSet());
    EXPECT_EQ(core.m_rxState, WaitPreamble);
    EXPECT_EQ(core.m_rxLength, 0);
}

TEST_P(ForeignFrame, FollowedByADamagedReplyLeavesTheBadStatus) {
    const Bytes reply = WithCheck(Reply(0), 0x01);
    Feed(Concat(GetParam().foreign, reply));
    EXPECT_EQ(core.m_frameStatus, FrameBadChecksum);
    EXPECT_FALSE(core.m_frameEvent.IsSet());
    EXPECT_EQ(Accepted(), Body(reply));
}

INSTANTIATE_TEST_SUITE_P(OnTheLine, ForeignFrame, ::testing::ValuesIn(ForeignCases()),
                         [](const auto& named) { return named.param.name; });

TEST(ReceiverAfterAFrame, AJudgedFrameIsNeverJudgedAgain) {
    test::FakeLine line;
    CHartCore core{line.Backend()};
    core.m_rxEnabled = 1;
    const Bytes good = ReplyFrame({0x80}, 0, 0);
    core.OnReceive(good.data(), static_cast<std::uint32_t>(good.size()));
    ASSERT_EQ(core.m_frameStatus, FrameGood);
    const std::uint8_t stray[] = {0x00, 0x11};
    core.OnReceive(stray, 2);
    EXPECT_EQ(core.m_frameStatus, FrameGood);
    EXPECT_TRUE(core.m_frameEvent.IsSet());
    EXPECT_EQ(core.m_rxLength, good.size() - 5);  // nothing appended after the check byte

    // A damaged frame followed, in a later delivery, by the byte its check should have been.
    core.ResetReceiver();
    Bytes bad = good;
    const std::uint8_t right = bad.back();
    bad.back() ^= 0x5A;
    core.OnReceive(bad.data(), static_cast<std::uint32_t>(bad.size()));
    ASSERT_EQ(core.m_frameStatus, FrameBadChecksum);
    core.OnReceive(&right, 1);
    EXPECT_EQ(core.m_frameStatus, FrameBadChecksum);
    EXPECT_FALSE(core.m_frameEvent.IsSet());
}

TEST(ReceiverReset, ClearsStateBufferAndBothEventsButNotTheEnableFlag) {
    test::FakeLine line;
    CHartCore core{line.Backend()};
    core.m_rxEnabled = 1;
    const Bytes good = ReplyFrame({0x80}, 0, 7);
    core.OnReceive(good.data(), static_cast<std::uint32_t>(good.size()));
    core.ResetReceiver();
    EXPECT_EQ(core.m_rxState, WaitPreamble);
    EXPECT_EQ(core.m_frameStatus, 0);
    EXPECT_EQ(core.m_rxLength, 0);
    EXPECT_EQ(core.m_rxBuffer[4], 0);
    EXPECT_FALSE(core.m_frameEvent.IsSet());
    EXPECT_FALSE(core.m_preambleEvent.IsSet());
    EXPECT_EQ(core.m_rxEnabled, 1);
}

}  // namespace
}  // namespace t6420
