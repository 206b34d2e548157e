#pragma once
// The raw serial line of a device server, reached over TCP (socket://HOST:PORT), behind the same
// SerialLine interface as a local port. The server owns the real line: Apply sets nothing here
// and returns the format unchanged, and the modem lines cannot be switched (SetModemLine is
// false). Writes go out at once (TCP_NODELAY: Nagle and delayed acknowledgment would add tens of
// milliseconds to every reply); reads wait through the waiter as on a serial port. A peer that
// closes shows as a hang-up.

#include <chrono>
#include <memory>
#include <string>

#include "core/waiter.h"
#include "ports/network_address.h"
#include "ports/serial_line.h"

namespace t6420::ports {

// Connects to `address` (its host and port; the scheme is the caller's business) and waits
// through `waiter` for at most `connectTimeout`, trying each address the name resolves to in turn.
// nullptr with a reason ("cannot connect to line3.plant.example:4001: Connection refused", "...:
// no answer within 3000 ms") when no connection is made. Resolving the name itself is the
// system's and may take its own time.
std::unique_ptr<SerialLine> OpenTcpLine(const NetworkAddress& address,
                                        std::chrono::milliseconds connectTimeout, IWaiter& waiter,
                                        std::string* error);

}  // namespace t6420::ports
