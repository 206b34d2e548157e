// The HART master's frame builder and byte-wise receiver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <optional>

#include "fake_line.h"
#include "hart/hart_core.h"
#include "hart/hart_receiver.h"

namespace t6420 {
namespace {

using test::Bytes;
using test::HartCoreAccess;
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
    HartCoreAccess::SetFrame(core, 0x12, 0);
    EXPECT_EQ(Build(core), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x02}));
}

TEST_F(FrameBuilder, LongFrameMasksMasterAndBurstBitsOfTheFirstAddressByte) {
    const std::uint8_t address[5] = {0xA6 /* 0x26 with master and burst bits */, 0x81, 0x00, 0x12,
                                     0x34};
    HartCoreAccess::SetLongAddress(core, Bytes(address, address + 5));
    HartCoreAccess::SetFrame(core, 0x01, 199);
    const std::uint8_t payload[] = {0x01, 0x44, 0x00, 0x01};
    core.SetRequest(payload, 4);
    // 18 bytes: the display switch on the line.
    EXPECT_EQ(Build(core), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x82, 0x26, 0x81, 0x00, 0x12, 0x34,
                                  0xC7, 0x04, 0x01, 0x44, 0x00, 0x01, 0x84}));
}

TEST_F(FrameBuilder, ShortFrameCarriesThePollingAddressUnmasked) {
    HartCoreAccess::SetFrame(core, 0x02, 0);
    HartCoreAccess::SetPollingAddress(core, 0x8F, 2);
    EXPECT_EQ(Build(core), (Bytes{0xFF, 0xFF, 0x02, 0x8F, 0x00, 0x00, 0x02 ^ 0x8F}));
}

TEST_F(FrameBuilder, CheckByteIsTheXorFromTheDelimiterThroughTheData) {
    HartCoreAccess::SetFrame(core, 0x01, 199);
    std::uint8_t data[68];
    for (int i = 0; i < 68; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 37 + 5);
    }
    core.SetRequest(data, 68);
    const Bytes frame = Build(core);
    ASSERT_EQ(frame.size(), 82u);  // a logo block on the line
    std::uint8_t check = 0;
    for (std::size_t i = 5; i + 1 < frame.size(); ++i) {
        check ^= frame[i];
    }
    EXPECT_EQ(frame.back(), check);
    EXPECT_EQ(frame[12], 68);
    EXPECT_EQ(Bytes(frame.begin() + 13, frame.begin() + 81), Bytes(data, data + 68));
}

TEST_F(FrameBuilder, FrameOfMoreThan255BytesIsRefused) {
    HartCoreAccess::SetFrame(core, 0x01, 0);
    const std::uint8_t data[242] = {};
    core.SetRequest(data, 241);  // 5 + 1 + 5 + 2 + 241 + 1 = 255: the largest that fits
    EXPECT_EQ(Build(core).size(), 255u);
    core.SetRequest(data, 242);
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

// Every verdict the receiver gave, in order.
struct Verdicts final : IHartRxObserver {
    void OnVerdict(const HartRxVerdict& v) override {
        taken.push_back(v.taken);
        reasons.push_back(v.reason);
    }
    std::optional<HartRxReject> FirstReject() const {
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (!taken[i]) {
                return reasons[i];
            }
        }
        return std::nullopt;
    }
    std::vector<bool> taken;
    std::vector<HartRxReject> reasons;
};

HartRxTarget Target(std::uint8_t command, bool longRequest) {
    HartRxTarget target;
    target.command = command;
    if (longRequest) {
        std::copy(kLong.begin(), kLong.end(), target.longAddress);
    }
    return target;
}

void FeedInChunks(CHartReceiver& rx, const Bytes& input, std::size_t chunk, Verdicts* seen) {
    chunk = chunk == 0 ? input.size() : chunk;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        rx.Feed(input.data() + at, std::min(chunk, input.size() - at), seen);
    }
}

Bytes Accepted(const CHartReceiver& rx) {
    return Bytes(rx.Frame(), rx.Frame() + rx.Length());
}

