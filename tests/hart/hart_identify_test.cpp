// The master's timing, the calls for callers that report for themselves (HartRun,
// HartErrorMessage), and HartIdentify, the command 0 of identify and scan, in virtual time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hart/hart_access.h"
#include "hart/hart_core.h"
#include "transactions_fixture.h"

namespace t6420 {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::IdentityData;
using test::ReplyFrame;
using test::Transactions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A device server's ?timeout=MS changes the wait for a reply to begin and nothing else of the
// timing in force; none gives the master's own wait back.
TEST_F(Transactions, AReplyTimeoutFromTheAddressChangesOnlyTheWaitForTheReply) {
    HartTiming custom;
    custom.tries = 3;
    custom.pause = 0ms;
    core.SetTiming(custom);
    HartLogoAccess access(core);
    access.SetReplyTimeout(700ms);
    HartTiming expected = custom;
    expected.preambleTimeout = 700ms;
    EXPECT_EQ(core.Timing(), expected);
    EXPECT_EQ(HartRun(core, 0), 0);
    EXPECT_NEAR(ElapsedMs(), 3 * (97.78 + 700) + 3 * 500, 2.0) << "three silent tries of 700 ms";
    access.SetReplyTimeout(std::nullopt);
    expected.preambleTimeout = HartTiming{}.preambleTimeout;
    EXPECT_EQ(core.Timing(), expected);
}

struct TimingCase {
    const char* name;
    HartTiming timing;
    std::size_t tries;
    std::vector<std::chrono::milliseconds> pauses;
    double elapsedMs;  // 97.78 ms of line time a request
};

class Timing : public Transactions, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(Timing, ASilentDeviceCostsTheTriesWaitsAndPauseOfTheTimingInForce) {
    core.SetTiming(GetParam().timing);
    EXPECT_EQ(HartRun(core, 0), 0);
    EXPECT_EQ(line.written.size(), GetParam().tries);
    EXPECT_EQ(Pauses(), GetParam().pauses);
    EXPECT_NEAR(ElapsedMs(), GetParam().elapsedMs, 2.0);
    // HartRun leaves the telling to its caller.
    EXPECT_THAT(sink.messages, IsEmpty());
    EXPECT_EQ(HartErrorMessage(core, 0), "Error -- Slave device not responding!(C0)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Timing,
    ::testing::Values(
        // 5 x (line time + 500 ms for a preamble + 500 ms wait) + 300 ms pause.
        TimingCase{
            "MastersOwn", HartTiming{}, 5, {500ms, 500ms, 500ms, 500ms, 500ms, 300ms}, 5788.9},
        // Line time + the silence, and nothing after it.
        TimingCase{"Scan", HartTiming::ForScan(300ms), 1, {}, 397.8},
        TimingCase{"ScanWithAShortSilence", HartTiming::ForScan(40ms), 1, {}, 137.8}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(Transactions, ATimingWithoutTriesOrWithNegativeWaitsStillTriesOnceAndWaitsNothing) {
    HartTiming timing;
    timing.tries = 0;
    timing.preambleTimeout = -5ms;
    timing.retryWait = -1ms;
    timing.pause = -300ms;
    core.SetTiming(timing);
    EXPECT_EQ(core.Timing().tries, 1u);
    EXPECT_EQ(core.Timing().preambleTimeout, 0ms);
    EXPECT_EQ(HartRun(core, 0), 0);
    EXPECT_EQ(line.written.size(), 1u);
    EXPECT_THAT(Pauses(), IsEmpty());
}

TEST_F(Transactions, IdentifyAsksAsSecondaryMasterAndLeavesTheCoreAsItWas) {
    HartTiming own;
    own.tries = 3;
    core.SetTiming(own);
    core.SetPollingAddress(2);
    const std::uint8_t address[5] = {0x22, 0xA5, 0xAB, 0xCD, 0xEF};
    for (const std::uint8_t polling : {0, 7, 15, 16, 63}) {
        SCOPED_TRACE(static_cast<int>(polling));
        line.written.clear();
        // The device echoes the request's address byte.
        replies = {ReplyFrame({polling}, 0, 0, 0, IdentityData(7, address))};
        const std::optional<HartIdentity> id =
            HartIdentify(core, polling, HartTiming::ForScan(300ms));
        ASSERT_TRUE(id);
        EXPECT_EQ(id->deviceType, 0x22A5);
        EXPECT_EQ(id->manufacturer, std::nullopt);  // 12 data bytes of revision 7
        ASSERT_EQ(line.written.size(), 1u);
        // Master bit (0x80) clear: the secondary master's command 0 to this polling address.
        EXPECT_EQ(line.written[0], test::Frame(0x02, {polling}, 0, {}));
        EXPECT_EQ(core.Timing(), own);
        EXPECT_EQ(core.PollingAddress(), 2);
        // The identity is the core's too, with the long address it taught.
        ASSERT_TRUE(core.Identity());
        EXPECT_EQ(core.Identity()->deviceId, id->deviceId);
        EXPECT_EQ(test::LongAddress(core), Bytes(address, address + 5));
    }
}

TEST_F(Transactions, IdentifyShowsNoBoxAndTheCallerMayTellWhy) {
    replies = {ReplyFrame({0x04}, 0, 64)};
    EXPECT_EQ(HartIdentify(core, 4, HartTiming::ForScan(300ms)), std::nullopt);
    EXPECT_THAT(sink.messages, IsEmpty());
    EXPECT_EQ(HartErrorMessage(core, 0), "Warning -- Invalid Command!(C0)");
    EXPECT_EQ(core.Timing(), HartTiming{});
    EXPECT_EQ(core.PollingAddress(), 0);
    EXPECT_FALSE(core.Identity());
}

// A scan moves on to the next address at once. A reply from the address before that comes late
// reaches the receiver while it waits for this address: it carries the other polling address
// and is never this one's answer, nor does it hide the answer that follows it.
struct LateCase {
    const char* name;
    bool ownReplyFollows;
};

class LateReply : public Transactions, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateReply, IsNeverTakenForTheNextAddresssAnswer) {
    const std::uint8_t before[5] = {0x26, 0x81, 0x00, 0x00, 0x11};
    const std::uint8_t own[5] = {0x26, 0x81, 0x00, 0x00, 0x22};
    Bytes onLine = ReplyFrame({0x00}, 0, 0, 0, IdentityData(5, before));
    if (GetParam().ownReplyFollows) {
        const Bytes reply = ReplyFrame({0x01}, 0, 0, 0, IdentityData(5, own));
        onLine.insert(onLine.end(), reply.begin(), reply.end());
    }
    replies = {onLine};
    const std::optional<HartIdentity> id = HartIdentify(core, 1, HartTiming::ForScan(300ms));
    if (GetParam().ownReplyFollows) {
        ASSERT_TRUE(id);
        EXPECT_EQ(id->deviceId, 0x000022u);
    } else {
        EXPECT_EQ(id, std::nullopt);
        EXPECT_FALSE(core.HasLongAddress());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LateReply,
                         ::testing::Values(LateCase{"Alone", false},
                                           LateCase{"BeforeTheOwnReply", true}),
                         [](const auto& named) { return std::string(named.param.name); });

}  // namespace
}  // namespace t6420
