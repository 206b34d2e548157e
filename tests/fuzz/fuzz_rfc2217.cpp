// Feeds arbitrary server bytes to the RFC 2217 receiver, whole and in two pieces: both must give
// the same data and commands, no subnegotiation may pass its bound, and every answer read from a
// command must come with no reason, every refusal of one with a reason or none at all.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ports/rfc2217_codec.h"

namespace rfc = t6420::ports::rfc2217;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> wholeData;
    std::vector<rfc::Command> wholeCommands;
    rfc::Receiver whole;
    whole.Feed({data, size}, &wholeData, &wholeCommands);

    const std::size_t cut = size == 0 ? 0 : data[0] % size;
    std::vector<std::uint8_t> splitData;
    std::vector<rfc::Command> splitCommands;
    rfc::Receiver split;
    split.Feed({data, cut}, &splitData, &splitCommands);
    split.Feed({data + cut, size - cut}, &splitData, &splitCommands);
    if (splitData != wholeData || splitCommands != wholeCommands || wholeData.size() > size) {
        std::abort();
    }
    for (const rfc::Command& command : wholeCommands) {
        if (command.payload.size() > rfc::kMaxSubnegotiation) {
            std::abort();
        }
        std::string why;
        const auto answer = rfc::ParseAnswer(command, &why);
        if (answer && !why.empty()) {
            std::abort();
        }
        if (answer && answer->code != rfc::Code::SetBaudrate && answer->value > 255) {
            std::abort();
        }
    }
    // What the receiver took as data, escaped, reads back as the same data.
    std::vector<std::uint8_t> again;
    std::vector<rfc::Command> none;
    rfc::Receiver back;
    back.Feed(rfc::EscapeData(wholeData), &again, &none);
    if (again != wholeData || !none.empty()) {
        std::abort();
    }
    return 0;
}
