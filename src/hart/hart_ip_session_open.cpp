// The HART-IP links: the port layer's TCP line, or its UDP socket.

#include "hart/hart_ip_session.h"
#include "ports/tcp_line.h"

namespace t6420::hartip {

std::unique_ptr<Link> OpenLink(const ports::NetworkAddress& address,
                               std::chrono::milliseconds timeout, IWaiter& waiter,
                               std::string* why) {
    if (address.udp) {
        auto line = ports::OpenUdpLine(address, why);
        return line ? MakeDatagramLink(std::move(line)) : nullptr;
    }
    auto line = ports::OpenTcpLine(address, timeout, waiter, why);
    return line ? MakeStreamLink(std::move(line)) : nullptr;
}

}  // namespace t6420::hartip
