#pragma once
// Inside the port layer: what a device server's line over TCP does alike on every system. The
// server owns the real line: a format is taken as it is, the modem lines cannot be switched, and
// once the system has the bytes they are on their way.

#include <optional>
#include <string>
#include <utility>

#include "ports/network_address.h"
#include "ports/serial_line.h"

namespace t6420::ports {

class TcpLineBase : public SerialLine {
  public:
    std::optional<LineFormat> Apply(const LineFormat& format, std::string* /*error*/) override {
        return format;  // the device server's own settings hold
    }
    void AskLowLatency() override {}
    bool SetModemLine(ModemLine /*line*/, bool /*raised*/) override { return false; }
    // When the bytes reach the server's line is not known here.
    bool Drain() override { return true; }
};

inline ReadResult LineFailure(std::string why, bool hungUp = false) {
    ReadResult result;
    result.failed = true;
    result.hungUp = hungUp;
    result.why = std::move(why);
    return result;
}

// "line3.plant.example:4001", "[::1]:4001": the server as messages name it.
inline std::string ServerName(const NetworkAddress& address) {
    return (address.ipv6 ? "[" + address.host + "]" : address.host) + ":" +
           std::to_string(address.port);
}

}  // namespace t6420::ports
