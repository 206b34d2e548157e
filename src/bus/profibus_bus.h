#pragma once
// PROFIBUS PA: the device type from slot 0, index 91; the logo blocks go to slot 3, index 70,
// and the display switch to slot 1, index 213, as DP-V1 class-2 reads and writes.

#include <memory>

#include "bus/logo_bus.h"
#include "drivers/profibus_master.h"

namespace t6420::bus {

class ProfibusBus : public LogoBus {
  public:
    ProfibusBus();  // with a master and line of its own
    // Over `master`, which outlives this bus (the window's: the driver library's).
    explicit ProfibusBus(profibus::IProfibusMaster& master);
    ~ProfibusBus() override;

    const BusFacts& Facts() const override;
    Outcome Open(const LineSpec& line) override;
    void Close() override;
    int LineRate() const override { return m_rate; }
    Identity Identify(std::uint8_t address) override;
    Outcome WriteLogoBlock(std::uint8_t address, const LogoTarget& target,
                           std::span<const std::uint8_t, kLogoBlockBytes> block) override;
    Outcome SwitchDisplay(std::uint8_t address, const LogoTarget& target,
                          std::uint8_t enable) override;

    static Outcome FromCode(std::uint8_t code);

  protected:
    // Every station answers one FDL status request within a slot time: `wait` is not used. A
    // slave that answers is asked its device type, as a download would.
    std::vector<ScanHit> ScanLine(int first, int last, std::chrono::milliseconds wait,
                                  ScanEvents& events) override;

  private:
    int m_rate = 0;
    std::unique_ptr<profibus::IProfibusMaster> m_owned;
    profibus::IProfibusMaster& m_master;
};

}  // namespace t6420::bus
