// The port list: the serial device map's port numbers, sorted, each tried with an open.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ports/holders.h"
#include "ports/network_address.h"
#include "ports/ports.h"

namespace t6420::ports {

namespace {

// The map is read into 128-byte buffers, the terminating zero included; a value that does not
// fit is left out rather than cut.
constexpr std::size_t kMaxValueText = 127;
// The number list holds this many; matching values beyond it are ignored.
constexpr std::size_t kMaxNumbers = 1000;
constexpr std::string_view kDevicePrefix = "\\Device\\";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space, an optional sign, decimal digits up to the first other character; 0
// without digits. A value beyond the 32-bit range is held at its end rather than wrapped.
std::int32_t ToNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kLimit) {
            value = kLimit;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

// The number in a map value's data: text up to its first zero byte, leading C, O and M
// characters (upper case, any order) dropped, then converted.
std::int32_t NumberOfData(const std::string& data) {
    std::string_view text(data.c_str());
    std::size_t i = 0;
    while (i < text.size() && (text[i] == 'C' || text[i] == 'O' || text[i] == 'M')) {
        ++i;
    }
    return ToNumber(text.substr(i));
}

// "\\.\COM3": the probe always uses the device namespace, whatever the number.
std::string ProbePath(const std::string& portName) {
    return "\\\\.\\" + portName;
}

void BubbleSort(std::vector<std::int32_t>& numbers) {
    const std::size_t n = numbers.size();
    for (std::size_t pass = 1; pass < n; ++pass) {
        for (std::size_t j = 0; j + pass < n; ++j) {
            if (numbers[j] > numbers[j + 1]) {
                std::swap(numbers[j], numbers[j + 1]);
            }
        }
    }
}

// The addresses of the map's network ports by number, of the values PortNumbers takes.
std::map<int, std::string> NetworkAddresses(const std::optional<std::vector<SerialMapValue>>& map) {
    std::map<int, std::string> addresses;
    if (map) {
        for (const SerialMapValue& value : *map) {
            if (!value.address.empty() && value.name.size() <= kMaxValueText &&
                value.data.size() <= kMaxValueText && value.name.starts_with(kDevicePrefix)) {
                addresses.emplace(NumberOfData(value.data), value.address);
            }
        }
    }
    return addresses;
}

}  // namespace

std::vector<int> PortNumbers(const std::optional<std::vector<SerialMapValue>>& map) {
    std::vector<std::int32_t> numbers;
    if (map) {
        for (const SerialMapValue& value : *map) {
            if (numbers.size() == kMaxNumbers) {
                break;
            }
            if (value.name.size() > kMaxValueText || value.data.size() > kMaxValueText) {
                continue;
            }
            if (value.name.compare(0, kDevicePrefix.size(), kDevicePrefix) != 0) {
                continue;
            }
            numbers.push_back(NumberOfData(value.data));
        }
    }
    BubbleSort(numbers);
    return {numbers.begin(), numbers.end()};
}

std::vector<std::string> DiscoverPortNames(
    const std::optional<std::vector<SerialMapValue>>& map,
    const std::function<bool(const std::string& probePath)>& tryOpen) {
    const std::vector<int> numbers = PortNumbers(map);
    const std::map<int, std::string> network = NetworkAddresses(map);
    // One look at the other processes' open terminals for the whole list, not one per port.
    const ProbeBatch batch;
    std::vector<std::string> names;
    for (int number : numbers) {
        std::string portName = "COM" + std::to_string(number);
        if (const auto it = network.find(number); it != network.end()) {
            if (ParseNetworkAddress(it->second, nullptr)) {
                names.push_back(std::move(portName));
            }
            continue;
        }
        if (tryOpen && tryOpen(ProbePath(portName))) {
            names.push_back(std::move(portName));
        }
    }
    return names;
}

std::vector<PortSurvey> SurveyPorts(
    const std::optional<std::vector<SerialMapValue>>& map,
    const std::function<PortProbe(const std::string& probePath)>& probe,
    const std::function<std::string(const std::string& comName)>& describe) {
    std::vector<int> numbers = PortNumbers(map);
    // A port the map names twice is one port.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    const std::map<int, std::string> network = NetworkAddresses(map);
    const ProbeBatch batch;
    std::vector<PortSurvey> ports;
    for (int number : numbers) {
        PortSurvey port;
        port.number = number;
        port.name = "COM" + std::to_string(number);
        if (const auto it = network.find(number); it != network.end()) {
            port.device = it->second;
            std::string why;
            port.probe.state = ParseNetworkAddress(it->second, &why)
                                   ? PortProbe::State::Network
                                   : PortProbe::State::Unavailable;
            port.probe.reason = why.empty() ? why : "bad network address: " + why;
            ports.push_back(std::move(port));
            continue;
        }
        port.device = describe ? describe(port.name) : std::string();
        if (probe) {
            port.probe = probe(ProbePath(port.name));
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

std::optional<std::string> TrialOpenRefusal(const std::string& probePath) {
    PortProbe probe = ProbePort(probePath);
    if (probe.state == PortProbe::State::Free) {
        return std::nullopt;
    }
    return std::move(probe.reason);
}

bool TrialOpen(const std::string& probePath) {
    return ProbePort(probePath).state == PortProbe::State::Free;
}

std::optional<int> ParseComName(const std::string& name) {
    std::string_view text = name;
    constexpr std::string_view kDeviceNamespace = "\\\\.\\";
    const bool deviceForm = text.substr(0, kDeviceNamespace.size()) == kDeviceNamespace;
    if (deviceForm) {
        text.remove_prefix(kDeviceNamespace.size());
    }
    if (text.size() < 4) {
        return std::nullopt;
    }
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (upper(text[0]) != 'C' || upper(text[1]) != 'O' || upper(text[2]) != 'M') {
        return std::nullopt;
    }
    text.remove_prefix(3);
    if (!deviceForm && text.back() == ':') {
        text.remove_suffix(1);
    }
    // "COM03" names no device on Windows either; "COM0" is a name, though no port has it.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<int>(value);
}

std::optional<std::filesystem::path> DeviceForName(const std::string& name) {
    const std::optional<int> number = ParseComName(name);
    if (!number) {
        return std::nullopt;
    }
    return DeviceForPort(*number);
}

int PortNumberFromName(const std::string& name) {
    const std::size_t digits = name.find_first_not_of("\\.COM");
    long long number = 0;
    for (std::size_t i = digits; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        number = std::min<long long>(number * 10 + (name[i] - '0'), INT_MAX);
    }
    return static_cast<int>(number);
}

}  // namespace t6420::ports
