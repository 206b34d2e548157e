#pragma once
// Inside the port layer: the descriptors on which this process has set the exclusive flag, kept
// where a signal handler can reach them.

namespace t6420::ports {

// Before the flag is set; false when the table is full (the hold then works, but a signal would
// leave its flag behind).
bool RememberHold(int fd) noexcept;
// After the flag is cleared, before the descriptor is closed.
void ForgetHold(int fd) noexcept;

}  // namespace t6420::ports
