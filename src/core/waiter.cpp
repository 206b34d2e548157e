#include "core/waiter.h"

#include <algorithm>
#include <thread>

namespace t6420 {

namespace {
// Short enough for the window to repaint smoothly, long enough not to burn the CPU.
constexpr std::chrono::milliseconds kSlice{15};

RealTimeWaiter g_plainWaiter;
IWaiter* g_defaultWaiter = &g_plainWaiter;
}  // namespace

void RealTimeWaiter::Pause(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (m_pump) {
            m_pump();
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, end - now));
    }
}

bool RealTimeWaiter::Wait(ManualResetEvent& event, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) {
            return event.IsSet();
        }
        if (event.WaitFor(std::min<Clock::duration>(kSlice, end - now))) {
            return true;
        }
        if (m_pump) {
            m_pump();
        }
    }
}

IWaiter& DefaultWaiter() {
    return *g_defaultWaiter;
}

void SetDefaultWaiter(IWaiter* waiter) {
    g_defaultWaiter = waiter ? waiter : &g_plainWaiter;
}

}  // namespace t6420
