#pragma once
// Inside the port layer, Windows only: what the TCP and the UDP line do alike with Winsock
// (started by ResolveAddress, which comes first).

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/waiter.h"
#include "ports/serial_line.h"

namespace t6420::ports {

// The reason for a Winsock error code, in the words the POSIX build gives where they exist.
std::string SocketError(int code);

// Waits through `waiter` until `socket` can be read (or written, for a connect) or failed: 1, 0
// when the deadline passed, -1 with the reason in `why` when select failed.
int WaitSocket(SOCKET socket, bool write, std::chrono::steady_clock::time_point deadline,
               IWaiter& waiter, std::string* why);

// A read's wait for input on `socket`: nullopt when some came (read again), else what the read
// returns: nothing when `deadline` passed, or the failure.
std::optional<ReadResult> WaitToRead(SOCKET socket, std::chrono::steady_clock::time_point deadline,
                                     IWaiter& waiter);

}  // namespace t6420::ports
