#include "drivers/profibus/timing.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace t6420::profibus {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kBitsPerCharacter = 11;  // start, 8 data, even parity, stop
constexpr std::int64_t kIdleBits = 37;

// Slot times (TSL, bits) for DP-V1 traffic through a DP/PA coupler or link, worst case per
// rate (PROCENTEC ComBricks manual, bus parameters for PA segments); a rate between two rows
// takes the lower row's value, the slowest rates the 9.6..19.2 kbit/s row.
struct SlotRow {
    int maxBaud;
    std::int64_t bits;
};
constexpr std::array<SlotRow, 6> kSlotBits{{
    {19'200, 1'500},
    {45'450, 640},
    {93'750, 2'500},
    {187'500, 14'000},
    {500'000, 38'000},
    {kMaxBaud, 110'000},
}};

// A USB/RS-485 adapter hands received bytes to the host in bursts: an FTDI chip holds them up
// to its 16 ms latency timer, others a few ms. Below this the slot time would end before a
// reply that is already on the wire has reached us.
constexpr milliseconds kSlotFloor{40};

nanoseconds Bits(std::int64_t bits, int baud) {
    return nanoseconds{(bits * kNsPerSecond + baud - 1) / baud};
}

}  // namespace

LinkTiming TimingFor(int baud) {
    const int rate = std::clamp(baud, kMinBaud, kMaxBaud);
    std::int64_t slotBits = kSlotBits.back().bits;
    for (const SlotRow& row : kSlotBits) {
        if (rate <= row.maxBaud) {
            slotBits = row.bits;
            break;
        }
    }
    LinkTiming t;
    t.bit = Bits(1, rate);
    t.idle = Bits(kIdleBits, rate);
    t.slot = std::max<nanoseconds>(Bits(slotBits, rate), kSlotFloor);
    return t;
}

nanoseconds LineTime(std::size_t bytes, int baud) {
    const int rate = std::clamp(baud, kMinBaud, kMaxBaud);
    return Bits(static_cast<std::int64_t>(bytes) * kBitsPerCharacter, rate);
}

}  // namespace t6420::profibus
