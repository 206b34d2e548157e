#include "bus/facts.h"

#include <array>
#include <utility>
#include <vector>

#include "bus/hart_bus.h"
#include "bus/modbus_bus.h"
#include "bus/profibus_bus.h"
#include "drivers/profibus_driver.h"

namespace t6420::bus {

namespace {

std::string NoNote(int /*listedBaud*/) {
    return {};
}

// The window's fixed PROFIBUS entry is no PROFIBUS rate: say which one the line runs at.
std::string ProfibusRateNote(int listedBaud) {
    return "PROFIBUS runs at " + std::to_string(PB_LineRate(listedBaud)) +
           " bit/s (T6420_PROFIBUS_BAUD chooses 9600, 19200, 45450 or 93750)";
}

template <class Bus>
std::unique_ptr<LogoBus> Make() {
    return std::make_unique<Bus>();
}

// In the order of the protocol list. MODBUS addresses above 247 are reserved; PROFIBUS station 0
// is this master's own.
const std::array<BusFacts, 3> kFacts = {{
    {BusProtocol::Modbus, "modbus", "MODBUS", "address", 1, 247, 1, 9600, true, true, true, 1, 247,
     100, NoNote, Make<ModbusBus>},
    {BusProtocol::Hart, "hart", "HART", "polling address", 0, 63, 0, 1200, false, false, false, 0,
     15, 300, NoNote, Make<HartBus>},
    {BusProtocol::ProfibusPa, "profibus", "PROFIBUS PA", "station", 1, 126, 126, 38400, true, false,
     true, 1, 126, std::nullopt, ProfibusRateNote, Make<ProfibusBus>},
}};

// Other names the command lines take for a bus.
const std::vector<std::pair<std::string, std::string>> kAliases = {{"profibus-pa", "profibus"},
                                                                   {"pa", "profibus"}};

std::vector<std::string> Keywords() {
    std::vector<std::string> words;
    for (const BusFacts& facts : kFacts) {
        words.emplace_back(facts.keyword);
    }
    return words;
}

}  // namespace

const BusFacts& FactsOfIndex(int protocolIndex) {
    const int index = static_cast<int>(ToBusProtocol(protocolIndex));
    return kFacts[static_cast<std::size_t>(index)];
}

const BusFacts& FactsOf(BusProtocol bus) {
    return FactsOfIndex(static_cast<int>(bus));
}

std::span<const BusFacts> AllBuses() {
    return kFacts;
}

const BusFacts* FactsByKeyword(const std::string& name) {
    options::Given given;
    options::Error error;
    if (!options::ReadValue(BusOption({}), name, &given, &error)) {
        return nullptr;
    }
    for (const BusFacts& facts : kFacts) {
        if (given.text == facts.keyword) {
            return &facts;
        }
    }
    return nullptr;
}

std::string KeywordList() {
    return options::JoinWords(Keywords());
}

options::Option BusOption(std::string help) {
    return options::Word("bus", "BUS", Keywords(), std::move(help)).Aliases(kAliases);
}

}  // namespace t6420::bus
