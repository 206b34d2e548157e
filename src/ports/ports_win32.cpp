// Serial ports on Windows: the system's serial device map in the registry, ports opened in the
// device namespace ("\\.\COM12"), and the system's own refusal of a port that is held.

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "core/text_win32.h"
#include "core/trace.h"
#include "ports/holders.h"
#include "ports/network_address.h"
#include "ports/ports.h"
#include "ports/release_on_signal.h"

namespace t6420::ports {

namespace {

constexpr wchar_t kSerialMapKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The user's own COM numbers with network addresses: string values COM<n> = address.
constexpr wchar_t kNetworkPortsKey[] = L"Software\\T6420\\Ports";

// Registry text as stored: UTF-16 up to the first terminating zero, if there is one.
std::string RegistryText(const std::vector<wchar_t>& data, DWORD bytes) {
    const std::size_t chars = bytes / sizeof(wchar_t);
    std::wstring text(data.data(), chars);
    const std::size_t end = text.find(L'\0');
    if (end != std::wstring::npos) {
        text.resize(end);
    }
    return win32::Narrow(text);
}

std::string DevicePath(int number) {
    return "\\\\.\\COM" + std::to_string(number);
}

// "COM5" for a probe path that names a port, else the path itself: how the trace names it.
std::string TraceName(const std::string& path) {
    const std::optional<int> number = ParseComName(path);
    return number ? "COM" + std::to_string(*number) : path;
}

// The text values of a key as name and data; nullopt when the key cannot be opened.
std::optional<std::vector<SerialMapValue>> ReadTextValues(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return std::nullopt;
    }
    // Room for the longest value as the key reported it; a value that grows meanwhile reports
    // ERROR_MORE_DATA and is left out.
    std::vector<wchar_t> name(longestName + 1);
    std::vector<wchar_t> data(longestData / sizeof(wchar_t) + 1);
    std::vector<SerialMapValue> map;
    for (DWORD index = 0;; ++index) {
        auto nameSize = static_cast<DWORD>(name.size());
        auto dataSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = REG_NONE;
        const LONG rc = RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data.data()), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS) {
            continue;
        }
        // The port name is text; a value of another type names no port.
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            continue;
        }
        map.push_back(
            {win32::Narrow(std::wstring(name.data(), nameSize)), RegistryText(data, dataSize)});
    }
    RegCloseKey(key);
    return map;
}

// The values of the user's network port key that give a COM number a network address, as map
// values; anything else there is no port.
std::vector<SerialMapValue> NetworkPorts() {
    std::vector<SerialMapValue> ports;
    const auto values = ReadTextValues(HKEY_CURRENT_USER, kNetworkPortsKey);
    if (!values) {
        return ports;
    }
    for (const SerialMapValue& value : *values) {
        const std::optional<int> number = ParseComName(value.name);
        if (!number || *number < 1 || !LooksLikeNetworkAddress(value.data)) {
            continue;
        }
        ports.push_back({"\\Device\\Network" + std::to_string(*number),
                         "COM" + std::to_string(*number), value.data});
    }
    return ports;
}

}  // namespace

std::optional<std::vector<SerialMapValue>> ReadSerialDeviceMap() {
    std::optional<std::vector<SerialMapValue>> map =
        ReadTextValues(HKEY_LOCAL_MACHINE, kSerialMapKey);
    std::vector<SerialMapValue> network = NetworkPorts();
    if (network.empty()) {
        return map;
    }
    // A number of the system's map is that serial port's: a network address does not hide it.
    const std::vector<int> serial = PortNumbers(map);
    const std::set<int> taken(serial.begin(), serial.end());
    std::vector<SerialMapValue> all = map.value_or(std::vector<SerialMapValue>{});
    for (SerialMapValue& port : network) {
        if (taken.count(PortNumberFromName(port.data)) == 0) {
            all.push_back(std::move(port));
        }
    }
    return all;
}

std::optional<std::string> NetworkAddressOfPort(int number) {
    const auto map = ReadSerialDeviceMap();
    if (!map) {
        return std::nullopt;
    }
    for (const SerialMapValue& value : *map) {
        if (!value.address.empty() && value.data == "COM" + std::to_string(number)) {
            return value.address;
        }
    }
    return std::nullopt;
}

PortProbe ProbePort(const std::string& probePath) {
    PortProbe probe;
    // No access rights and no sharing: the open succeeds only while nobody holds the port, and
    // touches none of its settings.
    HANDLE handle = CreateFileW(win32::Widen(probePath).c_str(), 0, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return probe;
    }
    const DWORD error = GetLastError();
    probe.reason = "open: " + win32::ErrorText(error);
    // A port open in another program is refused for access (serial drivers) or for sharing; the
    // system does not say which program has it.
    probe.state = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                      ? PortProbe::State::Held
                      : PortProbe::State::Unavailable;
    if (trace::Enabled()) {
        trace::Note("PORT", TraceName(probePath) + ": " + probe.reason);
    }
    return probe;
}

std::optional<std::filesystem::path> DeviceForPort(int number) {
    // Whether the port exists is the open's answer; every port number has its path.
    if (number <= 0) {
        return std::nullopt;
    }
    return std::filesystem::path(DevicePath(number));
}

std::optional<std::string> PortDirectoryProblem() {
    return std::nullopt;
}

std::optional<int> PortOfDevice(const std::filesystem::path& /*device*/) {
    return std::nullopt;
}

std::string DescribePort(const std::string& comName) {
    const std::optional<int> number = ParseComName(comName);
    if (!number) {
        return {};
    }
    const auto map = ReadSerialDeviceMap();
    if (!map) {
        return {};
    }
    for (const SerialMapValue& value : *map) {
        if (ParseComName(value.data) == number) {
            return value.address.empty() ? value.name : value.address;
        }
    }
    return {};
}

// The system refuses a held port at the open itself; there is nothing to look up beforehand.
struct ProbeBatch::State {};

ProbeBatch::ProbeBatch() = default;
ProbeBatch::~ProbeBatch() = default;

int ProbeBatch::Passes() {
    return 0;
}

// Windows closes every handle of a process when it ends, however it ends, and a port keeps no
// mark of its last holder: nothing is left to release.
bool ReleasePortsOnExit(std::string* /*error*/) {
    return true;
}

void ReleaseHeldPorts() noexcept {}

}  // namespace t6420::ports
