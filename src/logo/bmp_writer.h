#pragma once
// Writing a logo as the most plain BMP there is: 128 x 48, 1 bit per pixel, rows bottom-up,
// a BITMAPINFOHEADER and a palette of black then white. Any BMP reader takes it, and so do the
// logo file checks.

#include <cstdint>
#include <string>
#include <vector>

#include "logo/picture_convert.h"

namespace t6420 {

// 14 (file header) + 40 (information header) + 8 (two palette entries) + 48 rows x 16 bytes.
inline constexpr std::size_t kLogoBmpBytes = 14 + 40 + 8 + kLogoHeight * (kLogoWidth / 8);

// The file's bytes; empty when `logo` is not 128 x 48.
std::vector<std::uint8_t> EncodeLogoBmp(const IndexImage& logo);

// Writes the file at `path`, replacing what is there. On failure returns false and says why in
// `error` (the system's reason, or that the picture is not 128 x 48); a partly written file is
// removed.
bool SaveLogoBmp(const std::string& path, const IndexImage& logo, std::string& error);

}  // namespace t6420
