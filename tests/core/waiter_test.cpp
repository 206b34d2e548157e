// How a wait is cut into slices with the pump between them: in virtual time for the policy, in
// real time for the real waiter's sleep.

#include "core/waiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/virtual_waiter.h"

namespace {

using namespace t6420;
using namespace std::chrono_literals;
using Clock = IWaiter::Clock;
using Step = VirtualWaiter::Step;

struct SliceCase {
    const char* name;
    Clock::duration wait;  // from now to the deadline; negative: already passed
    int readyAt;           // the look that finds input, counted from 1; 0: none does
    bool found;
    int slices;  // looks that found nothing
    int pumps;
    Clock::duration elapsed;
};

class WaitUntilSlices : public ::testing::TestWithParam<SliceCase> {};

TEST_P(WaitUntilSlices, PumpsOnlyBetweenSlicesOfALongWait) {
    const SliceCase& c = GetParam();
    VirtualWaiter waiter;
    int looks = 0;
    const Clock::time_point start = waiter.Now();
    const bool found = waiter.WaitUntil(start + c.wait, [&](Clock::duration atMost) {
        EXPECT_EQ(atMost, Clock::duration::zero()) << "virtual looks never block";
        return ++looks == c.readyAt;
    });
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(waiter.Count(Step::Slice), c.slices);
    EXPECT_EQ(waiter.Count(Step::Pump), c.pumps);
    EXPECT_EQ(waiter.Now() - start, c.elapsed);
    for (const Step& step : waiter.Steps()) {
        EXPECT_LE(step.duration, kWaitSlice);
    }
    // A pump comes only between two looks, never before the first or after the last.
    ASSERT_FALSE(waiter.Steps().empty());
    EXPECT_NE(waiter.Steps().front().kind, Step::Pump);
    EXPECT_NE(waiter.Steps().back().kind, Step::Pump);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitUntilSlices,
                         ::testing::Values(
                             // MODBUS' silence above 19200 bit/s: one look for the whole time.
                             SliceCase{"ShortWait", 1750us, 0, false, 1, 0, 1750us},
                             SliceCase{"OneWholeSlice", 15ms, 0, false, 1, 0, 15ms},
                             SliceCase{"JustOverASlice", 16ms, 0, false, 2, 1, 16ms},
                             // A silent MODBUS instrument at the dialog's time-out.
                             SliceCase{"LongWait", 1500ms, 0, false, 100, 99, 1500ms},
                             SliceCase{"InputAtTheThirdLook", 1500ms, 3, true, 2, 2, 30ms},
                             // One look takes what is there, without waiting.
                             SliceCase{"DeadlinePassed", -5ms, 0, false, 1, 0, 0ms},
                             SliceCase{"DeadlinePassedInputThere", -5ms, 1, true, 0, 0, 0ms}),
                         [](const ::testing::TestParamInfo<SliceCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(RealTimeWaiter, ALookThatEndsEarlyIsFollowedByOneForTheRestWithoutAPump) {
    int pumps = 0;
    RealTimeWaiter waiter{[&] { ++pumps; }};
    std::vector<Clock::duration> asked;
    const Clock::time_point deadline = Clock::now() + 14ms;
    EXPECT_FALSE(waiter.WaitUntil(deadline, [&](Clock::duration atMost) {
        asked.push_back(atMost);
        // A driver's coarse timer ends the first look long before its time.
        std::this_thread::sleep_for(asked.size() == 1 ? 2ms : atMost);
        return false;
    }));
    EXPECT_GE(Clock::now(), deadline);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_LE(asked[0], 14ms);
    EXPECT_LT(asked[1], asked[0]);
    EXPECT_EQ(pumps, 0);
}

TEST(RealTimeWaiter, SleepUntilPumpsThroughALongSleepAndNeverEndsEarly) {
    int pumps = 0;
    int pumpsBeforeTheEnd = 0;
    Clock::time_point deadline;
    RealTimeWaiter waiter{[&] {
        ++pumps;
        pumpsBeforeTheEnd += Clock::now() < deadline ? 1 : 0;
    }};
    for (const Clock::duration sleep : {Clock::duration{2ms}, Clock::duration{100ms}}) {
        pumps = 0;
        pumpsBeforeTheEnd = 0;
        deadline = Clock::now() + sleep;
        waiter.SleepUntil(deadline);
        EXPECT_GE(Clock::now(), deadline);
        if (sleep <= kWaitSlice) {
            EXPECT_EQ(pumps, 0);
        } else {
            // Pumped during the sleep, not only after it. How many times depends on how
            // closely the system keeps the slices: Wine's timers were seen to run coarse.
            EXPECT_GE(pumpsBeforeTheEnd, 1);
        }
    }
}

}  // namespace
