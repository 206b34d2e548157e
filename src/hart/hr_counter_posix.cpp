// The line's clock on POSIX: std::chrono::steady_clock, which is CLOCK_MONOTONIC, in
// nanoseconds. A sleep there oversleeps by a fraction of a millisecond.

#include <chrono>

#include "hart/hr_timer.h"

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

}  // namespace t6420
