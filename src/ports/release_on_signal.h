#pragma once
// Ports released however the program ends. A tty's exclusive flag outlives the process that set
// it for as long as anything else holds the tty (a pseudo-terminal's master, a second program),
// and unlike Windows, Linux does not clear it at exit: the port would then stay refused.

#include <string>

namespace t6420::ports {

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that clear the exclusive flag on
// every port this process holds and then end the process as the signal would have, and clears
// the same at a normal exit (a safety net behind closing the buses properly). A signal that is
// ignored when this runs stays ignored. SIGPIPE is ignored from then on: a write to a reader that
// has gone fails like any write. Safe to call more than once. Returns false with a reason when a
// handler cannot be installed.
bool ReleasePortsOnExit(std::string* error = nullptr);

// Clears the exclusive flag on every port this process holds, leaving the ports open. Only
// async-signal-safe calls.
void ReleaseHeldPorts() noexcept;

}  // namespace t6420::ports
