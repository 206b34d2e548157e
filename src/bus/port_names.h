#pragma once
// A port as a person names it on the command line or in a batch file, and why a port could not
// be opened, in words: the same for every bus and every command.

#include <optional>
#include <string>

#include "bus/logo_bus.h"

namespace t6420::bus {

// The COM number a name stands for: "COM5" (any form the port layer takes), or a device path
// that the port list names (/dev/ttyUSB0, or a link to it).
std::optional<int> ResolvePort(const std::string& name);

// The line a name given by a person stands for: a COM name or device path as ResolvePort takes
// it, or a network address ("modbus-tcp://gw1:502"). nullopt with the reason in `why` when it is
// neither, or a network address that does not read.
std::optional<LineSpec> ResolveLine(const std::string& name, std::string* why);

// Where `line` goes over the network: its own address, or the one COM<port> was given. nullopt
// for a serial port; also nullopt, with the reason in `why`, when COM<port>'s address does not
// read (`why` is left alone otherwise).
std::optional<ports::NetworkAddress> NetworkOfLine(const LineSpec& line, std::string* why);

// Why COM<port> did not open: which process holds it, what the system refused, or that it does
// not exist.
std::string WhyPortFailed(int port);
// The same for a name as given; also says when the name is no port of this machine.
std::string WhyPortFailed(const std::string& name);

}  // namespace t6420::bus
