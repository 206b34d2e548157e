// FDL master link in virtual time: frame count bit per station across new frames, repeats and
// failures; the retry limit; bus idle and slot time; which replies count as replies.

#include <gtest/gtest.h>

#include "drivers/profibus/fdl_master.h"
#include "drivers/profibus/telegram.h"
#include "profibus_fake_phy.h"

namespace t6420::profibus {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using test::Answer;
using test::FakePhy;
using test::Hex;

constexpr int kBaud = 45450;

// A data-less reply "no data yet" from station 126 to the master's SAP 50 from SAP 48.
std::vector<std::uint8_t> ReplyFrom126() {
    Telegram t;
    t.format = Format::Sd2;
    t.da = 0;
    t.sa = 126;
    t.fc = 0x08;
    t.dsap = 50;
    t.ssap = 48;
    t.du = {0x5E, 0x00, 0x5B, 0x02, 0x03, 0xCA};
    return Encode(t);
}

class LinkTest : public ::testing::Test {
  protected:
    FdlRequest Poll(std::uint8_t station = 126) {
        FdlRequest r;
        r.station = station;
        r.dsap = 48;
        r.ssap = 50;
        return r;
    }
    LinkResult Send(const FdlRequest& r, Telegram* reply = nullptr) {
        Telegram scratch;
        return link.Exchange(r, reply != nullptr ? reply : &scratch,
                             phy.Now() + milliseconds{1500});
    }
    // FC byte of every telegram sent (byte 6 of SD2, byte 3 of SD1).
    std::vector<std::uint8_t> SentFcs() const {
        std::vector<std::uint8_t> fcs;
        for (const auto& t : phy.Telegrams()) {
            fcs.push_back(t[0] == kSd2 ? t[6] : t[3]);
        }
        return fcs;
    }
    // Answers with SC, except the tries listed (0-based) which get `other`.
    void AnswerSc() {
        phy.SetResponder([](const std::vector<std::uint8_t>&, Clock::time_point) {
            return std::optional<Answer>(Answer{{kSc}});
        });
    }

    FakePhy phy{kBaud};
    FdlMaster link{phy, kBaud};
};

TEST_F(LinkTest, FrameCountBitStartsWithFcvZeroAndTogglesPerStation) {
    AnswerSc();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Send(Poll(126)), LinkResult::Ok);
    }
    ASSERT_EQ(Send(Poll(5)), LinkResult::Ok);  // another responder counts on its own
    ASSERT_EQ(Send(Poll(126)), LinkResult::Ok);
    EXPECT_EQ(SentFcs(), (std::vector<std::uint8_t>{0x6C, 0x5C, 0x7C, 0x5C, 0x6C, 0x7C}));
}

TEST_F(LinkTest, RepeatAfterMissingOrDamagedReplyKeepsTheFrameCountBit) {
    int tries = 0;
    phy.SetResponder([&](const std::vector<std::uint8_t>&, Clock::time_point) {
        ++tries;
        if (tries == 2) {
            return std::optional<Answer>();  // second frame, first try: silence
        }
        if (tries == 3) {
            std::vector<std::uint8_t> bad = ReplyFrom126();
            bad[bad.size() - 2] ^= 0x40;  // second frame, second try: FCS damaged
            return std::optional<Answer>(Answer{bad});
        }
        return std::optional<Answer>(Answer{{kSc}});
    });
    ASSERT_EQ(Send(Poll()), LinkResult::Ok);
    ASSERT_EQ(Send(Poll()), LinkResult::Ok);
    ASSERT_EQ(Send(Poll()), LinkResult::Ok);
    EXPECT_EQ(SentFcs(), (std::vector<std::uint8_t>{0x6C, 0x5C, 0x5C, 0x5C, 0x7C}));
    EXPECT_EQ(link.Counters().repeats, 2);
}

TEST_F(LinkTest, SilentStationGetsTwoRepeatsThenStartsTheCountAgain) {
    ASSERT_EQ(Send(Poll()), LinkResult::NoReply);  // no responder at all
    AnswerSc();
    ASSERT_EQ(Send(Poll()), LinkResult::Ok);
    ASSERT_EQ(Send(Poll()), LinkResult::Ok);
    phy.SetResponder({});
    ASSERT_EQ(Send(Poll()), LinkResult::NoReply);
    AnswerSc();
    ASSERT_EQ(Send(Poll()), LinkResult::Ok);
    // 3 silent tries; 6C 5C; 3 silent tries of 7C; then the count starts over at 6C.
    EXPECT_EQ(SentFcs(),
              (std::vector<std::uint8_t>{0x6C, 0x6C, 0x6C, 0x6C, 0x5C, 0x7C, 0x7C, 0x7C, 0x6C}));
}

