#pragma once
// A manual-reset event: stays set until reset, wakes every waiter. Set from the HART receive
// thread, waited on by the user-interface thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace t6420 {

class ManualResetEvent {
  public:
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is (or becomes) set within the timeout.
    bool WaitFor(std::chrono::nanoseconds timeout);

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

}  // namespace t6420
