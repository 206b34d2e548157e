#pragma once
// A port as a person names it on the command line or in a batch file, and why a port could not
// be opened, in words: the same for every bus and every command.

#include <optional>
#include <string>

namespace t6420::bus {

// The COM number a name stands for: "COM5" (any form the port layer takes), or a device path
// that the port list names (/dev/ttyUSB0, or a link to it).
std::optional<int> ResolvePort(const std::string& name);

// Why COM<port> did not open: which process holds it, what the system refused, or that it does
// not exist.
std::string WhyPortFailed(int port);
// The same for a name as given; also says when the name is no port of this machine.
std::string WhyPortFailed(const std::string& name);

}  // namespace t6420::bus
