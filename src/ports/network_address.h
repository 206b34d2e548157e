#pragma once
// A port given as a network address instead of a serial device: a MODBUS TCP gateway, a serial
// device server (raw or RFC 2217) or a HART-IP server. Parsing only; nothing here connects.
//
//   modbus-tcp://HOST[:PORT]       port 502 when none is given
//   socket://HOST:PORT             the raw line tunnelled over TCP
//   rfc2217://HOST:PORT            the same, line settings by RFC 2217
//   hart-ip://HOST[:PORT]          port 5094; ?udp, ?card=N&channel=M, ?master=primary|secondary
//   every form: ?timeout=MS        the response time-out
//
// HOST is a name, a dotted IPv4 address or a bracketed IPv6 address ("[::1]").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace t6420::ports {

enum class NetworkScheme { ModbusTcp, Socket, Rfc2217, HartIp };

enum class HartIpMaster { Primary, Secondary };

struct NetworkAddress {
    NetworkScheme scheme = NetworkScheme::Socket;
    std::string host;  // a name in lower case, an IPv4 address, or an IPv6 address without brackets
    bool ipv6 = false;
    std::uint16_t port = 0;  // the default of the scheme when the text gave none
    std::optional<int> timeoutMs;
    // HART-IP only.
    bool udp = false;
    std::optional<int> card;  // with `channel`: an instrument behind a multiplexer (command 77)
    std::optional<int> channel;
    HartIpMaster master = HartIpMaster::Primary;

    bool operator==(const NetworkAddress&) const = default;
};

// The longest time-out a network form takes: ten minutes, far beyond any gateway's answer, and
// small enough that a deadline in milliseconds never overflows.
constexpr int kMaxNetworkTimeoutMs = 600000;

// Whether `text` is meant as a network address: a scheme of two or more characters followed by
// "://". A Windows drive ("C://x") and every COM name or device path are not. Such text is then
// either a good address or refused by ParseNetworkAddress with a reason, never taken for a device.
bool LooksLikeNetworkAddress(std::string_view text);

// The address in `text`, or nullopt with the reason in `why` ("socket:// needs a port: ..."). The
// scheme is taken in any case; everything else is strict: no user name, path, fragment, percent
// escape, white space, unknown or repeated query key, or port outside 1..65535.
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text, std::string* why);

// The address as text in the form ParseNetworkAddress reads back to the same value: the port is
// always written, the query keys in a fixed order.
std::string FormatNetworkAddress(const NetworkAddress& address);

// "modbus-tcp", "socket", "rfc2217", "hart-ip".
const char* SchemeName(NetworkScheme scheme);

}  // namespace t6420::ports
