#pragma once
// The narrow line interface under the FDL master: whole telegrams out, bytes in, and the one
// clock that every time-out of the link and the MSAC_C2 client reads. The real one drives a
// serial port; tests put a scripted slave in virtual time behind it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace t6420::profibus {

using Clock = std::chrono::steady_clock;

struct ReceiveResult {
    std::size_t count = 0;  // 0: nothing arrived before the deadline
    bool ioError = false;   // the port failed (unplugged adapter, hung-up terminal)
};

class IPhy {
  public:
    virtual ~IPhy() = default;
    virtual Clock::time_point Now() = 0;
    virtual void SleepUntil(Clock::time_point when) = 0;
    // Hands a whole telegram to the line in one write, so no gap opens inside it. False when
    // the port failed.
    virtual bool Transmit(std::span<const std::uint8_t> telegram) = 0;
    // Waits until at least one byte is there or `deadline` passes, then takes what is there.
    virtual ReceiveResult Receive(std::span<std::uint8_t> into, Clock::time_point deadline) = 0;
    // Drops whatever was received and not read yet.
    virtual void DiscardInput() = 0;
};

}  // namespace t6420::profibus
