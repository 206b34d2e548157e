// The platform's high-resolution counter, as the line's clock uses it: its rate agrees with
// the steady clock, and its sleeps never end early.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hart/hr_timer.h"

namespace t6420 {
namespace {

using Ms = std::chrono::duration<double, std::milli>;

// A wrong rate (nanoseconds assumed for a counter that ticks at 10 MHz, say) shows as a
// factor between the two clocks; the readings interleave, so the counter's interval lies
// within the steady clock's.
TEST(HighResCounter, MeasuresTheSameTimeAsTheSteadyClock) {
    ASSERT_GT(MonotonicCounter().Frequency(), 0.0);
    CHRTimer timer;
    const auto before = std::chrono::steady_clock::now();
    timer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double elapsed = timer.ElapsedMs();
    const double steady = Ms(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(elapsed, 29.9);
    EXPECT_LE(elapsed, steady + 0.1);
    EXPECT_GT(timer.m_now, timer.m_start);
}

// Short sleeps end on the counter, long ones sleep most of the way on the system's timer; no
// path may return before the time is up.
class CounterSleep : public ::testing::TestWithParam<double> {};

TEST_P(CounterSleep, NeverEndsEarly) {
    CHRTimer timer;
    timer.Start();
    timer.SleepMs(GetParam());
    EXPECT_GE(timer.ElapsedMs(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Durations, CounterSleep, ::testing::Values(0.5, 1.5, 4.0, 45.0));

}  // namespace
}  // namespace t6420
