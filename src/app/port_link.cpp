/*
 * Forwards each IPortLink call to the global function of the same name, which the driver and HART
 * headers declare, and returns that function's result unchanged. The leading :: reaches those
 * global functions rather than calling these members again, so each method is a single
 * pass-through.
 */
#include "app/port_link.h"

#include <utility>

#include "drivers/mb_api.h"
#include "drivers/profibus_driver.h"
#include "hart/hart_logo.h"

namespace t6420 {

int PortLink::OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                          int timeoutMs) {
    return ::OpenComPort(port, baud, parity, dataBits, stopBits, reserved, timeoutMs);
}

void PortLink::CloseComPort() {
    ::CloseComPort();
}

int PortLink::PB_OpenComPort(int port, int baud, int parity, int dataBits, int stopBits,
                             int reserved, int timeoutMs) {
    return ::PB_OpenComPort(port, baud, parity, dataBits, stopBits, reserved, timeoutMs);
}

void PortLink::PB_CloseComPort() {
    ::PB_CloseComPort();
}

int PortLink::HartOpenPort(std::string portName) {
    return ::HartOpenPort(std::move(portName));
}

void PortLink::HartClosePort() {
    ::HartClosePort();
}

}  // namespace t6420
