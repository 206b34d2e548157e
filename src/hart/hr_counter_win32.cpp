// The line's clock on Windows: the performance counter. Its rate is fixed at boot, so it is
// read once.

#include <windows.h>

#include <chrono>
#include <cstdint>

#include "hart/hr_timer.h"

namespace t6420 {

namespace {

// Sleep() wakes on the system's timer tick, 15.6 ms unless some program has asked for a finer
// one; a sleep of 1 ms may take a whole tick. Sleeping stops this far short of the end, and
// the rest is spent yielding the processor while reading the counter.
constexpr std::int64_t kTickMs = 16;

class PerformanceCounter final : public IHighResCounter {
  public:
    PerformanceCounter() {
        LARGE_INTEGER frequency{};
        if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
            m_frequency = static_cast<double>(frequency.QuadPart);
        }
    }

    std::int64_t Read() override {
        LARGE_INTEGER now{};
        if (m_frequency == 0.0 || !QueryPerformanceCounter(&now)) {
            return 0;
        }
        return now.QuadPart;
    }

    double Frequency() const override { return m_frequency; }

    void SleepFor(std::chrono::nanoseconds duration) override {
        if (duration.count() <= 0) {
            return;
        }
        if (m_frequency == 0.0) {
            // No counter to finish on: whole milliseconds, rounded up.
            Sleep(static_cast<DWORD>((duration.count() + 999'999) / 1'000'000));
            return;
        }
        const auto ticks =
            static_cast<std::int64_t>(static_cast<double>(duration.count()) * m_frequency / 1e9);
        const std::int64_t end = Read() + ticks;
        for (;;) {
            const std::int64_t left = end - Read();
            if (left <= 0) {
                return;
            }
            const auto leftMs =
                static_cast<std::int64_t>(static_cast<double>(left) * 1000.0 / m_frequency);
            if (leftMs > 2 * kTickMs) {
                Sleep(static_cast<DWORD>(leftMs - kTickMs - 1));
            } else {
                SwitchToThread();
            }
        }
    }

  private:
    double m_frequency = 0.0;
};

}  // namespace

IHighResCounter& MonotonicCounter() {
    static PerformanceCounter counter;
    return counter;
}

}  // namespace t6420
