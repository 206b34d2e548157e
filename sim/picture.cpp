/*
 * Draws the 128x48 display image in three ways. PixelOn reads one bit of the paged image. Paint
 * walks every pixel of the scaled picture, maps it back to a display pixel or the one-pixel frame,
 * and hands a level to a callback. RenderDisplay and EncodePbm differ only in the shades they pass
 * and in how their callbacks store each level. HalfBlockText reads PixelOn directly, two display
 * rows per text line.
 */
#include "sim/picture.h"

namespace t6420::sim {

bool PixelOn(const Image& image, int x, int y) {
    // Anything outside the panel reads as off.
    if (x < 0 || x >= kDisplayWidth || y < 0 || y >= kDisplayHeight) {
        return false;
    }
    // E.g. pixel (5, 13) is in page 1: byte 128 + 5 = 133, bit 5.
    const auto byte = image[static_cast<std::size_t>(kDisplayWidth * (y / 8) + x)];
    return ((byte >> (y % 8)) & 1u) != 0;
}

namespace {

// Display pixel (or frame) under picture pixel (px, py) as a grey level.
struct Shade {
    std::uint8_t frame;
    std::uint8_t panel;
    std::uint8_t pixel;
};

template <typename Put>
void Paint(const Image& image, int scale, const Shade& shade, Put put) {
    const int width = (kDisplayWidth + 2) * scale;
    const int height = (kDisplayHeight + 2) * scale;
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            // The -1 leaves room for the frame: at scale 2, picture columns 0 and 1 give x = -1
            // (frame), and columns 2 and 3 give x = 0.
            const int x = px / scale - 1;
            const int y = py / scale - 1;
            const bool inPanel = x >= 0 && x < kDisplayWidth && y >= 0 && y < kDisplayHeight;
            put(px, py, !inPanel ? shade.frame : PixelOn(image, x, y) ? shade.pixel : shade.panel);
        }
    }
}

}  // namespace

GreyPicture RenderDisplay(const Image& image, bool displayOn, int scale) {
    GreyPicture picture;
    // A scale below 1 returns the default-built picture with no pixels.
    if (scale < 1) {
        return picture;
    }
    picture.width = (kDisplayWidth + 2) * scale;
    picture.height = (kDisplayHeight + 2) * scale;
    picture.pixels.resize(static_cast<std::size_t>(picture.width) *
                          static_cast<std::size_t>(picture.height));
    const Shade shade =
        displayOn ? Shade{kFrame, kPanelLit, kPixelLit} : Shade{kFrame, kPanelUnlit, kPixelUnlit};
    Paint(image, scale, shade, [&](int px, int py, std::uint8_t grey) {
        picture.pixels[static_cast<std::size_t>(py * picture.width + px)] = grey;
    });
    return picture;
}

std::vector<std::uint8_t> EncodePbm(const Image& image, bool displayOn, int scale) {
    if (scale < 1) {
        return {};
    }
    const int width = (kDisplayWidth + 2) * scale;
    const int height = (kDisplayHeight + 2) * scale;
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    // PBM rows are padded to whole bytes: at scale 1 the 130 pixels take 17 bytes, and the last 6
    // bits stay 0.
    const int rowBytes = (width + 7) / 8;
    std::vector<std::uint8_t> pbm(header.begin(), header.end());
    const std::size_t bitsAt = pbm.size();
    pbm.resize(bitsAt + static_cast<std::size_t>(rowBytes * height), 0);
    // Black and white only: an unlit panel is blank.
    const Shade shade{1, 0, static_cast<std::uint8_t>(displayOn ? 1 : 0)};
    Paint(image, scale, shade, [&](int px, int py, std::uint8_t black) {
        if (black != 0) {
            // PBM keeps the leftmost pixel of each byte in its high bit.
            pbm[bitsAt + static_cast<std::size_t>(py * rowBytes + px / 8)] |=
                static_cast<std::uint8_t>(0x80u >> (px % 8));
        }
    });
    return pbm;
}

std::string HalfBlockText(const Image& image, bool displayOn) {
    std::string rule;
    for (int x = 0; x < kDisplayWidth; ++x) {
        rule += "\u2500";
    }
    std::string text = "\u250C" + rule + "\u2510\n";
    for (int cell = 0; cell < kDisplayHeight / 2; ++cell) {
        text += "\u2502";
        for (int x = 0; x < kDisplayWidth; ++x) {
            // With the display off every cell is blank, but the frame is still drawn.
            const bool upper = displayOn && PixelOn(image, x, 2 * cell);
            const bool lower = displayOn && PixelOn(image, x, 2 * cell + 1);
            text += upper && lower ? "\u2588" : upper ? "\u2580" : lower ? "\u2584" : " ";
        }
        text += "\u2502\n";
    }
    text += "\u2514" + rule + "\u2518\n";
    return text;
}

}  // namespace t6420::sim
