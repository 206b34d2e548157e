// libFuzzer target for the simulator's HART slave, which takes bytes from any master: any bytes
// at any pace are taken without reading outside them, and every reply is a well-formed slave
// frame to this device's own address, with a response code the slave can give.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/sim_feed.h"
#include "sim/hart_slave.h"
#include "sim/instrument.h"

namespace {

void CheckReply(const std::vector<std::uint8_t>& reply, const t6420::sim::HartSettings& settings,
                const std::array<std::uint8_t, 5>& longAddress) {
    const auto preambles = static_cast<std::size_t>(settings.preambles);
    if (reply.size() < preambles + 1 ||
        !std::all_of(reply.begin(), reply.begin() + static_cast<long>(preambles),
                     [](std::uint8_t b) { return b == 0xFF; })) {
        std::abort();
    }
    const std::span<const std::uint8_t> frame = std::span(reply).subspan(preambles);
    const bool longFrame = frame[0] == 0x86;
    if (!longFrame && frame[0] != 0x06) {
        std::abort();
    }
    const std::size_t addressLength = longFrame ? 5 : 1;
    // Delimiter, address, command, byte count, two status bytes, check byte.
    if (frame.size() < addressLength + 6) {
        std::abort();
    }
    const std::uint8_t count = frame[addressLength + 2];
    if (count < 2 || frame.size() != addressLength + 4 + count) {
        std::abort();
    }
    std::uint8_t check = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        check ^= frame[i];
    }
    if (check != frame.back()) {
        std::abort();
    }
    // Only requests to this device are answered: the polling address 0, or its long address.
    if (longFrame) {
        if ((frame[1] & 0x3F) != (longAddress[0] & 0x3F) ||
            !std::equal(frame.begin() + 2, frame.begin() + 6, longAddress.begin() + 1)) {
            std::abort();
        }
    } else if ((frame[1] & 0x3F) != 0) {
        std::abort();
    }
    const std::uint8_t code = frame[addressLength + 3];
    constexpr std::array<std::uint8_t, 6> kCodes{0, 2, 3, 5, 32, 64};
    if (std::find(kCodes.begin(), kCodes.end(), code) == kCodes.end()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace t6420;
    if (size < 1) {
        return 0;
    }
    // The settings byte: universal revision (the identity's length), the preambles sent, and a
    // device busy for its first request.
    sim::HartSettings settings;
    settings.revision = 5 + data[0] % 3;
    settings.preambles = (data[0] & 0x10) != 0 ? 20 : 5;
    settings.busy = (data[0] & 0x20) != 0 ? 1 : 0;
    const auto longAddress = sim::HartLongAddress(settings);
    sim::Instrument instrument;
    sim::HartSlave slave(instrument, settings);
    fuzz::FeedSlave(
        slave, std::span(data + 1, size - 1),
        [&](const std::vector<std::uint8_t>& reply) { CheckReply(reply, settings, longAddress); });
    if (slave.framesIgnored() > slave.framesSeen()) {
        std::abort();
    }
    return 0;
}
