// libFuzzer target for the simulator's MODBUS TCP gateway without its socket: any bytes, as a
// TCP stream, never make it take a message over the MBAP bound, and every reply it sends is one
// MBAP message whose length field matches its size and echoes the request's transaction and
// unit ids.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/modbus_tcp_gateway.h"

using namespace t6420::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ModbusTcpSettings settings;
    settings.pacing = false;
    std::string error;
    auto gateway = ModbusTcpGateway::Make(settings, {}, nullptr, &error);
    if (!gateway) {
        std::abort();
    }
    std::vector<std::uint8_t> input(data, data + size);
    Clock::time_point now{};
    for (;;) {
        const auto length = ModbusTcpGateway::ParseLength(input);
        if (!length || *length == 0 || input.size() < *length) {
            break;
        }
        if (*length > 6 + kMaxMbapLength) {
            std::abort();
        }
        const std::vector<std::uint8_t> message(input.begin(),
                                                input.begin() + static_cast<long>(*length));
        input.erase(input.begin(), input.begin() + static_cast<long>(*length));
        now += std::chrono::milliseconds{10};
        const auto answer = gateway->Handle(message, now);
        if (answer.kind != ModbusTcpGateway::Answer::Kind::Reply) {
            continue;
        }
        const auto& reply = answer.bytes;
        if (reply.size() < kMbapHeader + 2 ||
            ModbusTcpGateway::ParseLength(reply) != reply.size() || reply[0] != message[0] ||
            reply[1] != message[1] || reply[6] != message[6]) {
            std::abort();
        }
    }
    return 0;
}
