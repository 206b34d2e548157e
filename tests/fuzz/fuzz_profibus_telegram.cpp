// libFuzzer target for the FDL telegram parser: any input is parsed without reading past it,
// a complete telegram re-encodes to the bytes it was parsed from, and an invalid one names its
// defect.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "drivers/profibus/telegram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace t6420::profibus;
    const std::span<const std::uint8_t> input(data, size);
    const ParseResult r = ParseTelegram(input);
    if (r.used > size) {
        std::abort();
    }
    switch (r.status) {
        case ParseStatus::Complete: {
            const std::vector<std::uint8_t> again = Encode(r.telegram);
            if (again.size() != r.used || !std::equal(again.begin(), again.end(), input.begin())) {
                std::abort();
            }
            break;
        }
        case ParseStatus::Invalid:
            if (r.defect == Defect::None || r.used == 0) {
                std::abort();
            }
            break;
        case ParseStatus::Incomplete:
            if (r.used != 0) {
                std::abort();
            }
            break;
    }
    return 0;
}
