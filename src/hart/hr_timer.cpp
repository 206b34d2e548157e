#include "hart/hr_timer.h"

#include <chrono>

namespace t6420 {

namespace {
class SteadyCounter final : public IHighResCounter {
  public:
    std::int64_t Read() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    double Frequency() const override { return 1e9; }
};
}  // namespace

IHighResCounter& MonotonicCounter() {
    static SteadyCounter counter;
    return counter;
}

CHRTimer::CHRTimer(IHighResCounter* counter) {
    SetCounter(counter);
}

void CHRTimer::SetCounter(IHighResCounter* counter) {
    m_counter = counter ? counter : &MonotonicCounter();
    m_frequency = m_counter->Frequency();
}

double CHRTimer::ElapsedMs() {
    m_now = m_counter->Read();
    return static_cast<double>(m_now - m_start) / m_frequency * 1000.0;
}

}  // namespace t6420
