#pragma once
// Inside the port layer, Linux only: what the serial line and the TCP line do alike with their
// descriptors.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/waiter.h"

namespace t6420::ports {

// WaitForInput for any poll events (POLLOUT for a connect under way): the descriptor's poll flags,
// 0 when the deadline passed, or -1 with errno when poll failed.
int WaitForEvents(int fd, short events, std::chrono::steady_clock::time_point deadline,
                  IWaiter& waiter);

// Hands all of `bytes` to `put` (a write or a send on `fd`, returning what that call returns).
// A full output queue is waited out for a second at most. False when the descriptor failed or
// stopped taking bytes.
bool PutAll(int fd, std::span<const std::uint8_t> bytes,
            const std::function<ssize_t(std::span<const std::uint8_t> rest)>& put);

}  // namespace t6420::ports
