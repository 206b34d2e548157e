#pragma once
// The facts of each bus, in one table: its names, its address range, its defaults, and how its
// identity read behaves. The window, the command line, the simulator's help and the man pages
// read them here; nothing else spells a default.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "bus/types.h"
#include "core/options.h"

namespace t6420::bus {

class LogoBus;

// What both driver libraries are opened with: even parity, 8 data bits, one stop bit, a reserved
// 0 and the response time-out in ms.
struct OpenConstants {
    int parity = 2;
    int dataBits = 8;
    int stopBits = 0;
    int reserved = 0;
    int timeoutMs = 1500;
};
inline constexpr OpenConstants kOpenConstants{};

struct BusFacts {
    BusProtocol bus;
    const char* keyword;      // on the command line and in JSON: "modbus"
    const char* title;        // for people, as the protocol list shows it: "MODBUS"
    const char* addressWord;  // what an address is called on this bus: "polling address"
    int minAddress;           // the range the command line accepts
    int maxAddress;
    int defaultAddress;  // what choosing the bus puts in the window, and the command line's default
    int defaultBaud;     // likewise, as the window's list shows it
    bool addressEditable;  // in the window
    bool baudEditable;
    // true: the identity read is a probe that chooses the items; when it fails the device is
    // "not connected" and a download stops at once. false (HART): the read speaks for itself,
    // and a download still steps through its blocks without sending them.
    bool identityIsProbe;
    int scanFirst;  // a scan's default range; HART's --all goes to maxAddress
    int scanLast;
    std::optional<int> scanWaitMs;  // the default wait per silent address, where there is one
    // A word on the rate the line really runs at, for the window's baud list; empty for none.
    std::string (*rateNote)(int listedBaud);
    // A bus of this kind with a line of its own.
    std::unique_ptr<LogoBus> (*make)();
};

// Any value out of the protocol list's range acts as MODBUS.
const BusFacts& FactsOf(BusProtocol bus);
const BusFacts& FactsOfIndex(int protocolIndex);
// Every bus, in the order of the protocol list.
std::span<const BusFacts> AllBuses();
// "modbus", "hart", "profibus" (also "profibus-pa" and "pa"), in any case.
const BusFacts* FactsByKeyword(const std::string& name);
// "modbus, hart or profibus".
std::string KeywordList();
// --bus BUS as the command lines take it: a keyword or one of its other names, in any case;
// the value read is the keyword.
options::Option BusOption(std::string help);

}  // namespace t6420::bus
