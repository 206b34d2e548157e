// Reply pacing in virtual time: one character time a byte, delays, back-to-back replies.

#include "sim/line_pacer.h"

#include <gtest/gtest.h>

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 1h;
constexpr std::chrono::nanoseconds kChar{1'145'833};  // 9600 baud, 11 bits

std::vector<std::uint8_t> Bytes(int n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(static_cast<std::uint8_t>(first + i));
    }
    return v;
}

// Takes everything due at `now`, as the runner does.
std::vector<std::uint8_t> Drain(LinePacer& pacer, Clock::time_point now) {
    std::vector<std::uint8_t> out;
    for (auto due = pacer.Due(now); !due.empty(); due = pacer.Due(now)) {
        out.insert(out.end(), due.begin(), due.end());
        pacer.Consume(due.size());
    }
    return out;
}

TEST(LinePacer, OneCharacterTimeAByte) {
    LinePacer pacer(kChar);
    pacer.Enqueue(Reply{Bytes(8), 0ms}, t0);
    // A byte is there when its last bit has gone: never at the start.
    EXPECT_EQ(pacer.NextDue(), t0 + kChar);
    EXPECT_TRUE(Drain(pacer, t0).empty());
    EXPECT_TRUE(Drain(pacer, t0 + kChar - 1ns).empty());
    EXPECT_EQ(Drain(pacer, t0 + kChar), Bytes(1));
    EXPECT_EQ(pacer.NextDue(), t0 + 2 * kChar);
    EXPECT_EQ(Drain(pacer, t0 + 4 * kChar + kChar / 2), Bytes(3, 1));
    EXPECT_EQ(Drain(pacer, t0 + 8 * kChar), Bytes(4, 4));
    EXPECT_TRUE(pacer.empty());
    EXPECT_FALSE(pacer.NextDue());
}

TEST(LinePacer, LateThreadCatchesUp) {
    // Woken long after the schedule, the pacer hands over everything that is due together
    // instead of starting the schedule over.
    LinePacer pacer(kChar);
    pacer.Enqueue(Reply{Bytes(8), 0ms}, t0);
    EXPECT_EQ(Drain(pacer, t0 + 1s), Bytes(8));
}

TEST(LinePacer, DelayComesFirst) {
    LinePacer pacer(kChar);
    pacer.Enqueue(Reply{Bytes(2), 5ms}, t0);
    EXPECT_EQ(pacer.NextDue(), t0 + 5ms + kChar);
    EXPECT_TRUE(Drain(pacer, t0 + 5ms).empty());
    EXPECT_EQ(Drain(pacer, t0 + 5ms + 2 * kChar), Bytes(2));
}

TEST(LinePacer, SecondReplyWaitsForTheFirst) {
    LinePacer pacer(kChar);
    pacer.Enqueue(Reply{Bytes(4), 0ms}, t0);
    pacer.Enqueue(Reply{Bytes(2, 0x10), 0ms}, t0 + kChar);
    EXPECT_EQ(Drain(pacer, t0 + 4 * kChar), Bytes(4));
    EXPECT_EQ(pacer.NextDue(), t0 + 5 * kChar);
    EXPECT_EQ(Drain(pacer, t0 + 6 * kChar), Bytes(2, 0x10));
}

TEST(LinePacer, LaterReplyKeepsItsOwnDelay) {
    LinePacer pacer(kChar);
    pacer.Enqueue(Reply{Bytes(1), 0ms}, t0);
    pacer.Enqueue(Reply{Bytes(1, 9), 20ms}, t0);
    EXPECT_EQ(Drain(pacer, t0 + kChar), Bytes(1));
    EXPECT_EQ(pacer.NextDue(), t0 + 20ms + kChar);
}

TEST(LinePacer, PartialWriteResumesWhereItStopped) {
    LinePacer pacer(kChar);
    pacer.Enqueue(Reply{Bytes(6), 0ms}, t0);
    const auto due = pacer.Due(t0 + 6 * kChar);
    ASSERT_EQ(due.size(), 6u);
    pacer.Consume(2);  // the pseudo-terminal took two bytes only
    EXPECT_EQ(Drain(pacer, t0 + 6 * kChar), Bytes(4, 2));
}

TEST(LinePacer, WithoutPacingTheReplyLeavesWhole) {
    LinePacer pacer(std::chrono::nanoseconds{0});
    pacer.Enqueue(Reply{Bytes(100), 3ms}, t0);
    EXPECT_EQ(pacer.NextDue(), t0 + 3ms);
    EXPECT_TRUE(Drain(pacer, t0 + 2ms).empty());
    EXPECT_EQ(Drain(pacer, t0 + 3ms), Bytes(100));
}

TEST(LinePacer, ClearAndEmptyReplies) {
    LinePacer pacer(kChar);
    pacer.Enqueue(Reply{{}, 0ms}, t0);
    EXPECT_TRUE(pacer.empty());
    pacer.Enqueue(Reply{Bytes(3), 0ms}, t0);
    pacer.Clear();
    EXPECT_TRUE(pacer.empty());
    EXPECT_TRUE(Drain(pacer, t0 + 1s).empty());
    pacer.Consume(5);  // harmless when empty
}

}  // namespace
}  // namespace t6420::sim
