#pragma once
// A UDP socket to one server, for a protocol whose messages are datagrams (HART-IP over UDP).
// Datagrams from any other host are dropped unread. A server may answer from another port than
// the one it was asked on (HART-IP servers move each session to a port of its own): until the
// caller keeps the sender of an answer, answers from any port of the server's host are taken.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/waiter.h"
#include "ports/network_address.h"
#include "ports/serial_line.h"

namespace t6420::ports {

class UdpLine {
  public:
    virtual ~UdpLine() = default;
    // Sends `datagram` to the server (to the port kept by KeepLastSender, once it was called).
    // False with the reason when the system refuses it.
    virtual bool Send(std::span<const std::uint8_t> datagram, std::string* why) = 0;
    // Waits through `waiter` until a datagram from the server comes or `deadline` passes, and
    // takes it into `into`: count 0 when none came. A count above the size of `into` is the
    // length of a datagram that was longer, and was cut.
    virtual ReadResult ReceiveUntil(std::span<std::uint8_t> into,
                                    std::chrono::steady_clock::time_point deadline,
                                    IWaiter& waiter) = 0;
    // From now on, send to the port the last datagram came from, and take datagrams only from it.
    virtual void KeepLastSender() = 0;
};

// A socket for `address` (its host and port). nullptr with a reason ("cannot reach
// gw1.plant.example:5094: Name or service not known") when the name has no address or no
// socket can be made. Nothing is sent yet: UDP has no connect to fail.
std::unique_ptr<UdpLine> OpenUdpLine(const NetworkAddress& address, std::string* error);

}  // namespace t6420::ports
