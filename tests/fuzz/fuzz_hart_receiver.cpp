// libFuzzer target for the HART master's byte-wise receiver: any bytes, in chunks of any size,
// never write past the frame buffer, and a frame judged good holds a correct check byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hart/hart_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace t6420;
    static CHartCore core;  // never opened: the receiver alone
    if (size < 2) {
        return 0;
    }
    // The first byte picks the request under way, the second the chunk size.
    core.m_command = data[0];
    core.m_frameFlags = (data[0] & 1) != 0 ? 0x01 : 0x12;
    const std::size_t chunk = 1 + data[1] % 64;
    core.ResetReceiver();
    core.m_rxEnabled = 1;
    for (std::size_t at = 2; at < size; at += chunk) {
        const std::size_t n = std::min(chunk, size - at);
        core.OnReceive(data + at, static_cast<std::uint32_t>(n));
    }
    core.m_rxEnabled = 0;
    if (core.m_rxLength > sizeof core.m_rxBuffer) {
        std::abort();
    }
    if (core.m_frameStatus == FrameGood) {
        std::uint8_t check = 0;
        for (std::size_t i = 0; i + 1 < core.m_rxLength; ++i) {
            check ^= core.m_rxBuffer[i];
        }
        if (check != core.m_rxBuffer[core.m_rxLength - 1]) {
            std::abort();
        }
    }
    return 0;
}
