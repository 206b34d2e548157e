#include "bus/port_names.h"

#include <filesystem>

#include "ports/ports.h"

namespace t6420::bus {

std::optional<int> ResolvePort(const std::string& name) {
    if (auto number = ports::ParseComName(name)) {
        return number;
    }
    if (name.empty() || name[0] != '/') {
        return std::nullopt;
    }
    std::error_code ec;
    const auto wanted = std::filesystem::weakly_canonical(name, ec);
    for (int n = 1; n <= 255; ++n) {
        const auto device = ports::DeviceForPort(n);
        if (device && (*device == name ||
                       (!ec && std::filesystem::weakly_canonical(*device, ec) == wanted))) {
            return n;
        }
    }
    return std::nullopt;
}

std::string WhyPortFailed(int port) {
    const std::string name = "COM" + std::to_string(port);
    const std::string device = ports::DescribePort(name);
    if (device.empty()) {
        return name + " does not exist";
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
        return name + " is no serial port of this machine";
    }
    return WhyPortFailed(*number);
}

}  // namespace t6420::bus
