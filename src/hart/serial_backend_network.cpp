// The device server's line for HART, through the port layer's TCP and RFC 2217 lines.

#include <chrono>
#include <optional>

#include "hart/serial_backend_network.h"
#include "ports/network_address.h"
#include "ports/rfc2217_line.h"
#include "ports/tcp_line.h"

namespace t6420 {

namespace {

// How long a connect to a device server may take: a LAN answers in milliseconds, a VPN in
// hundreds; beyond this the server is taken for unreachable.
constexpr std::chrono::milliseconds kNetworkConnectTimeout{3000};

}  // namespace

std::unique_ptr<ports::SerialLine> OpenNetworkLine(const std::string& text, std::string* error) {
    const std::optional<ports::NetworkAddress> address = ports::ParseNetworkAddress(text, error);
    if (!address) {
        return nullptr;
    }
    switch (address->scheme) {
        case ports::NetworkScheme::Socket:
            return ports::OpenTcpLine(*address, kNetworkConnectTimeout, DefaultWaiter(), error);
        case ports::NetworkScheme::Rfc2217:
            return ports::OpenRfc2217Line(*address, 1200, 8, ports::Parity::Odd, 1,
                                          kNetworkConnectTimeout, DefaultWaiter(), error);
        case ports::NetworkScheme::ModbusTcp:
        case ports::NetworkScheme::HartIp:
            break;
    }
    *error = std::string(ports::SchemeName(address->scheme)) + ":// is no serial line for HART";
    return nullptr;
}

}  // namespace t6420
