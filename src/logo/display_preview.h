#pragma once
// The logo as the instrument's display will show it, for the windows' previews: the display
// image a download would send, drawn in the greys of a lit monochrome panel inside a thin frame
// (the simulator's picture looks the same), or, for a file that fails a check, a blank panel
// and the check's message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/types.h"

namespace t6420 {

// What the preview shows for a logo field's text.
struct PreviewContent {
    std::optional<DisplayImage> image;  // the file passed every check
    std::string reason;                 // else the failed check's message; empty for no path
};

// Runs the logo file checks and the conversion on `path`, as a download does, without a message
// box: a failed check's message becomes the reason.
PreviewContent LoadPreview(const std::string& path);

// Greys of the panel, as on the instrument with its display on.
inline constexpr std::uint8_t kPreviewPanel = 0xE8;
inline constexpr std::uint8_t kPreviewPixel = 0x18;
inline constexpr std::uint8_t kPreviewFrame = 0x88;  // a lit pixel at the edge stays visible
inline constexpr std::uint8_t kPreviewBlankPanel = 0xB0;

// Display pixels plus the frame, one display pixel wide on each side.
inline constexpr int kPreviewColumns = static_cast<int>(kLogoWidth) + 2;
inline constexpr int kPreviewRows = static_cast<int>(kLogoHeight) + 2;

// One grey byte a pixel, rows top down.
struct PreviewPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;
};

// kPreviewColumns x scale by kPreviewRows x scale; display pixel (x, y) starts at
// ((x + 1) scale, (y + 1) scale). Without an image, the frame around a blank panel. Empty for a
// scale below 1.
PreviewPicture RenderPreview(const std::optional<DisplayImage>& image, int scale);

}  // namespace t6420
