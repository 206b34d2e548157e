#pragma once
// The serial line's high-resolution clock, used to key RTS for exactly a frame's line time.

#include <chrono>
#include <cstdint>

namespace t6420 {

// A monotonic counter and its rate. The default is the platform's: std::chrono::steady_clock
// (CLOCK_MONOTONIC) in nanoseconds on Linux, the performance counter on Windows; tests put a
// virtual one in.
class IHighResCounter {
  public:
    virtual ~IHighResCounter() = default;
    virtual std::int64_t Read() = 0;
    // Ticks per second; 0.0 when there is no high-resolution counter.
    virtual double Frequency() const = 0;
    // Sleeps for about `duration` on this counter's time, never less; a real counter sleeps
    // the thread (it may oversleep by a fraction of a millisecond), a virtual one moves its
    // time on.
    virtual void SleepFor(std::chrono::nanoseconds duration);
};

IHighResCounter& MonotonicCounter();

class CHRTimer {
  public:
    explicit CHRTimer(IHighResCounter* counter = nullptr);
    virtual ~CHRTimer() = default;
    CHRTimer(const CHRTimer&) = delete;
    CHRTimer& operator=(const CHRTimer&) = delete;

    void Start() { m_start = m_counter->Read(); }
    // Takes a reading into m_now and returns the milliseconds since Start.
    double ElapsedMs();
    // Sleeps on the counter's time (see IHighResCounter::SleepFor).
    void SleepMs(double ms);
    // Also reads the new counter's frequency; nullptr restores the monotonic clock.
    void SetCounter(IHighResCounter* counter);

    std::int64_t m_start = 0;
    std::int64_t m_now = 0;
    double m_frequency = 0.0;

  private:
    IHighResCounter* m_counter;
};

}  // namespace t6420