struct RxCase {
    std::string name;
    std::uint8_t command;
    bool longRequest;  // whether the reply must carry kLong
    Bytes input;
    std::size_t chunk;  // bytes per Feed; 0: all in one
    std::uint8_t frameStatus;
    bool preambleSeen;
    HartRxState state;
    Bytes accepted;
    std::optional<HartRxReject> firstReject;
};

std::vector<RxCase> RxCases() {
    using S = HartRxState;
    using R = HartRxReject;
    const Bytes good = ReplyFrame({0x80}, 0, 0, 0, {}, 2);
    Bytes extraAddress = good;  // a wrong short address byte (01) before the right one (80)
    extraAddress.insert(extraAddress.begin() + 3, 0x01);
    const Bytes zeroCount = {0xFF, 0xFF, 0x06, 0x80, 0x00, 0x00, 0x06 ^ 0x80};
    const Bytes count129 = {0xFF, 0xFF, 0x06, 0x80, 0x00, 129};
    const Bytes manyPreambles = ReplyFrame({0x80}, 0, 0, 0, {}, 20);
    const Bytes full128 = ReplyFrame({0x80}, 0, 0, 0, Bytes(126, 0x55));
    // 0xA6: byte 0 of the long address with the master (0x80) and burst (0x40) bits set.
    const Bytes longMaster = ReplyFrame({0xA6, 0x81, 0x00, 0x12, 0x34}, 199, 0);
    // 0x13: address byte 3 differs from the request's 0x12.
    const Bytes longOther = ReplyFrame({0x26, 0x81, 0x00, 0x13, 0x34}, 199, 0);
    Bytes badDelimiter = ReplyFrame({0x80}, 0, 0);
    badDelimiter[5] = 0x03;  // 03 is no delimiter
    const Bytes badCheck = WithCheck(good, 0x01);
    const Bytes onePreamble = ReplyFrame({0x80}, 0, 0, 0, {}, 1);
    return {
        // name, command, long, input, chunk, status, preamble, state, accepted, first reject
        {"TwoPreamblesAreEnough", 0, false, good, 0, FrameGood, true, S::Checksum, Body(good),
         std::nullopt},
        {"OnePreambleIsRefused",
         0,
         false,
         onePreamble,
         0,
         0,
         false,
         S::WaitPreamble,
         {},
         R::LonePreamble},
        {"WrongCheckByteLeavesBadStatus", 0, false, badCheck, 0, FrameBadChecksum, true,
         S::Checksum, Body(badCheck), R::BadCheckByte},
        {"ByteByByte", 0, false, good, 1, FrameGood, true, S::Checksum, Body(good), std::nullopt},
        {"ShortAddressUpperNibbleIgnored", 0, false, ReplyFrame({0xC0}, 0, 0), 0, FrameGood, true,
         S::Checksum, Body(ReplyFrame({0xC0}, 0, 0)), std::nullopt},
        {"WrongShortAddressByteIsDroppedAndTheNextTested", 0, false, extraAddress, 0, FrameGood,
         true, S::Checksum, Body(good), R::OtherShortAddress},
        {"LongAddressByteZeroIsFree", 199, true, longMaster, 0, FrameGood, true, S::Checksum,
         Body(longMaster), std::nullopt},
        {"LongAddressByteThreeDiffersResets",
         199,
         true,
         longOther,
         0,
         0,
         false,
         S::WaitPreamble,
         {},
         R::OtherLongAddress},
        {"WrongCommandResets",
         0,
         false,
         ReplyFrame({0x80}, 1, 0),
         0,
         0,
         false,
         S::WaitPreamble,
         {},
         R::OtherCommand},
        {"UnknownDelimiterResets",
         0,
         false,
         badDelimiter,
         0,
         0,
         false,
         S::WaitPreamble,
         {},
         R::BadDelimiter},
        {"ByteCountZeroGoesStraightToTheCheckByte", 0, false, zeroCount, 0, FrameGood, true,
         S::Checksum, Body(zeroCount), std::nullopt},
        {"ByteCount128IsTheLargest", 0, false, full128, 0, FrameGood, true, S::Checksum,
         Body(full128), std::nullopt},
        {"ByteCount129Resets",
         0,
         false,
         count129,
         0,
         0,
         false,
         S::WaitPreamble,
         {},
         R::ByteCountAbove128},
        {"ManyPreamblesStillOneFrame", 0, false, manyPreambles, 0, FrameGood, true, S::Checksum,
         Body(manyPreambles), std::nullopt},
        {"SecondFrameInTheSameCallIsDropped", 0, false,
         Concat(good, ReplyFrame({0x80}, 0, 32, 0, {}, 2)), 0, FrameGood, true, S::Checksum,
         Body(good), std::nullopt},
    };
}

