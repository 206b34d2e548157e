#pragma once
// Virtual time for tests: pauses and time-outs advance a counter instead of sleeping. An event
// that is already set when Wait is called returns at once; otherwise the whole time-out passes.
// Fakes that answer synchronously (inside a write) therefore run whole transactions instantly.

#include <chrono>
#include <vector>

#include "core/waiter.h"

namespace t6420 {

class VirtualWaiter : public IWaiter {
  public:
    struct Step {
        enum Kind { Pause, WaitSatisfied, WaitTimedOut } kind;
        std::chrono::milliseconds duration;  // for a satisfied wait: 0
    };

    Clock::time_point Now() override { return m_now; }
    void Pause(std::chrono::milliseconds duration) override {
        m_now += duration;
        m_steps.push_back({Step::Pause, duration});
    }
    bool Wait(ManualResetEvent& event, std::chrono::milliseconds timeout) override {
        if (event.IsSet()) {
            m_steps.push_back({Step::WaitSatisfied, std::chrono::milliseconds{0}});
            return true;
        }
        m_now += timeout;
        m_steps.push_back({Step::WaitTimedOut, timeout});
        return false;
    }
    // Lets a fake advance time for work it simulates (for example a frame's line time).
    void Advance(Clock::duration d) { m_now += d; }

    std::chrono::milliseconds Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - Clock::time_point{});
    }
    const std::vector<Step>& Steps() const { return m_steps; }

  private:
    Clock::time_point m_now{};
    std::vector<Step> m_steps;
};

}  // namespace t6420
