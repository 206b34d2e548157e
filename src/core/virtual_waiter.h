#pragma once
// Virtual time for tests: pauses and time-outs advance a counter instead of sleeping. An event
// that is already set when Wait is called returns at once; otherwise the whole time-out passes.
// Fakes that answer synchronously (inside a write) therefore run whole transactions instantly.
// A line's wait (WaitUntil) looks without blocking at each slice and moves the clock on by the
// slice; the pump's turns between slices are recorded, and a test may act in them.

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "core/waiter.h"

namespace t6420 {

class VirtualWaiter : public IWaiter {
  public:
    struct Step {
        enum Kind {
            Pause,
            WaitSatisfied,  // an event was set, or a line's look found what it waited for
            WaitTimedOut,
            Slice,  // a line's look found nothing; the slice passed
            Pump,   // the window's turn between two slices
        } kind;
        std::chrono::milliseconds duration;  // 0 for a satisfied wait and a pump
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
    // Runs at each of the pump's turns, as the window's painting would.
    void SetPump(std::function<void()> pump) { m_pump = std::move(pump); }

    std::chrono::milliseconds Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - Clock::time_point{});
    }
    const std::vector<Step>& Steps() const { return m_steps; }
    int Count(Step::Kind kind) const {
        int n = 0;
        for (const Step& step : m_steps) {
            n += step.kind == kind ? 1 : 0;
        }
        return n;
    }

  protected:
    bool Slice(const Look& look, Clock::duration atMost) override {
        if (look(Clock::duration::zero())) {
            m_steps.push_back({Step::WaitSatisfied, std::chrono::milliseconds{0}});
            return true;
        }
        m_now += atMost;
        m_steps.push_back(
            {Step::Slice, std::chrono::duration_cast<std::chrono::milliseconds>(atMost)});
        return false;
    }
    void Pump() override {
        m_steps.push_back({Step::Pump, std::chrono::milliseconds{0}});
        if (m_pump) {
            m_pump();
        }
    }

  private:
    Clock::time_point m_now{};
    std::vector<Step> m_steps;
    std::function<void()> m_pump;
};

}  // namespace t6420
