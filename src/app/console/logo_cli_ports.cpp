// `ports`: every COM number that discovery finds, with the device behind it and whether it is
// free, held (by which process, where the OS tells) or cannot be had for another reason. The
// window lists only the free ones; a user who misses a port there finds out why here. A COM
// number given a network address shows the address and "network": it is not tried, since a
// connect could wait long on an unreachable host.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "app/console/logo_cli_internal.h"
#include "ports/ports.h"

namespace t6420::cli {

namespace {

const char* StateWord(ports::PortProbe::State state) {
    switch (state) {
        case ports::PortProbe::State::Free:
            return "free";
        case ports::PortProbe::State::Held:
            return "held";
        case ports::PortProbe::State::Unavailable:
            return "unavailable";
        case ports::PortProbe::State::Network:
            return "network";
    }
    return "unavailable";
}

// "held by process 1234 (minicom)" already names the holder; any other reason goes in brackets.
std::string StateText(const ports::PortProbe& probe) {
    const std::string word = StateWord(probe.state);
    if (probe.state == ports::PortProbe::State::Free || probe.reason.empty()) {
        return word;
    }
    if (probe.reason.starts_with(word + " ")) {
        return probe.reason;
    }
    return word + " (" + probe.reason + ")";
}

std::string PortJson(const ports::PortSurvey& port) {
    std::string json = "{\"command\":\"ports\",\"port\":" + JsonString(port.name) +
                       ",\"device\":" + JsonString(port.device) + ",\"state\":\"" +
                       StateWord(port.probe.state) + "\"";
    if (!port.probe.reason.empty()) {
        json += ",\"reason\":" + JsonString(port.probe.reason);
    }
    if (port.probe.holderPid) {
        json += ",\"holder_pid\":" + std::to_string(*port.probe.holderPid);
    }
    if (!port.probe.holderName.empty()) {
        json += ",\"holder_name\":" + JsonString(port.probe.holderName);
    }
    return json + "}";
}

void PrintTable(const std::vector<ports::PortSurvey>& found, std::ostream& out) {
    const std::string portTitle = "PORT";
    const std::string deviceTitle = "DEVICE";
    std::size_t portWidth = portTitle.size();
    std::size_t deviceWidth = deviceTitle.size();
    for (const ports::PortSurvey& port : found) {
        portWidth = std::max(portWidth, port.name.size());
        deviceWidth = std::max(deviceWidth, port.device.size());
    }
    auto row = [&](const std::string& name, const std::string& device, const std::string& state) {
        out << name << std::string(portWidth - name.size() + 2, ' ') << device
            << std::string(deviceWidth - device.size() + 2, ' ') << state << "\n";
    };
    row(portTitle, deviceTitle, "STATE");
    for (const ports::PortSurvey& port : found) {
        row(port.name, port.device, StateText(port.probe));
    }
    out << std::flush;
}

}  // namespace

bool CheckPortsOptions(const Options& options, bool lineGiven, std::string* error) {
    if (lineGiven) {
        return Fail(error, "ports lists every port; it takes no bus, port, address or baud");
    }
    if (options.quiet) {
        return Fail(error, "--quiet does not go with ports");
    }
    if (options.names && options.json) {
        return Fail(error, "--names and --json exclude each other");
    }
    return true;
}

int RunPorts(const Options& options, Printer& printer) {
    const auto map = ports::ReadSerialDeviceMap();
    if (options.names) {
        // Nothing is opened: the names serve shell completion, and a trial open raises the modem
        // lines of an adapter (some boards reset on that).
        std::vector<int> numbers = ports::PortNumbers(map);
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        for (int number : numbers) {
            printer.out() << "COM" << number << "\n";
        }
        printer.out() << std::flush;
        return kExitOk;
    }
    return PrintPorts(options, printer,
                      ports::SurveyPorts(map, ports::ProbePort, ports::DescribePort));
}

int PrintPorts(const Options& options, Printer& printer,
               const std::vector<ports::PortSurvey>& found) {
    if (found.empty()) {
        if (options.json) {
            printer.out() << "{\"command\":\"ports\",\"found\":0}" << std::endl;
            return kExitOk;
        }
        printer.err() << "t6420-logo: no serial port found";
        if (const std::optional<std::string> problem = ports::PortDirectoryProblem()) {
            printer.err() << " (" << *problem << ")";
        }
        printer.err() << std::endl;
        return kExitOk;
    }
    if (options.json) {
        for (const ports::PortSurvey& port : found) {
            printer.out() << PortJson(port) << "\n";
        }
        printer.out() << std::flush;
        return kExitOk;
    }
    PrintTable(found, printer.out());
    return kExitOk;
}

}  // namespace t6420::cli
