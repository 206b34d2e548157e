#pragma once
// The line on a serial port: 8 data bits, even parity, one stop bit at any rate the driver
// takes (termios2 with BOTHER, so 45450 and 93750 too), raw, non-blocking reads under ppoll.
// The descriptor belongs to the caller.

#include <string>

#include "drivers/profibus/phy.h"

namespace t6420::profibus {

// Sets the line up; false with a reason when the port refuses the format or the rate (a rate
// the driver cannot make within 3 % is refused: the UARTs would not understand each other).
// A pseudo-terminal drops the parity bit, which is accepted.
bool ConfigureLine(int fd, int baud, std::string* error);

class SerialPhy : public IPhy {
  public:
    explicit SerialPhy(int fd) : m_fd(fd) {}

    Clock::time_point Now() override { return Clock::now(); }
    void SleepUntil(Clock::time_point when) override;
    bool Transmit(std::span<const std::uint8_t> telegram) override;
    ReceiveResult Receive(std::span<std::uint8_t> into, Clock::time_point deadline) override;
    void DiscardInput() override;

  private:
    int m_fd;
};

}  // namespace t6420::profibus
