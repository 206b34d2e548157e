// libFuzzer target for the HART master's byte-wise receiver: any bytes, in chunks of any size,
// never make it take more than the longest frame, it takes at most one reply, and a reply it
// takes is a slave's answer to the command under way whose byte count and check byte agree
// with its bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hart/hart_receiver.h"

namespace {

using namespace t6420;

class CountTaken final : public IHartRxObserver {
  public:
    void OnVerdict(const HartRxVerdict& verdict) override {
        if (verdict.size > kHartMaxRxFrame + 1) {
            std::abort();
        }
        taken += verdict.taken ? 1 : 0;
    }
    int taken = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The command under way comes first, then the polling address and the chunk size.
    HartRxTarget target;
    target.command = data[0];
    target.pollingAddress = data[1] & 0x0F;
    constexpr std::array<std::uint8_t, 5> longAddress{0x26, 0x81, 0x00, 0x12, 0x34};
    std::copy(longAddress.begin(), longAddress.end(), target.longAddress);
    const std::size_t chunk = 1 + (data[1] >> 4) * 4;

    static CHartReceiver receiver;  // 4 KB: made once, reset for every input
    receiver.Expect(target);
    receiver.Reset();
    CountTaken observer;
    for (std::size_t at = 2; at < size; at += chunk) {
        receiver.Feed(data + at, std::min(chunk, size - at), &observer);
    }
    const std::size_t length = receiver.Length();
    if (length > kHartMaxRxFrame || observer.taken > 1 ||
        (observer.taken == 1) != (receiver.FrameStatus() == FrameGood)) {
        std::abort();
    }
    if (receiver.FrameStatus() == FrameGood) {
        const std::uint8_t* frame = receiver.Frame();
        const bool longFrame = frame[0] == 0x86;
        const std::size_t addressLength = longFrame ? 5 : 1;
        if ((!longFrame && frame[0] != 0x06) || length < addressLength + 4 ||
            frame[addressLength + 1] != target.command ||
            length != addressLength + 4 + frame[addressLength + 2]) {
            std::abort();
        }
        if (longFrame ? !std::equal(frame + 2, frame + 6, longAddress.begin() + 1)
                      : (frame[1] & 0x0F) != target.pollingAddress) {
            std::abort();
        }
        std::uint8_t check = 0;
        for (std::size_t i = 0; i + 1 < length; ++i) {
            check ^= frame[i];
        }
        if (check != frame[length - 1]) {
            std::abort();
        }
    }
    return 0;
}
