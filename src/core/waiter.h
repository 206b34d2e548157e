#pragma once
// The one place where the user-interface thread waits: pauses between HART tries, the waits for
// a reply on every bus, the silences and slot times between frames, and any other blocking delay
// of a command. The program's waiter keeps the window painting while it waits (paint events
// only, never user input); tests use VirtualWaiter so that time-outs and retries run in virtual
// time.

#include <chrono>
#include <functional>

#include "core/manual_reset_event.h"

namespace t6420 {

// The longest a long wait goes without a turn of the pump: short enough for the window to
// repaint smoothly, long enough not to burn the CPU.
inline constexpr std::chrono::milliseconds kWaitSlice{15};

class IWaiter {
  public:
    using Clock = std::chrono::steady_clock;
    // What a line waits for, in its own terms: blocks at most `atMost` (zero: only looks) and
    // tells whether it came (input to read, a failed port: anything the line must act on).
    using Look = std::function<bool(Clock::duration atMost)>;

    virtual ~IWaiter() = default;
    virtual Clock::time_point Now() = 0;
    virtual void Pause(std::chrono::milliseconds duration) = 0;
    // True when the event is set before the timeout ends.
    virtual bool Wait(ManualResetEvent& event, std::chrono::milliseconds timeout) = 0;

    // Waits until `look` says yes (true) or `deadline` passes (false). A wait of at most one
    // slice is a single look and no pump, so that short waits (slot times, silences) keep their
    // timing; a longer one looks in slices of kWaitSlice and gives the pump a turn between them.
    // A deadline already passed still gets one look, which takes what is there.
    bool WaitUntil(Clock::time_point deadline, const Look& look);
    // Sleeps until `deadline` and never returns before it; a long sleep pumps as WaitUntil does.
    void SleepUntil(Clock::time_point deadline);

  protected:
    // One slice of a wait: a real waiter lets `look` block for `atMost`, a virtual one only
    // looks and moves its clock on.
    virtual bool Slice(const Look& look, Clock::duration atMost) = 0;
    // The window's turn between two slices.
    virtual void Pump() = 0;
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

  protected:
    bool Slice(const Look& look, Clock::duration atMost) override { return look(atMost); }
    void Pump() override;

  private:
    std::function<void()> m_pump;
};

// The process-wide waiter used by the program's blocking layers (the HART master, the MODBUS
// and PROFIBUS lines). The program installs a painting one; by default it is a plain real-time
// waiter.
IWaiter& DefaultWaiter();
void SetDefaultWaiter(IWaiter* waiter);  // nullptr restores the plain real-time waiter

}  // namespace t6420
