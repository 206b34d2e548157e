#pragma once
// The line on a serial port of this OS: 8 data bits, even parity, one stop bit at any rate the
// driver takes (45450 and 93750 too), whole telegrams out, bytes in until a deadline. The port
// is held for this program alone while the line exists. One file per OS implements it.

#include <memory>
#include <string>

#include "core/waiter.h"
#include "drivers/profibus/phy.h"

namespace t6420::profibus {

// What opening COM<n> for PROFIBUS gave: the line, or why there is none.
struct SerialLine {
    std::unique_ptr<IPhy> phy;  // null when the port did not open
    std::string device;         // what COM<n> stands for here; empty when it stands for nothing
    std::string error;          // why it did not open
};

// Opens COM<port> exclusively and sets the line up. Refused (no phy, a reason) when the port
// does not exist, is held, refuses the format, or cannot run within 3 % of `baud`: the UARTs
// would not understand each other. A pseudo-terminal drops the parity bit, which is accepted.
// The line's clock, sleeps and waits for input are those of `waiter`, or of DefaultWaiter() as
// it is at each call when none is given: the window paints through a long wait.
SerialLine OpenSerialLine(int port, int baud, IWaiter* waiter = nullptr);

}  // namespace t6420::profibus
