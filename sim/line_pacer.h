#pragma once
// When each byte of the simulator's replies leaves: after the reply's delay, one character time
// apart, so that the master sees a real line's timing on a pseudo-terminal (which has none).
// Pure schedule, no clock of its own: the runner passes the time in, tests pass virtual time.

#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "sim/slave.h"

namespace t6420::sim {

class LinePacer {
  public:
    // A zero character time turns pacing off: a reply leaves whole once its delay is over.
    explicit LinePacer(std::chrono::nanoseconds characterTime) : m_characterTime(characterTime) {}

    // The reply starts after its delay, or when the one before it has left, whichever is later.
    void Enqueue(Reply reply, Clock::time_point now);

    // When the next byte is due; nullopt when nothing waits.
    std::optional<Clock::time_point> NextDue() const;

    // The bytes due at `now`, in order, at most up to the end of the current reply. A byte is due
    // when a receiver on the line would have it: at the end of its own character time. A schedule
    // that fell behind (a busy machine) catches up here rather than sliding every later byte.
    std::span<const std::uint8_t> Due(Clock::time_point now) const;
    // The first `count` bytes of Due() have been written.
    void Consume(std::size_t count);

    void Clear() { m_queue.clear(); }
    bool empty() const { return m_queue.empty(); }

  private:
    struct Item {
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
        Clock::time_point start;
    };
    Clock::time_point DueOf(const Item& item, std::size_t index) const;

    std::chrono::nanoseconds m_characterTime;
    std::deque<Item> m_queue;
};

}  // namespace t6420::sim
