#include "bus/port_names.h"

#include <cctype>
#include <filesystem>

#include "ports/ports.h"

namespace t6420::bus {

namespace {

constexpr int kMaxPortNumber = 255;

// A port directory refused for its owner or rights hides every entry in it; say so, as the
// simulator does, rather than `otherwise`.
std::string NotFound(const std::string& name, const char* otherwise) {
    std::optional<std::string> problem = ports::PortDirectoryProblem();
    if (!problem) {
        return name + otherwise;
    }
    problem->front() =
        static_cast<char>(std::tolower(static_cast<unsigned char>(problem->front())));
    return name + " cannot be found: " + *problem;
}

}  // namespace

std::optional<int> ResolvePort(const std::string& name) {
    if (auto number = ports::ParseComName(name)) {
        return number;
    }
    if (name.empty() || name[0] != '/') {
        return std::nullopt;
    }
    // The names a person may give stop at COM255, as on Windows.
    const std::optional<int> number = ports::PortOfDevice(name);
    if (number && *number >= 1 && *number <= kMaxPortNumber) {
        return number;
    }
    return std::nullopt;
}

std::optional<LineSpec> ResolveLine(const std::string& name, std::string* why) {
    if (ports::LooksLikeNetworkAddress(name)) {
        std::optional<ports::NetworkAddress> address = ports::ParseNetworkAddress(name, why);
        if (!address) {
            return std::nullopt;
        }
        LineSpec line;
        line.network = std::move(address);
        return line;
    }
    const std::optional<int> number = ResolvePort(name);
    if (!number) {
        if (why != nullptr) {
            *why = WhyPortFailed(name);
        }
        return std::nullopt;
    }
    LineSpec line;
    line.port = *number;
    return line;
}

std::optional<ports::NetworkAddress> NetworkOfLine(const LineSpec& line, std::string* why) {
    if (line.network) {
        return line.network;
    }
    const std::optional<std::string> text = ports::NetworkAddressOfPort(line.port);
    if (!text) {
        return std::nullopt;
    }
    std::string reason;
    std::optional<ports::NetworkAddress> address = ports::ParseNetworkAddress(*text, &reason);
    if (!address && why != nullptr) {
        *why = "COM" + std::to_string(line.port) +
               " was given a network address that does not "
               "read: " +
               reason;
    }
    return address;
}

std::string WhyPortFailed(int port) {
    const std::string name = "COM" + std::to_string(port);
    const std::string device = ports::DescribePort(name);
    if (device.empty()) {
        return NotFound(name, " does not exist");
    }
    // The port layer's own reason, asked again now: which process holds it, or what the system
    // refused.
    if (const std::optional<std::string> refusal = ports::TrialOpenRefusal("\\\\.\\" + name)) {
        return name + " (" + device + "): " + *refusal;
    }
    // Free again: held for a moment, or its settings were refused; the trace has said which.
    return name + " (" + device + ") could not be opened and set up (--verbose tells why)";
}

std::string WhyPortFailed(const std::string& name) {
    const std::optional<int> number = ResolvePort(name);
    if (!number) {
        return NotFound(name, " is no serial port of this machine");
    }
    return WhyPortFailed(*number);
}

}  // namespace t6420::bus
