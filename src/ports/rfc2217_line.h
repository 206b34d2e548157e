#pragma once
// A device server's serial line set up by RFC 2217 (rfc2217://HOST:PORT): a TCP line to the
// server's telnet accepter, on which the rate, data size, parity and stop size are set at open,
// each answer checked against what was asked, and then both directions purged. Afterwards the
// line carries the serial data: writes double every 0xFF, reads take telnet commands out of the
// stream (answers that come late are consumed, requests to enable other options are refused).
//
// The settings hold for the life of the line: Apply takes the format the line was opened with and
// refuses any other. The modem lines are never switched (SetModemLine is false): ser2net does not
// answer SET-CONTROL, and RTS timing cannot survive a network anyway. Purge drops what came and
// was not read; it sends nothing to the server.

#include <chrono>
#include <memory>
#include <string>

#include "core/waiter.h"
#include "ports/network_address.h"
#include "ports/serial_line.h"

namespace t6420::ports {

// Connects as OpenTcpLine does within `connectTimeout`, then sets the line up. The server's
// answers are awaited for the address's ?timeout=MS, else for `connectTimeout` as well. nullptr
// with a reason when the connect fails, the server refuses COM port control or binary
// transmission, an answer differs from what was asked ("cannot set up the line at
// 127.0.0.1:4002: the server set 19200 baud where 9600 baud was asked") or does not come in time.
std::unique_ptr<SerialLine> OpenRfc2217Line(const NetworkAddress& address, long baud, int dataBits,
                                            Parity parity, int stopBits,
                                            std::chrono::milliseconds connectTimeout,
                                            IWaiter& waiter, std::string* error);

// The set-up on a connected transport (the TCP line of OpenRfc2217Line, or any other stream):
// the RFC 2217 line over it, or nullptr with the reason (without the server's name) when the
// server does not set the line up as asked within `answerTimeout`.
std::unique_ptr<SerialLine> SetUpRfc2217(std::unique_ptr<SerialLine> transport,
                                         const LineFormat& format,
                                         std::chrono::milliseconds answerTimeout, IWaiter& waiter,
                                         std::string* error);

}  // namespace t6420::ports
