/*
 * Simulates a serial line in virtual time for the link tests. Transmit logs each telegram at the
 * current virtual time and, if a responder is set, asks it for an answer; the answer is queued in
 * m_pending as timed chunks: one chunk, two halves, or one chunk per byte when paced. Receive
 * hands out the front chunk once its time is not past the deadline, and otherwise waits until the
 * deadline. The clock moves only through Advance, SleepUntil and Receive, and never moves
 * backwards. Hex and ToHex convert between space-separated hex text and bytes.
 */
#pragma once
// A line in virtual time for the PROFIBUS master's tests: every telegram sent is logged with
// its time, and a responder (a script, or a simulated slave) decides what comes back and when.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/profibus/phy.h"
#include "drivers/profibus/timing.h"

namespace t6420::profibus::test {

// Splits the text on whitespace and reads each token in base 16, keeping the low byte: "68 05"
// gives {0x68, 0x05}. std::stoul throws on a token that starts with no hex digit.
inline std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

// Writes two uppercase digits per byte, separated by single spaces, so the output reads back
// through Hex and test failures show comparable frames.
inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    static const char* digits = "0123456789ABCDEF";
    for (std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

struct Answer {
    Answer(std::vector<std::uint8_t> b,
           std::chrono::microseconds d = std::chrono::microseconds{100},
           std::optional<std::chrono::microseconds> gap = std::nullopt)
        : bytes(std::move(b)), delay(d), splitGap(gap) {}
    std::vector<std::uint8_t> bytes;
    std::chrono::microseconds delay;  // after the request has left the line
    // Delivered in two parts, the second this much after the first.
    std::optional<std::chrono::microseconds> splitGap;
};

class FakePhy : public IPhy {
  public:
    using Responder =
        std::function<std::optional<Answer>(const std::vector<std::uint8_t>&, Clock::time_point)>;
    struct Sent {
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };

    explicit FakePhy(int baud) : m_baud(baud) {}

    void SetResponder(Responder responder) { m_responder = std::move(responder); }
    // Answers come byte by byte at the line's rate, each byte there once its last bit is.
    void PaceAtLineRate() { m_paced = true; }
    void FailTransmit(bool fail) { m_failTransmit = fail; }
    void Advance(Clock::duration d) { m_now += d; }

    Clock::time_point Now() override { return m_now; }
    // A time already passed leaves the clock where it is, so nothing here can run the clock
    // backwards.
    void SleepUntil(Clock::time_point when) override {
        if (when > m_now) {
            m_now = when;
        }
    }
    bool Transmit(std::span<const std::uint8_t> telegram) override {
        // A failing transmit returns before logging, so a failed send leaves the log empty.
        if (m_failTransmit) {
            return false;
        }
        // Whatever is still to come would meet this telegram on the line.
        if (!m_pending.empty()) {
            // Counted before the new telegram is logged, from any chunk still queued, whether or
            // not it is due yet.
            ++m_overlaps;
        }
        m_sent.push_back({m_now, {telegram.begin(), telegram.end()}});
        if (!m_responder) {
            return true;
        }
        // The responder is given the moment the telegram's last bit leaves the line, and the
        // answer's delay counts from that moment.
        const Clock::time_point end =
            m_now + std::chrono::duration_cast<Clock::duration>(LineTime(telegram.size(), m_baud));
        if (auto answer = m_responder(m_sent.back().bytes, end)) {
            const Clock::time_point at = end + answer->delay;
            if (m_paced) {
                const auto character =
                    std::chrono::duration_cast<Clock::duration>(LineTime(1, m_baud));
                // Each byte is stamped with the time of its last bit: three bytes with character
                // time c arrive at at+c, at+2c and at+3c.
                Clock::time_point byteAt = at;
                for (std::uint8_t byte : answer->bytes) {
                    byteAt += character;
                    m_pending.push_back({byteAt, {byte}});
                }
            } else if (answer->splitGap && answer->bytes.size() > 1) {
                // For 15 bytes, 7 arrive at `at` and 8 arrive at at+gap. A single-byte answer is
                // never split.
                const auto half = static_cast<std::ptrdiff_t>(answer->bytes.size() / 2);
                m_pending.push_back({at, {answer->bytes.begin(), answer->bytes.begin() + half}});
                m_pending.push_back(
                    {at + *answer->splitGap, {answer->bytes.begin() + half, answer->bytes.end()}});
            } else {
                m_pending.push_back({at, std::move(answer->bytes)});
            }
        }
        return true;
    }
    ReceiveResult Receive(std::span<std::uint8_t> into, Clock::time_point deadline) override {
        ReceiveResult r;
        // Only the front chunk is looked at. If `into` is smaller than the chunk, the rest stays
        // at the front with its original time.
        if (!m_pending.empty() && m_pending.front().at <= deadline) {
            Chunk& c = m_pending.front();
            m_now = std::max(m_now, c.at);
            const std::size_t n = std::min(into.size(), c.bytes.size());
            std::copy(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n),
                      into.begin());
            c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            if (c.bytes.empty()) {
                m_pending.pop_front();
            }
            r.count = n;
            return r;
        }
        // With nothing due by the deadline, the clock jumps to the deadline and a count of 0 is
        // returned, as if the caller had waited.
        m_now = std::max(m_now, deadline);
        return r;
    }
    void DiscardInput() override {
        // Only bytes that have already arrived by m_now are dropped. Chunks still to come stay
        // queued and arrive later.
        while (!m_pending.empty() && m_pending.front().at <= m_now) {
            m_pending.pop_front();
        }
    }

    const std::vector<Sent>& Log() const { return m_sent; }
    // Telegrams sent while bytes of an answer were still to come.
    int Overlaps() const { return m_overlaps; }
    std::vector<std::vector<std::uint8_t>> Telegrams() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& s : m_sent) {
            out.push_back(s.bytes);
        }
        return out;
    }
    void ClearLog() { m_sent.clear(); }

  private:
    struct Chunk {
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };
    int m_baud;
    Clock::time_point m_now{};
    Responder m_responder;
    bool m_failTransmit = false;
    bool m_paced = false;
    int m_overlaps = 0;
    std::vector<Sent> m_sent;
    std::deque<Chunk> m_pending;
};

}  // namespace t6420::profibus::test