class Receiver : public ::testing::TestWithParam<RxCase> {};

TEST_P(Receiver, Case) {
    const RxCase& c = GetParam();
    CHartReceiver rx;
    rx.Expect(Target(c.command, c.longRequest));
    Verdicts seen;
    FeedInChunks(rx, c.input, c.chunk, &seen);
    EXPECT_EQ(rx.FrameStatus(), c.frameStatus);
    EXPECT_EQ(rx.PreambleSeen(), c.preambleSeen);
    EXPECT_EQ(rx.State(), c.state);
    EXPECT_EQ(Accepted(rx), c.accepted);
    EXPECT_EQ(seen.FirstReject(), c.firstReject);
    // A reply judged good is reported as taken, once.
    EXPECT_EQ(std::count(seen.taken.begin(), seen.taken.end(), true),
              c.frameStatus == FrameGood ? 1 : 0);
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
    HartRxReject reason;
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
        HartRxReject reason;
    } const kinds[] = {
        {"EchoShort", false, echoShort, HartRxReject::OurRequestEchoed},
        {"EchoLong", true, echoLong, HartRxReject::OurRequestEchoed},
        {"OtherMasterShort", false, otherShort, HartRxReject::OtherMasterRequest},
        {"OtherMasterLong", true, otherLong, HartRxReject::OtherMasterRequest},
        {"BurstShort", false, burstShort, HartRxReject::Burst},
        {"BurstLong", true, burstLong, HartRxReject::Burst},
    };
    std::vector<ForeignCase> cases;
    for (const Kind& kind : kinds) {
        for (bool good : {true, false}) {
            for (bool byteByByte : {false, true}) {
                cases.push_back({std::string(kind.name) + (good ? "GoodCheck" : "BadCheck") +
                                     (byteByByte ? "ByteByByte" : "OneDelivery"),
                                 kind.longRequest, good ? kind.frame : WithCheck(kind.frame, 0x10),
                                 byteByByte,
                                 good ? kind.reason : HartRxReject::ForeignBadCheckByte});
            }
        }
    }
    return cases;
}

class ForeignFrame : public ::testing::TestWithParam<ForeignCase> {
  protected:
    void SetUp() override {
        // The long address is known in both cases, as after a command 0.
        HartRxTarget target = Target(GetParam().longRequest ? 199 : 0, true);
        rx.Expect(target);
    }
    void Feed(const Bytes& input) { FeedInChunks(rx, input, GetParam().byteByByte ? 1 : 0, &seen); }
    Bytes Reply(std::uint8_t code) const {
        return GetParam().longRequest ? ReplyFrame(kLong, 199, code) : ReplyFrame({0x80}, 0, code);
    }

    CHartReceiver rx;
    Verdicts seen;
};

TEST_P(ForeignFrame, IsDroppedWholeForItsReasonAndTheReplyAfterItIsTaken) {
    const Bytes reply = Reply(0);
    Feed(Concat(GetParam().foreign, reply));
    EXPECT_EQ(rx.FrameStatus(), FrameGood);
    EXPECT_EQ(Accepted(rx), Body(reply));
    EXPECT_EQ(seen.taken, (std::vector<bool>{false, true}));
    EXPECT_EQ(seen.reasons.front(), GetParam().reason);
}

TEST_P(ForeignFrame, AloneLeavesOnlyThePreambleSeenAndTheReceiverWaitsForTheNextFrame) {
    Feed(GetParam().foreign);
    EXPECT_EQ(rx.FrameStatus(), 0);
    // Its preambles were seen: the transaction's 2000 ms frame wait covers the reply.
    EXPECT_TRUE(rx.PreambleSeen());
    EXPECT_EQ(rx.State(), HartRxState::WaitPreamble);
    EXPECT_EQ(rx.Length(), 0u);
}

