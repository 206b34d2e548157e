#pragma once
// Bus timing of the master, in bit times of the line's rate.

#include <chrono>
#include <cstddef>

namespace t6420::profibus {

struct LinkTiming {
    std::chrono::nanoseconds bit{0};
    // Quiet line before each request: TID1 = TSYN (33) + 2 TSET + TQUI + 2 = 37 bits at the
    // rates of a PA coupler (TSET 1, TQUI 0); at least the 33 bits every station needs to sync.
    std::chrono::nanoseconds idle{0};
    // How long to wait for the first byte of a reply after the request has left, and for the
    // rest of a reply after a pause in it.
    std::chrono::nanoseconds slot{0};
    // Repeats of a request whose reply is missing or damaged.
    int retries = 2;
};

inline constexpr int kMinBaud = 1200;
inline constexpr int kMaxBaud = 12'000'000;

// Timing for a rate in [kMinBaud, kMaxBaud].
LinkTiming TimingFor(int baud);

// Time that `bytes` 11-bit characters take on the line.
std::chrono::nanoseconds LineTime(std::size_t bytes, int baud);

}  // namespace t6420::profibus
