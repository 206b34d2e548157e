#include "sim/runner.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace t6420::sim {

std::optional<Bus> ParseBus(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "modbus") {
        return Bus::Modbus;
    }
    if (lower == "hart") {
        return Bus::Hart;
    }
    if (lower == "profibus") {
        return Bus::Profibus;
    }
    return std::nullopt;
}

const char* BusName(Bus bus) {
    switch (bus) {
        case Bus::Modbus:
            return "MODBUS";
        case Bus::Hart:
            return "HART";
        case Bus::Profibus:
            return "PROFIBUS PA";
    }
    return "?";
}

int DefaultBaud(Bus bus) {
    switch (bus) {
        case Bus::Modbus:
            return 9600;
        case Bus::Hart:
            return 1200;
        case Bus::Profibus:
            return 45450;
    }
    return 9600;
}

std::unique_ptr<ISlave> MakeSlave(Bus bus, Instrument& instrument, const Knobs& knobs,
                                  std::string* error) {
    std::unique_ptr<ISlave> slave;
    switch (bus) {
        case Bus::Modbus:
            slave = MakeModbusSlave(instrument, knobs, error);
            break;
        case Bus::Hart:
            slave = MakeHartSlave(instrument, knobs, error);
            break;
        case Bus::Profibus:
            slave = MakeProfibusSlave(instrument, knobs, error);
            break;
    }
    if (!slave && error != nullptr && error->empty()) {
        *error = std::string("the ") + BusName(bus) + " instrument could not be made";
    }
    return slave;
}

bool SimRunner::Start(Bus bus, int comNumber, const Knobs& knobs, const RunnerOptions& options,
                      std::string* error) {
    std::string reason;
    if (running()) {
        reason = "this simulator is already running";
    } else if (auto slave = MakeSlave(bus, m_instrument, knobs, &reason)) {
        return Start(std::move(slave), comNumber, options, error);
    }
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

}  // namespace t6420::sim
