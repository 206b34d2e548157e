/*
 * Holds one bus each for Modbus, HART and Profibus, looked up through ToBusProtocol by a protocol
 * index, and closes all three when asked and again when the set is destroyed.
 */
#include "bus/bus_set.h"

#include "bus/hart_bus.h"
#include "bus/modbus_bus.h"
#include "bus/profibus_bus.h"
#include "drivers/mb_api.h"
#include "drivers/profibus_driver.h"
#include "hart/hart_core.h"

namespace t6420::bus {

BusSet::BusSet(std::unique_ptr<LogoBus> modbus, std::unique_ptr<LogoBus> hart,
               std::unique_ptr<LogoBus> profibus)
    : m_buses{std::move(modbus), std::move(hart), std::move(profibus)} {}

BusSet::~BusSet() {
    CloseAll();
}

std::unique_ptr<BusSet> BusSet::OfDriverLibraries() {
    auto access = std::make_shared<HartLogoAccess>(g_hartCore);
    auto set =
        std::make_unique<BusSet>(std::make_unique<ModbusBus>(modbus::DriverLibraryMaster()),
                                 std::make_unique<HartBus>(*access),
                                 std::make_unique<ProfibusBus>(profibus::DriverLibraryMaster()));
    // HartBus is built from *access, and m_keep holds the shared pointer so that object lives as
    // long as the set.
    set->m_keep = std::move(access);
    return set;
}

LogoBus& BusSet::For(int protocolIndex) {
    return *m_buses[static_cast<std::size_t>(ToBusProtocol(protocolIndex))];
}

void BusSet::CloseAll() {
    for (auto& bus : m_buses) {
        bus->Close();
    }
}

}  // namespace t6420::bus
