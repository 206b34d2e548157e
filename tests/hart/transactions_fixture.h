#pragma once
// A HART master over an in-memory line in virtual time, for the tests of its transactions: the
// replies queued here answer the frames it writes, one each, and its message boxes are recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "fake_line.h"
#include "hart/hart_core.h"
#include "recording_sink.h"

namespace t6420::test {

inline constexpr std::uint8_t kAddress[5] = {0x26, 0x81, 0x00, 0x12, 0x34};
inline const Bytes kLong(kAddress, kAddress + 5);
inline const Bytes kShort = {0x80};  // polling address 0 with the primary-master bit echoed

inline Bytes LongAddress(const CHartCore& core) {
    const auto address = core.LongAddress();
    return Bytes(address.begin(), address.end());
}

class Transactions : public ::testing::Test {
  protected:
    void SetUp() override {
        core.SetWaiter(&waiter);
        core.m_timer.SetCounter(&counter);
        HartSetReportSink(&sink);
        line.responder = [this](const Bytes&) {
            if (replies.empty()) {
                return Bytes{};
            }
            Bytes reply = replies.front();
            replies.pop_front();
            return reply;
        };
        ASSERT_EQ(core.Open("COM1"), 1);
        start = waiter.Elapsed();
        stepsBefore = waiter.Steps().size();
    }
    void TearDown() override {
        HartSetReportSink(nullptr);
        core.Close();
    }

    void LearnAddress() {
        replies.push_back(ReplyFrame(kShort, 0, 0, 0, IdentityData(5, kAddress)));
        ASSERT_EQ(HartCommand(core, 0), 1);
        line.written.clear();
        sink.messages.clear();
        stepsBefore = waiter.Steps().size();
        start = waiter.Elapsed();
    }

    // The pauses since the start of the test (retry waits and the final pause; the
    // transmit-time waits are kept apart by the waiter).
    std::vector<std::chrono::milliseconds> Pauses() const {
        std::vector<std::chrono::milliseconds> pauses;
        for (std::size_t i = stepsBefore; i < waiter.Steps().size(); ++i) {
            if (waiter.Steps()[i].kind == VirtualWaiter::Step::Pause) {
                pauses.push_back(waiter.Steps()[i].duration);
            }
        }
        return pauses;
    }
    double ElapsedMs() const { return static_cast<double>((waiter.Elapsed() - start).count()); }

    FakeLine line;
    CHartCore core{line.Backend()};
    LineWaiter waiter{line, core};
    VirtualCounter counter{waiter};
    RecordingSink sink;
    std::deque<Bytes> replies;
    std::chrono::milliseconds start{0};
    std::size_t stepsBefore = 0;
};

}  // namespace t6420::test
