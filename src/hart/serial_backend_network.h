#pragma once
// Inside the HART layer: the line of a device server that a HART backend opens instead of a COM
// port.

#include <memory>
#include <string>

#include "ports/serial_line.h"

namespace t6420 {

// `text` is a network address: socket:// opens the raw line as it is; rfc2217:// sets the
// server's line to HART's 1200 baud 8-O-1. nullptr with the reason for any other form, a
// malformed address or a failed connect.
std::unique_ptr<ports::SerialLine> OpenNetworkLine(const std::string& text, std::string* error);

// The reason the last OpenNetworkLine of this thread failed, for a caller above the master that
// only learns that the open failed; empty after a success. Taking it clears it.
std::string TakeNetworkOpenError();

}  // namespace t6420
