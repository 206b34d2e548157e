#pragma once
// HART through a HART modem: command 0 teaches the master the device's long address; each logo
// block and the display switch go as command 199 in a long frame. HART has no items to choose:
// the target is not used. A line with a hart-ip:// address runs the same commands over a HART-IP
// session instead, with the same steps and messages; the reason of a failure the server or the
// network caused says so.

#include <memory>

#include "bus/logo_bus.h"
#include "hart/hart_access.h"
#include "hart/hart_ip_session_logo.h"

namespace t6420 {
class CHartCore;
}

namespace t6420::bus {

class HartBus : public LogoBus {
  public:
    HartBus();  // with a HART master and line of its own
    // Over `access`, which outlives this bus (the window's: on the program's one master).
    explicit HartBus(IHartLogo& access);
    ~HartBus() override;

    const BusFacts& Facts() const override;
    Outcome Open(const LineSpec& line) override;
    void Close() override;
    int LineRate() const override { return m_rate; }
    Identity Identify(std::uint8_t address) override;
    Outcome WriteLogoBlock(std::uint8_t address, const LogoTarget& target,
                           std::span<const std::uint8_t, kLogoBlockBytes> block) override;
    Outcome SwitchDisplay(std::uint8_t address, const LogoTarget& target,
                          std::uint8_t enable) override;

    // `write`: the step was command 199, which writes (a block or the switch); else command 0.
    static Outcome FromStep(const HartStep& step, bool write);

  protected:
    // Command 0 to each polling address, with the master bit of every other frame on the line
    // (secondary master on a serial line, the session's master type over HART-IP).
    std::vector<ScanHit> ScanLine(int first, int last, std::chrono::milliseconds wait,
                                  ScanEvents& events) override;

  private:
    Outcome OpenNetwork(const ports::NetworkAddress& address);
    // FromStep, with the HART-IP session's own reason when the server or the network failed.
    Outcome Judge(const HartStep& step, bool write) const;
    // socket:// and rfc2217://: the HART master over a device server's line.
    Outcome OpenThroughDeviceServer(const ports::NetworkAddress& address);

    int m_rate = 0;
    std::unique_ptr<CHartCore> m_core;
    std::unique_ptr<IHartLogo> m_ownedAccess;
    IHartLogo& m_access;
    std::unique_ptr<HartIpLogo> m_network;  // made at the first network open
    IHartLogo* m_line = &m_access;          // the open line's: m_access or m_network
};

}  // namespace t6420::bus
