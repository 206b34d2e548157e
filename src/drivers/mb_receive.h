#pragma once
// Collecting a reply from a port-layer line, a local serial port or a device server's socket
// alike: bytes as they come, in as many pieces as they come, up to the end of the frame that the
// first bytes announce.

#include <chrono>
#include <cstdint>

#include "core/waiter.h"
#include "drivers/mb_line.h"
#include "ports/serial_line.h"

namespace t6420::modbus {

// The reply to `request` into `buffer` (kMaxAdu bytes), as Line::Receive describes it.
LineReply ReceiveReply(ports::SerialLine& line, IWaiter& waiter, const Adu& request,
                       std::uint8_t* buffer, Clock::time_point firstByteBy,
                       std::chrono::milliseconds byteTimeout);

}  // namespace t6420::modbus
