#include "drivers/modbus_timing.h"

#include <algorithm>

#include "core/waiter.h"

namespace t6420::modbus {

namespace {

// Above this rate the silence is a fixed time rather than 3.5 characters.
constexpr int kFixedTimingAbove = 19'200;
constexpr std::chrono::microseconds kFixedSilence{1'750};

}  // namespace

std::chrono::nanoseconds LineTime(int baud, std::size_t characters) {
    if (baud <= 0) {
        return std::chrono::nanoseconds::zero();
    }
    // Rounded up: a frame never counts as gone before its last bit.
    const auto bits = static_cast<long long>(characters) * kBitsPerCharacter;
    return std::chrono::nanoseconds{(bits * 1'000'000'000LL + baud - 1) / baud};
}

std::chrono::nanoseconds SilentInterval(int baud) {
    if (baud > kFixedTimingAbove) {
        return kFixedSilence;
    }
    // 3.5 characters = 7 half characters, rounded up.
    const auto halfCharacters = LineTime(baud, 7);
    return (halfCharacters + std::chrono::nanoseconds{1}) / 2;
}

void LineQuiet::FrameEnded(Clock::time_point end) {
    m_quietFrom = std::max(m_quietFrom, end + m_interval);
}

void SleepUntil(Clock::time_point deadline) {
    DefaultWaiter().SleepUntil(deadline);
}

}  // namespace t6420::modbus
