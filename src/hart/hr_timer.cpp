/*
 * Gives the base sleep and CHRTimer's methods: the timer keeps a counter and its cached rate,
 * reads a start, turns tick differences into milliseconds and hands sleeps to the counter.
 */
#include "hart/hr_timer.h"

#include <chrono>
#include <thread>

namespace t6420 {

// MonotonicCounter() lives with the platform's counter: hr_counter_posix.cpp, hr_counter_win32.cpp.

void IHighResCounter::SleepFor(std::chrono::nanoseconds duration) {
    if (duration.count() > 0) {
        std::this_thread::sleep_for(duration);
    }
}

CHRTimer::CHRTimer(IHighResCounter* counter) {
    SetCounter(counter);
}

void CHRTimer::SetCounter(IHighResCounter* counter) {
    m_counter = counter ? counter : &MonotonicCounter();
    m_frequency = m_counter->Frequency();
}

double CHRTimer::ElapsedMs() {
    m_now = m_counter->Read();
    // At 1e9 ticks per second, 2,500,000 ticks since Start give 2.5 ms.
    return static_cast<double>(m_now - m_start) / m_frequency * 1000.0;
}

void CHRTimer::SleepMs(double ms) {
    // Truncated to whole nanoseconds: 0.5 ms becomes 500000 ns.
    m_counter->SleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6)));
}

}  // namespace t6420
