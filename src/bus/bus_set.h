#pragma once
// One bus of each kind, picked by the protocol list's index: what the window talks through.

#include <array>
#include <memory>

#include "bus/logo_bus.h"

namespace t6420::bus {

class BusSet {
  public:
    // In the order of the protocol list.
    BusSet(std::unique_ptr<LogoBus> modbus, std::unique_ptr<LogoBus> hart,
           std::unique_ptr<LogoBus> profibus);
    // Closes every bus, open or not: an exclusive flag left on a port would keep it from the
    // next start.
    ~BusSet();
    BusSet(const BusSet&) = delete;
    BusSet& operator=(const BusSet&) = delete;

    // The window's buses: over the driver libraries' masters and the program's one HART master,
    // so that the window drives one master a bus at a time, as the free functions do.
    static std::unique_ptr<BusSet> OfDriverLibraries();

    // Any index out of the list's range acts as MODBUS.
    LogoBus& For(int protocolIndex);
    // Closes every bus: the way out of the program, by any path.
    void CloseAll();

  private:
    // What the buses borrow, where the set provides it: declared first, so it ends last.
    std::shared_ptr<void> m_keep;
    std::array<std::unique_ptr<LogoBus>, 3> m_buses;
};

}  // namespace t6420::bus
