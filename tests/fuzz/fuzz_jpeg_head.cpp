// Feeds arbitrary bytes to what reads a JPEG's head before any picture reader does: the cut-short
// check and the orientation tag. Neither may read outside the input, and the tag is 1 to 8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "logo/picture_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)t6420::IsTruncatedJpeg(bytes);
    const int orientation = t6420::JpegOrientation(bytes);
    if (orientation < 1 || orientation > 8) {
        std::abort();
    }
    return 0;
}
