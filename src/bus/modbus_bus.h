#pragma once
// MODBUS RTU: the device type from input registers 0x8000 on chooses the registers that take
// the logo and the display switch; blocks and the switch go with function 16. Over the network
// the same requests go as RTU frames through a device server (socket://) or as MODBUS TCP to a
// gateway (modbus-tcp://), the slave address as the unit identifier. A network response
// time-out is the address's ?timeout=MS, else the line's plus a gateway allowance of 500 ms.

#include <memory>

#include "bus/logo_bus.h"
#include "drivers/modbus_master.h"

namespace t6420::bus {

class ModbusBus : public LogoBus {
  public:
    ModbusBus();  // with a master and line of its own
    // Over `master`, which outlives this bus (the window's: the driver library's).
    explicit ModbusBus(modbus::IModbusMaster& master);
    ~ModbusBus() override;

    const BusFacts& Facts() const override;
    Outcome Open(const LineSpec& line) override;
    void Close() override;
    int LineRate() const override { return m_rate; }
    Identity Identify(std::uint8_t address) override;
    Outcome WriteLogoBlock(std::uint8_t address, const LogoTarget& target,
                           std::span<const std::uint8_t, kLogoBlockBytes> block) override;
    Outcome SwitchDisplay(std::uint8_t address, const LogoTarget& target,
                          std::uint8_t enable) override;

    // The driver's code as an outcome; `timeout` names the wait in the reason of a silence.
    static Outcome FromCode(std::uint8_t code, std::chrono::milliseconds timeout);

  protected:
    std::vector<ScanHit> ScanLine(int first, int last, std::chrono::milliseconds wait,
                                  ScanEvents& events) override;

  private:
    Outcome OpenNetwork(const LineSpec& line, const ports::NetworkAddress& address);
    // FromCode with the link's own word on a failed port ("the server closed the connection").
    Outcome OutcomeOf(std::uint8_t code) const;

    int m_rate = 0;
    std::unique_ptr<modbus::IModbusMaster> m_owned;
    modbus::IModbusMaster& m_master;
    std::chrono::milliseconds m_timeout{1500};
};

}  // namespace t6420::bus
