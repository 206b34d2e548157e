#pragma once
// The MODBUS master's network links: RTU frames over a device server's raw line (socket://;
// rfc2217:// belongs here too once its line exists), and MODBUS TCP to a gateway (modbus-tcp://)
// on libmodbus' TCP backend.

#include <chrono>
#include <memory>
#include <string>

#include "core/waiter.h"
#include "drivers/mb_line.h"
#include "drivers/mb_link.h"
#include "ports/network_address.h"
#include "ports/serial_line.h"

namespace t6420::modbus {

// A line to the device server at `address`, connected within `connectTimeout`: raw (socket://),
// or set to `format` on the server by RFC 2217 (rfc2217://).
// The line connects again by itself before the next request once the connection has failed or
// the server has closed it. A server that answers with text instead of a frame (a busy device
// server says so and closes) fails the reply with that text as the reason. nullptr with the
// reason ("cannot connect to gw:4001: Connection refused", "cannot set up the line at ...") when
// no line is made.
std::unique_ptr<Line> OpenNetworkLine(const ports::NetworkAddress& address,
                                      const ports::LineFormat& format,
                                      std::chrono::milliseconds connectTimeout, std::string* why,
                                      IWaiter* waiter = nullptr);

// A MODBUS TCP link to the gateway at `address`; the request's slave address goes as the unit
// identifier. After a time-out, a reply out of step or a failed connection the link connects
// anew before the next request, so that a late reply is never taken for the next one's.
// nullptr with the reason when the first connect fails.
std::unique_ptr<Link> OpenGatewayLink(const ports::NetworkAddress& address,
                                      std::chrono::milliseconds responseTimeout, std::string* why);

}  // namespace t6420::modbus
