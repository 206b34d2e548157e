// Feeds arbitrary bytes to the logo BMP reader: it must refuse what it cannot take without
// reading outside the input, and take only 128 x 48 one-bit pictures.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "logo/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    t6420::RawRows rows{};
    const t6420::BmpDecodeResult r = t6420::DecodeLogoBmp(std::span(data, size), rows);
    if (r.fault == t6420::BmpFault::None) {
        if (r.info.width != 128 || (r.info.height != 48 && r.info.height != -48) ||
            r.info.bitCount != 1) {
            std::abort();
        }
        const t6420::DisplayImage image = t6420::ConvertToDisplayImage(rows);
        // Index 0 lights a bit: the first raw pixel and the first image bit must agree.
        if (((rows[0] >> 7) & 1) == (image[0] & 1)) {
            std::abort();
        }
    }
    return 0;
}
