#pragma once
// Inside the MODBUS master: one open link to the instruments, whatever carries it. An RTU link
// sends RTU frames on a line (a serial port, or a device server's raw line over TCP); a gateway
// link speaks MODBUS TCP to a gateway. Both take the request as an RTU frame and give the reply
// as one, so that the master judges every reply the same way.

#include <chrono>
#include <cstdint>
#include <string>

#include "drivers/modbus_rtu.h"

namespace t6420::modbus {

class Link {
  public:
    virtual ~Link() = default;
    // Sends `request` and, unless it is a broadcast, waits for the reply. Returns the caller's
    // code (MbCode, or the device's exception code): 0 when the reply answers the request.
    virtual std::uint8_t Exchange(const Adu& request) = 0;
    // The last reply as an RTU frame, address to CRC.
    virtual const std::uint8_t* Reply() const = 0;
    virtual void SetResponseTimeout(std::chrono::milliseconds timeout) = 0;
    // Why the last exchange failed with kMbIoError, in words ("the server closed the
    // connection"); empty when it did not.
    virtual std::string LastFailure() const = 0;
};

}  // namespace t6420::modbus
