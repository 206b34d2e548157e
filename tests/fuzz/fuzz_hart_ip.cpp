// libFuzzer target for the HART-IP codec: any bytes, as a stream of messages, never make the
// parser take more than it was given or more than kMaxMessage, a message it takes encodes back
// to the same bytes, and the frames inside (token-passing and command 77) are parsed without
// reading past their body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "hart/hart_ip.h"

using namespace t6420::hartip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        const ParseResult result = ParseMessage(rest);
        if (result.status != ParseStatus::Complete) {
            if ((result.status == ParseStatus::Invalid) == result.reason.empty()) {
                std::abort();
            }
            break;
        }
        if (result.used < kHeaderSize || result.used > kMaxMessage || result.used > rest.size()) {
            std::abort();
        }
        const auto again = EncodeMessage(result.message.header, result.message.body);
        if (!again || !std::equal(again->begin(), again->end(), rest.begin()) ||
            again->size() != result.used) {
            std::abort();
        }
        const std::span<const std::uint8_t> body = result.message.body;
        const FrameParse frame = ParseFrame(body, true);
        if (frame.frame) {
            if (frame.used > body.size()) {
                std::abort();
            }
            const FrameParse inner = ParseCommand77Reply(frame.frame->data, {1, 3});
            if (inner.frame && inner.used + 2 != frame.frame->data.size()) {
                std::abort();
            }
        }
        CheckReply(result.message, MessageId::TokenPassingPdu, 1);
        rest = rest.subspan(result.used);
    }
    return 0;
}
