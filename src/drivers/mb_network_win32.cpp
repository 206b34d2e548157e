// RTU frames over a device server's line are not offered on Windows yet: the port layer has no
// TCP line there.

#include "drivers/mb_network.h"

namespace t6420::modbus {

std::unique_ptr<Line> OpenNetworkLine(const ports::NetworkAddress& address,
                                      std::chrono::milliseconds /*connectTimeout*/,
                                      std::string* why, IWaiter* /*waiter*/) {
    *why = std::string(ports::SchemeName(address.scheme)) + ":// is not offered on Windows yet";
    return nullptr;
}

}  // namespace t6420::modbus