TEST_P(ForeignFrame, FollowedByADamagedReplyLeavesTheBadStatus) {
    const Bytes reply = WithCheck(Reply(0), 0x01);
    Feed(Concat(GetParam().foreign, reply));
    EXPECT_EQ(rx.FrameStatus(), FrameBadChecksum);
    EXPECT_EQ(Accepted(rx), Body(reply));
}

INSTANTIATE_TEST_SUITE_P(OnTheLine, ForeignFrame, ::testing::ValuesIn(ForeignCases()),
                         [](const auto& named) { return named.param.name; });

TEST(ReceiverAfterAFrame, AJudgedFrameIsNeverJudgedAgain) {
    CHartReceiver rx;
    const Bytes good = ReplyFrame({0x80}, 0, 0);
    rx.Feed(good.data(), good.size());
    ASSERT_EQ(rx.FrameStatus(), FrameGood);
    const std::uint8_t stray[] = {0x00, 0x11};
    rx.Feed(stray, 2);
    EXPECT_EQ(rx.FrameStatus(), FrameGood);
    EXPECT_EQ(rx.Length(), good.size() - 5);  // nothing appended after the check byte

    // A damaged frame followed, in a later delivery, by the byte its check should have been.
    rx.Reset();
    Bytes bad = good;
    const std::uint8_t right = bad.back();
    bad.back() ^= 0x5A;
    rx.Feed(bad.data(), bad.size());
    ASSERT_EQ(rx.FrameStatus(), FrameBadChecksum);
    rx.Feed(&right, 1);
    EXPECT_EQ(rx.FrameStatus(), FrameBadChecksum);
}

// What the trace is told: stretches of the line as they came, across deliveries.
struct Runs final : IHartRxObserver {
    struct Run {
        Bytes bytes;
        std::size_t total;
        bool taken;
        HartRxReject reason;
    };
    void OnVerdict(const HartRxVerdict&) override {}
    void OnRun(const HartRxRun& run) override {
        runs.push_back({Bytes(run.bytes, run.bytes + run.size), run.total, run.taken, run.reason});
    }
    std::vector<Run> runs;
};

void FeedByteByByte(CHartReceiver& rx, const Bytes& input, IHartRxObserver* observer) {
    for (std::uint8_t byte : input) {
        rx.Feed(&byte, 1, observer);
    }
}

TEST(ReceiverRuns, ARefusedFrameRunsOnToTheNextFrameAndLeavesItsPreamblesToIt) {
    CHartReceiver rx;
    rx.Expect(Target(0, false));
    // From polling address 1: 01 is skipped, 00 taken as the address, 03 refused as the
    // command, and the rest is no frame; then the device's own reply.
    const Bytes other = ReplyFrame({0x01}, 0, 0, 0, {0xFE});
    const Bytes good = ReplyFrame({0x00}, 0, 0);
    Runs seen;
    FeedByteByByte(rx, Concat(other, good), &seen);
    rx.Flush(&seen);  // nothing left over after the reply
    ASSERT_EQ(rx.FrameStatus(), FrameGood);
    ASSERT_EQ(seen.runs.size(), 2u);
    EXPECT_EQ(seen.runs[0].bytes, Body(other));
    EXPECT_FALSE(seen.runs[0].taken);
    EXPECT_EQ(seen.runs[0].reason, HartRxReject::OtherShortAddress);
    EXPECT_EQ(seen.runs[1].bytes, Body(good));
    EXPECT_TRUE(seen.runs[1].taken);
}

TEST(ReceiverRuns, WhatTheTryEndsInIsFlushedAndALongRunKeepsItsFirstBytes) {
    CHartReceiver rx;
    Runs seen;
    Bytes noise(300, 0x00);
    noise[0] = 0xFF;  // one preamble, then no delimiter can follow
    FeedByteByByte(rx, noise, &seen);
    EXPECT_TRUE(seen.runs.empty());  // refused bytes wait for the end of their run
    rx.Flush(&seen);
    ASSERT_EQ(seen.runs.size(), 1u);
    EXPECT_EQ(seen.runs[0].bytes, Bytes(noise.begin(), noise.begin() + kHartMaxRun));
    EXPECT_EQ(seen.runs[0].total, 300u);
    EXPECT_EQ(seen.runs[0].reason, HartRxReject::LonePreamble);

    // A frame cut short: what came of it, as incomplete.
    Bytes cut = ReplyFrame({0x00}, 0, 0);
    cut.resize(cut.size() - 2);
    rx.Reset();
    FeedByteByByte(rx, cut, &seen);
    rx.Flush(&seen);
    ASSERT_EQ(seen.runs.size(), 2u);
    EXPECT_EQ(seen.runs[1].bytes, Body(cut));
    EXPECT_EQ(seen.runs[1].reason, HartRxReject::Incomplete);
}

