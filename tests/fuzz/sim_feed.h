#pragma once
// Feeds a simulated slave the way the simulator's runner does: bytes in chunks, each stamped
// with the time it was read, and a poll after every chunk; the clock is fake and comes from the
// input, so every run of one input is the same.
//
// Input: one settings byte (the target's to read), then chunks. A chunk starts with a control
// byte: its top three bits pick the silence before the chunk, its low five bits the chunk's
// length (0: everything that is left). A seed is thus a settings byte, 0x00 and a request.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sim/slave.h"

namespace t6420::fuzz {

// Silences that matter to the three slaves: none, inside an RTU character gap, across it, the
// 100 ms after which HART and FDL drop a half telegram, and an MSAC_C2 Send_Timeout.
inline constexpr std::array<std::chrono::microseconds, 8> kGaps{
    std::chrono::microseconds{0},       std::chrono::microseconds{500},
    std::chrono::microseconds{5'000},   std::chrono::microseconds{20'000},
    std::chrono::microseconds{99'000},  std::chrono::microseconds{101'000},
    std::chrono::microseconds{900'000}, std::chrono::microseconds{2'500'000},
};

// Every reply the slave hands out goes to `check`, which aborts on a malformed one.
template <typename Check>
void FeedSlave(sim::ISlave& slave, std::span<const std::uint8_t> chunks, Check&& check) {
    sim::Clock::time_point now{std::chrono::hours{1}};
    // Every reply answers a request of at least two bytes: more replies than that means the
    // slave makes them up (or never stops handing out the same one).
    std::size_t received = 0;
    auto drain = [&] {
        for (std::size_t n = 0;; ++n) {
            auto reply = slave.Poll(now);
            if (!reply) {
                return;
            }
            if (n > received / 2) {
                std::abort();
            }
            check(reply->bytes);
        }
    };
    std::size_t at = 0;
    while (at < chunks.size()) {
        const std::uint8_t control = chunks[at++];
        const std::size_t left = chunks.size() - at;
        const std::size_t length =
            (control & 0x1F) == 0 ? left : std::min<std::size_t>(control & 0x1F, left);
        now += kGaps[control >> 5];
        drain();
        slave.Receive(chunks.subspan(at, length), now);
        received += length;
        drain();
        at += length;
    }
    // Long silence: a frame that ends on silence ends now.
    now += std::chrono::seconds{5};
    drain();
}

}  // namespace t6420::fuzz