TEST_F(LinkTest, DamagedRepliesOnEveryTryAreGarbled) {
    phy.SetResponder([](const std::vector<std::uint8_t>&, Clock::time_point) {
        std::vector<std::uint8_t> bad = ReplyFrom126();
        bad.back() = 0x17;  // end delimiter wrong
        return std::optional<Answer>(Answer{bad});
    });
    EXPECT_EQ(Send(Poll()), LinkResult::Garbled);
    EXPECT_EQ(phy.Log().size(), 3U);
}

TEST_F(LinkTest, SlotTimeAndIdleSpaceTheTries) {
    Send(Poll());  // silent
    const auto& log = phy.Log();
    ASSERT_EQ(log.size(), 3U);
    const auto request = LineTime(log[0].bytes.size(), kBaud);
    const LinkTiming& t = link.Timing();
    EXPECT_EQ(log[1].at - log[0].at, request + t.slot + t.idle);
    // At 45450 baud TSL 640 bits is 14 ms; the floor for USB adapters is higher.
    EXPECT_EQ(t.slot, milliseconds{40});
    EXPECT_GE(t.idle, t.bit * 33);
}

TEST_F(LinkTest, NextRequestWaitsAtLeast33BitTimesAfterTheReply) {
    phy.SetResponder([](const std::vector<std::uint8_t>&, Clock::time_point) {
        return std::optional<Answer>(Answer{ReplyFrom126(), microseconds{500}});
    });
    Telegram reply;
    ASSERT_EQ(Send(Poll(), &reply), LinkResult::Ok);
    const Clock::time_point replied = phy.Now();
    ASSERT_EQ(Send(Poll()), LinkResult::Ok);
    const auto gap = phy.Log()[1].at - replied;
    EXPECT_GE(gap, link.Timing().bit * 33);
    EXPECT_LT(gap, milliseconds{2});
}

TEST_F(LinkTest, ReplyArrivingInBurstsIsAssembled) {
    phy.SetResponder([](const std::vector<std::uint8_t>&, Clock::time_point) {
        return std::optional<Answer>(Answer{ReplyFrom126(), microseconds{100}, milliseconds{16}});
    });
    Telegram reply;
    ASSERT_EQ(Send(Poll(), &reply), LinkResult::Ok);
    EXPECT_EQ(reply.du, Hex("5E 00 5B 02 03 CA"));
    EXPECT_EQ(phy.Log().size(), 1U);
}

TEST_F(LinkTest, ReplyLaterThanTheSlotTimeIsMissing) {
    // Later than all three slot times together: even the first reply comes after the last try.
    phy.SetResponder([](const std::vector<std::uint8_t>&, Clock::time_point) {
        return std::optional<Answer>(Answer{{kSc}, milliseconds{200}});
    });
    EXPECT_EQ(Send(Poll()), LinkResult::NoReply);
    EXPECT_EQ(phy.Log().size(), 3U);
}

// A reply that starts just after the slot time is still on the line when the repeat would go
// out: the repeat waits until the line has been quiet for the idle time after its last byte.
TEST_F(LinkTest, RepeatWaitsForALateReplyToEndAndTheIdleTimeAfterIt) {
    phy.PaceAtLineRate();
    const std::vector<std::uint8_t> late = ReplyFrom126();
    // It starts after the slot time, but before the repeat could go out.
    const microseconds lateBy =
        std::chrono::duration_cast<microseconds>(link.Timing().slot) + microseconds{200};
    int tries = 0;
    phy.SetResponder([&](const std::vector<std::uint8_t>&, Clock::time_point) {
        ++tries;
        return std::optional<Answer>(tries == 1 ? Answer{late, lateBy} : Answer{{kSc}});
    });
    ASSERT_EQ(Send(Poll()), LinkResult::Ok);
    const auto& log = phy.Log();
    ASSERT_EQ(log.size(), 2U);
    const auto lastByte = log[0].at + LineTime(log[0].bytes.size(), kBaud) + lateBy +
                          LineTime(1, kBaud) * static_cast<long>(late.size());
    EXPECT_EQ(log[1].at, lastByte + link.Timing().idle);
    EXPECT_EQ(phy.Overlaps(), 0);
}