// ---- The receiver inside the master: the lock, the enable flag and the two events ----------

class CoreReceiver : public ::testing::Test {
  protected:
    void Deliver(const Bytes& bytes) {
        core.OnReceive(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }

    test::FakeLine line;
    CHartCore core{line.Backend()};
};

TEST_F(CoreReceiver, DisabledReceiverIgnoresEverything) {
    Deliver(ReplyFrame({0x80}, 0, 0));
    EXPECT_EQ(HartCoreAccess::Receiver(core).State(), HartRxState::WaitPreamble);
    EXPECT_EQ(HartCoreAccess::Receiver(core).Length(), 0u);
    EXPECT_FALSE(HartCoreAccess::PreambleEvent(core));
    EXPECT_FALSE(HartCoreAccess::FrameEvent(core));
}

TEST_F(CoreReceiver, EventsFollowThePreamblesAndTheGoodReply) {
    HartCoreAccess::EnableReceiver(core);
    Deliver({0xFF});
    EXPECT_TRUE(HartCoreAccess::PreambleEvent(core));
    Deliver({0x06});  // after one preamble: no message starts, and the preamble is forgotten
    EXPECT_FALSE(HartCoreAccess::PreambleEvent(core));
    const Bytes good = ReplyFrame({0x80}, 0, 0);
    Deliver(Bytes(good.begin(), good.end() - 1));
    EXPECT_TRUE(HartCoreAccess::PreambleEvent(core));
    EXPECT_FALSE(HartCoreAccess::FrameEvent(core));
    Deliver({good.back()});
    EXPECT_TRUE(HartCoreAccess::FrameEvent(core));
}

TEST_F(CoreReceiver, BadCheckByteSetsNoFrameEvent) {
    HartCoreAccess::EnableReceiver(core);
    Deliver(WithCheck(ReplyFrame({0x80}, 0, 0), 0x01));
    EXPECT_EQ(HartCoreAccess::Receiver(core).FrameStatus(), FrameBadChecksum);
    EXPECT_FALSE(HartCoreAccess::FrameEvent(core));
}

TEST_F(CoreReceiver, ResetExpectsTheRequestUnderWay) {
    HartCoreAccess::SetLongAddress(core, kLong);
    HartCoreAccess::SetFrame(core, kFrameLong, 199);
    core.ResetReceiver();
    HartCoreAccess::EnableReceiver(core);
    Deliver(ReplyFrame({0x80}, 0, 0));  // command 0's reply: not the one under way
    EXPECT_FALSE(HartCoreAccess::FrameEvent(core));
    Deliver(ReplyFrame(kLong, 199, 0));
    EXPECT_TRUE(HartCoreAccess::FrameEvent(core));
}

TEST_F(CoreReceiver, ResetClearsStateBufferAndBothEventsButNotTheEnableFlag) {
    HartCoreAccess::EnableReceiver(core);
    Deliver(ReplyFrame({0x80}, 0, 7));
    ASSERT_TRUE(HartCoreAccess::FrameEvent(core));
    core.ResetReceiver();
    const CHartReceiver rx = HartCoreAccess::Receiver(core);
    EXPECT_EQ(rx.State(), HartRxState::WaitPreamble);
    EXPECT_EQ(rx.FrameStatus(), 0);
    EXPECT_EQ(rx.Length(), 0u);
    EXPECT_EQ(rx.Frame()[4], 0);
    EXPECT_FALSE(HartCoreAccess::FrameEvent(core));
    EXPECT_FALSE(HartCoreAccess::PreambleEvent(core));
    EXPECT_TRUE(HartCoreAccess::ReceiverEnabled(core));
}

}  // namespace
}  // namespace t6420
