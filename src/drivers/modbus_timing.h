#pragma once
// MODBUS RTU line timing: how long frames take on the line and the silence that must separate
// them. The arithmetic takes time as an argument, so that it runs in virtual time in tests.

#include <chrono>
#include <cstddef>

namespace t6420::modbus {

using Clock = std::chrono::steady_clock;

// One RTU character on the line: start bit, 8 data bits, parity (or a second stop bit), stop.
constexpr int kBitsPerCharacter = 11;

// The time `characters` characters take on the line at `baud` bit/s.
std::chrono::nanoseconds LineTime(int baud, std::size_t characters);

// The silence between two frames: 3.5 character times, but a fixed 1.75 ms above 19200 bit/s,
// where the character time would ask too much of a slave's timer (MODBUS over serial line,
// 2.5.1.1). 4.01 ms at 9600.
std::chrono::nanoseconds SilentInterval(int baud);

// When the line is next quiet enough for a request: the end of the last frame on it plus the
// silent interval. Ends may be reported out of order; the latest counts.
class LineQuiet {
  public:
    explicit LineQuiet(std::chrono::nanoseconds interval) : m_interval(interval) {}

    // A frame on the line (ours or the slave's) ended at `end`, or we gave up listening then.
    void FrameEnded(Clock::time_point end);
    // The earliest moment the next request may start.
    Clock::time_point QuietFrom() const { return m_quietFrom; }

  private:
    std::chrono::nanoseconds m_interval;
    Clock::time_point m_quietFrom{};
};

// Sleeps until `deadline` and never returns before it, through DefaultWaiter(): the silence of
// a slow line (32 ms at 1200 bit/s) lets the window paint, a short one is a single sleep.
void SleepUntil(Clock::time_point deadline);

}  // namespace t6420::modbus
