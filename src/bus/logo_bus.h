#pragma once
// One bus to one line: open, close, identify the device, write a logo block, switch the display,
// scan. One class per bus (ModbusBus, ProfibusBus, HartBus); each instance owns its line and its
// master state, so that a program can run several lines at once. A bus speaks to a line, not to a
// COM port: today the serial core, later a socket or a HART-IP session, without a new bus.
//
// Nothing here shows a message or retries above the bus's own master: the caller decides.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus/outcome.h"
#include "bus/types.h"
#include "hart/hart_identity.h"
#include "ports/network_address.h"

namespace t6420::bus {

struct BusFacts;

// Where to open: COM<port> at `baud` (the rate the user chose or the bus's default); `timeout`
// is the wait for a reply on buses whose driver takes one. `network`, when given, is the address
// to reach instead (a port named by its address has no COM number: `port` is 0); a COM number
// that was given an address reaches it without it being set here (see NetworkOfLine).
struct LineSpec {
    int port = 0;
    int baud = 0;
    std::chrono::milliseconds timeout{1500};
    std::optional<ports::NetworkAddress> network = std::nullopt;
};

// Who answered, and what that chooses.
struct Identity {
    Outcome outcome;
    std::optional<std::uint16_t> deviceType;  // MODBUS and PROFIBUS PA
    std::optional<LogoTarget> target;         // the items that take the switch and the logo
    std::optional<HartIdentity> hart;         // HART: command 0's identity
    std::string note;                         // a scan's word on the answer, e.g. a station type
};

struct ScanHit {
    int address = 0;
    Identity identity;
};

// What a scan tells as it goes, so that a front end can show it before the scan ends.
class ScanEvents {
  public:
    virtual ~ScanEvents() = default;
    // Before `address` is asked.
    virtual void Asking(int /*address*/) {}
    // A device answered, with what the scan learnt of it.
    virtual void Found(const ScanHit& /*hit*/) {}
};

class LogoBus {
  public:
    virtual ~LogoBus() = default;
    virtual const BusFacts& Facts() const = 0;

    // Opens the line for this bus; a line still open is closed first.
    virtual Outcome Open(const LineSpec& line) = 0;
    virtual void Close() = 0;
    // The bit rate the open line runs at, which need not be the one asked for (HART runs at
    // 1200, PROFIBUS at a rate its couplers take); 0 while closed.
    virtual int LineRate() const = 0;

    // Reads who is at `address`: the device type and the items it takes (MODBUS, PROFIBUS PA),
    // or HART command 0, which also teaches the master the device's long address.
    virtual Identity Identify(std::uint8_t address) = 0;
    // Sends one LogoBlock (offset high byte, low byte, 64 image bytes) to the logo-data item.
    virtual Outcome WriteLogoBlock(std::uint8_t address, const LogoTarget& target,
                                   std::span<const std::uint8_t, kLogoBlockBytes> block) = 0;
    // Switches the logo display: `enable` 0 off, 1 on.
    virtual Outcome SwitchDisplay(std::uint8_t address, const LogoTarget& target,
                                  std::uint8_t enable) = 0;
    // Every address from `first` to `last` that answers on the open line, in address order;
    // `wait` is how long a silent address is given where the bus has a choice. `events` (when
    // given) hears of each address and each answer as the scan goes.
    std::vector<ScanHit> Scan(int first, int last, std::chrono::milliseconds wait,
                              ScanEvents* events = nullptr) {
        ScanEvents none;
        return ScanLine(first, last, wait, events != nullptr ? *events : none);
    }

  protected:
    virtual std::vector<ScanHit> ScanLine(int first, int last, std::chrono::milliseconds wait,
                                          ScanEvents& events) = 0;
};

}  // namespace t6420::bus
