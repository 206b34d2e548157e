/*
 * Runs waits as loops of short slices. WaitUntil hands the subclass's Slice up to kWaitSlice at a
 * time and calls Pump between full slices, while RealTimeWaiter's Pause and Wait run their own
 * slice loops on the steady clock. A file-local RealTimeWaiter with no pump is the fallback
 * default; only a pointer to a replacement is kept, so that waiter must outlive its use.
 */
#include "core/waiter.h"

#include <algorithm>
#include <thread>

namespace t6420 {

namespace {
RealTimeWaiter g_plainWaiter;
IWaiter* g_defaultWaiter = &g_plainWaiter;
}  // namespace

bool IWaiter::WaitUntil(Clock::time_point deadline, const Look& look) {
    for (;;) {
        // With a deadline 40 ms away, this takes a 15 ms slice and a pump, then another, then one
        // 10 ms look with no pump. A deadline already past is clamped to a zero-length look.
        const Clock::duration left = std::max(deadline - Now(), Clock::duration::zero());
        const bool sliced = left > kWaitSlice;
        if (Slice(look, sliced ? Clock::duration{kWaitSlice} : left)) {
            return true;
        }
        if (sliced) {
            Pump();
        } else if (Now() >= deadline) {
            return false;
        }
        // Else the look ended early (a signal, a driver's coarse timer): the rest is waited for.
    }
}

void IWaiter::SleepUntil(Clock::time_point deadline) {
    // The look never reports success, so the sleep ends only once Now reaches the deadline.
    WaitUntil(deadline, [](Clock::duration atMost) {
        std::this_thread::sleep_for(atMost);
        return false;
    });
}

void RealTimeWaiter::Pause(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        Pump();
        // The pump runs before each sleep of at most 15 ms; a zero duration neither pumps nor
        // sleeps.
        std::this_thread::sleep_for(std::min<Clock::duration>(kWaitSlice, end - now));
    }
}

bool RealTimeWaiter::Wait(ManualResetEvent& event, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) {
            // A final IsSet catches an event that was set during the last pump or slice.
            return event.IsSet();
        }
        if (event.WaitFor(std::min<Clock::duration>(kWaitSlice, end - now))) {
            return true;
        }
        Pump();
    }
}

void RealTimeWaiter::Pump() {
    if (m_pump) {
        m_pump();
    }
}

IWaiter& DefaultWaiter() {
    return *g_defaultWaiter;
}

void SetDefaultWaiter(IWaiter* waiter) {
    // nullptr falls back to the plain real-time waiter.
    g_defaultWaiter = waiter ? waiter : &g_plainWaiter;
}

}  // namespace t6420
