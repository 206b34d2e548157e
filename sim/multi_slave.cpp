#include "sim/multi_slave.h"

#include <algorithm>

namespace t6420::sim {

MultiSlave::MultiSlave(std::vector<std::unique_ptr<ISlave>> slaves)
    : m_slaves(std::move(slaves)), m_tick(m_slaves.front()->IdleTick()) {
    for (const auto& slave : m_slaves) {
        m_tick = std::min(m_tick, slave->IdleTick());
    }
}

void MultiSlave::Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    for (const auto& slave : m_slaves) {
        slave->Receive(bytes, now);
    }
}

std::optional<Reply> MultiSlave::Poll(Clock::time_point now) {
    // Every slave is asked, so each one's own timing (the end of an RTU frame on silence) runs
    // on; a second reply waits here until the next poll.
    for (const auto& slave : m_slaves) {
        if (std::optional<Reply> reply = slave->Poll(now)) {
            m_pending.push_back(std::move(*reply));
        }
    }
    if (m_pending.empty()) {
        return std::nullopt;
    }
    Reply next = std::move(m_pending.front());
    m_pending.pop_front();
    return next;
}

}  // namespace t6420::sim
