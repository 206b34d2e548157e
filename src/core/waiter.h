#pragma once
// The one place where the user-interface thread waits: pauses between HART tries, the waits for
// a reply, and any other blocking delay of a command. The program's waiter keeps the window
// painting while it waits (paint events only, never user input); tests use VirtualWaiter so that
// time-outs and retries run in virtual time.

#include <chrono>
#include <functional>

#include "core/manual_reset_event.h"

namespace t6420 {

class IWaiter {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~IWaiter() = default;
    virtual Clock::time_point Now() = 0;
    virtual void Pause(std::chrono::milliseconds duration) = 0;
    // True when the event is set before the timeout ends.
    virtual bool Wait(ManualResetEvent& event, std::chrono::milliseconds timeout) = 0;
};

// Real time. Waits in short slices and calls the pump between them, so that the window can
// repaint during a long transfer.
class RealTimeWaiter : public IWaiter {
  public:
    explicit RealTimeWaiter(std::function<void()> pump = {}) : m_pump(std::move(pump)) {}
    void SetPump(std::function<void()> pump) { m_pump = std::move(pump); }

    Clock::time_point Now() override { return Clock::now(); }
    void Pause(std::chrono::milliseconds duration) override;
    bool Wait(ManualResetEvent& event, std::chrono::milliseconds timeout) override;

  private:
    std::function<void()> m_pump;
};

// The process-wide waiter used by the program's blocking layers (HART transactions). The
// program installs a painting one; by default it is a plain real-time waiter.
IWaiter& DefaultWaiter();
void SetDefaultWaiter(IWaiter* waiter);  // nullptr restores the plain real-time waiter

}  // namespace t6420
