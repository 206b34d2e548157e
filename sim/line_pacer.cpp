/*
 * Keeps a queue of replies, each with its start time and a count of bytes already written. The
 * caller alternates Due(), to see what may go out now, with Consume(), to record what it wrote.
 * Byte i of a reply is due at start plus (i+1) character times. A reply never starts before the
 * previous one would have finished.
 */
#include "sim/line_pacer.h"

#include <algorithm>

namespace t6420::sim {

void LinePacer::Enqueue(Reply reply, Clock::time_point now) {
    if (reply.bytes.empty()) {
        return;
    }
    Clock::time_point start = now + reply.delay;
    if (!m_queue.empty()) {
        const Item& last = m_queue.back();
        // With 1 ms characters, a 10-byte reply started at 0 ends at 10 ms, so a reply enqueued at
        // 2 ms with no delay starts at 10 ms.
        start = std::max(
            start, last.start + m_characterTime *
                                    static_cast<std::chrono::nanoseconds::rep>(last.bytes.size()));
    }
    m_queue.push_back(Item{std::move(reply.bytes), 0, start});
}

Clock::time_point LinePacer::DueOf(const Item& item, std::size_t index) const {
    return item.start + m_characterTime * static_cast<std::chrono::nanoseconds::rep>(index + 1);
}

std::optional<Clock::time_point> LinePacer::NextDue() const {
    if (m_queue.empty()) {
        return std::nullopt;
    }
    const Item& item = m_queue.front();
    if (m_characterTime.count() == 0) {
        return item.start;
    }
    return DueOf(item, item.sent);
}

std::span<const std::uint8_t> LinePacer::Due(Clock::time_point now) const {
    if (m_queue.empty()) {
        return {};
    }
    const Item& item = m_queue.front();
    std::size_t end = item.sent;
    if (m_characterTime.count() == 0) {
        end = now >= item.start ? item.bytes.size() : item.sent;
    } else {
        while (end < item.bytes.size() && DueOf(item, end) <= now) {
            ++end;
        }
    }
    return std::span<const std::uint8_t>(item.bytes).subspan(item.sent, end - item.sent);
}

void LinePacer::Consume(std::size_t count) {
    if (m_queue.empty()) {
        return;
    }
    Item& item = m_queue.front();
    item.sent = std::min(item.bytes.size(), item.sent + count);
    if (item.sent == item.bytes.size()) {
        m_queue.pop_front();
    }
}

}  // namespace t6420::sim