struct ForeignReply {
    const char* name;
    Telegram reply;
};

Telegram Reply(std::uint8_t da, std::uint8_t sa, std::uint8_t fc, std::optional<std::uint8_t> dsap,
               std::optional<std::uint8_t> ssap) {
    Telegram t;
    t.format = dsap || ssap ? Format::Sd2 : Format::Sd1;
    t.da = da;
    t.sa = sa;
    t.fc = fc;
    t.dsap = dsap;
    t.ssap = ssap;
    if (t.format == Format::Sd2) {
        t.du = {0x00};
    }
    return t;
}

class ForeignReplyTest : public LinkTest, public ::testing::WithParamInterface<ForeignReply> {};

TEST_P(ForeignReplyTest, IsTreatedAsDamagedAndRepeated) {
    const std::vector<std::uint8_t> bytes = Encode(GetParam().reply);
    ASSERT_FALSE(bytes.empty());
    phy.SetResponder([&](const std::vector<std::uint8_t>&, Clock::time_point) {
        return std::optional<Answer>(Answer{bytes});
    });
    EXPECT_EQ(Send(Poll()), LinkResult::Garbled);
    EXPECT_EQ(phy.Log().size(), 3U);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ForeignReplyTest,
    ::testing::Values(ForeignReply{"ToAnotherMaster", Reply(2, 126, 0x08, 50, 48)},
                      ForeignReply{"FromAnotherStation", Reply(0, 125, 0x08, 50, 48)},
                      ForeignReply{"ARequestNotAReply", Reply(0, 126, 0x4C, 50, 48)},
                      ForeignReply{"SapsNotMirrored", Reply(0, 126, 0x08, 48, 50)},
                      ForeignReply{"WrongConnectionSap", Reply(0, 126, 0x08, 50, 47)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(LinkTest, FdlStatusCarriesNoFrameCountBitAndNeedsAStatusReply) {
    phy.SetResponder([](const std::vector<std::uint8_t>&, Clock::time_point) {
        return std::optional<Answer>(Answer{Hex("10 00 7E 00 7E 16")});
    });
    FdlRequest status;
    status.station = 126;
    status.function = FdlFunction::FdlStatus;
    Telegram reply;
    ASSERT_EQ(Send(status, &reply), LinkResult::Ok);
    EXPECT_EQ(test::ToHex(phy.Log()[0].bytes), "10 7E 00 49 C7 16");
    EXPECT_EQ(reply.fc, 0x00);
    AnswerSc();  // SC acknowledges an action frame, never a status request
    EXPECT_EQ(Send(status), LinkResult::Garbled);
    // FDL status left the action frames' count alone.
    ASSERT_EQ(Send(Poll()), LinkResult::Ok);
    EXPECT_EQ(SentFcs().back(), 0x6C);
}

TEST_F(LinkTest, PortFailureEndsAtOnce) {
    phy.FailTransmit(true);
    EXPECT_EQ(Send(Poll()), LinkResult::IoError);
    EXPECT_TRUE(phy.Log().empty());
}

TEST_F(LinkTest, DeadlineStopsTheRepeats) {
    Telegram reply;
    const Clock::time_point deadline = phy.Now() + milliseconds{50};
    // The first try's slot time ends at 42 ms, the second try is cut off at 50 ms.
    EXPECT_EQ(link.Exchange(Poll(), &reply, deadline), LinkResult::Expired);
    EXPECT_EQ(phy.Log().size(), 2U);
    EXPECT_LE(phy.Now(), deadline);
}

TEST_F(LinkTest, NeverAddressesItselfOrBroadcast) {
    AnswerSc();
    EXPECT_NE(Send(Poll(0)), LinkResult::Ok);
    EXPECT_NE(Send(Poll(127)), LinkResult::Ok);
    EXPECT_TRUE(phy.Log().empty());
}

TEST(LinkTiming, SlotTimeFollowsTheRateAboveTheFloor) {
    EXPECT_EQ(TimingFor(93750).slot, milliseconds{40});     // TSL 2500 bits = 26.7 ms
    EXPECT_EQ(TimingFor(9600).slot.count(), 156'250'000);   // TSL 1500 bits
    EXPECT_EQ(TimingFor(187500).slot.count(), 74'666'667);  // TSL 14000 bits
    EXPECT_EQ(LineTime(11, 45450).count(), 2'662'267);      // 121 bits, rounded up
}

}  // namespace
}  // namespace t6420::profibus
