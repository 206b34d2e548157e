// libFuzzer target for the simulator's HART-IP server without its sockets: any bytes, as a TCP
// stream, never make it take a message over its bound, and every message it sends has version
// 1, a byte count equal to its length and within the bound, and answers no more than once a
// request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/hart_ip_gateway.h"

using namespace t6420::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto gateway = HartIpGateway::Make(HartIpSettings{}, {}, nullptr, &error);
    if (!gateway) {
        std::abort();
    }
    HartIpGateway::Session session;
    const auto wait = [](std::chrono::milliseconds) { return true; };
    std::vector<std::uint8_t> input(data, data + size);
    for (;;) {
        const auto length = HartIpGateway::ParseLength(input);
        if (!length || *length == 0 || input.size() < *length) {
            break;
        }
        if (*length > kHartIpMaxMessage) {
            std::abort();
        }
        const std::vector<std::uint8_t> message(input.begin(),
                                                input.begin() + static_cast<long>(*length));
        input.erase(input.begin(), input.begin() + static_cast<long>(*length));
        const auto out = gateway->Handle(session, message, Clock::time_point{}, wait);
        int answers = 0;
        for (const auto& reply : out.messages) {
            const std::size_t count = (std::size_t{reply[6]} << 8) | reply[7];
            if (reply.size() < kHartIpHeader || reply[0] != 1 || count != reply.size() ||
                count > kHartIpMaxMessage) {
                std::abort();
            }
            answers += reply[1] != 2 ? 1 : 0;  // publish messages aside
        }
        if (answers > 1) {
            std::abort();
        }
        if (out.endConnection) {
            break;
        }
    }
    return 0;
}
