#pragma once
// Several instruments on one line: every slave hears every byte, as on a real multidrop line,
// and answers only what is addressed to it. Replies go out one at a time in the order the
// slaves are polled; a master that addresses one device at a time never makes two answer.

#include <deque>
#include <memory>
#include <vector>

#include "sim/slave.h"

namespace t6420::sim {

class MultiSlave final : public ISlave {
  public:
    // `slaves` must not be empty and must all run at the same rate.
    explicit MultiSlave(std::vector<std::unique_ptr<ISlave>> slaves);

    void Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) override;
    std::optional<Reply> Poll(Clock::time_point now) override;
    std::chrono::microseconds IdleTick() const override { return m_tick; }
    int Baud() const override { return m_slaves.front()->Baud(); }

    std::size_t size() const { return m_slaves.size(); }

  private:
    std::vector<std::unique_ptr<ISlave>> m_slaves;
    std::chrono::microseconds m_tick;
    std::deque<Reply> m_pending;
};

}  // namespace t6420::sim
