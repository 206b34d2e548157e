#pragma once
// Pictures of the simulated display for a person to look at: a PNG or PBM file, scaled up, and
// a half-block drawing for the terminal.
//
// What they show: with the display on, each pixel whose image bit is 1 is dark on a light panel.
// With the display off the panel is unlit: the PNG shows it mid-grey with the stored logo only
// faintly, so one can still check what was downloaded; the PBM (black and white only) and the
// terminal show it blank. A dark frame one display pixel wide marks the panel's edge.

#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/png.h"

namespace t6420::sim {

inline constexpr int kDisplayWidth = 128;
inline constexpr int kDisplayHeight = 48;

// The image's page layout: byte 128 p + x holds column x of rows 8p..8p+7, bit k for row 8p+k.
bool PixelOn(const Image& image, int x, int y);

// Grey levels of the PNG.
inline constexpr std::uint8_t kPanelLit = 0xE8;
inline constexpr std::uint8_t kPixelLit = 0x18;
inline constexpr std::uint8_t kPanelUnlit = 0xB0;
inline constexpr std::uint8_t kPixelUnlit = 0xA0;
inline constexpr std::uint8_t kFrame = 0x88;  // mid-grey: a lit pixel at the edge stays visible

// The panel plus its frame, each display pixel `scale` x `scale` picture pixels:
// (128 + 2) x scale wide, (48 + 2) x scale high. The display's pixel (x, y) covers the picture
// pixels from ((x + 1) scale, (y + 1) scale).
GreyPicture RenderDisplay(const Image& image, bool displayOn, int scale);

// Binary PBM (P4) of the same layout: 1 = black.
std::vector<std::uint8_t> EncodePbm(const Image& image, bool displayOn, int scale);

// 24 lines of 128 cells, each cell two display rows (upper and lower half blocks), inside a
// box-drawing frame; UTF-8, every line ended by '\n'.
std::string HalfBlockText(const Image& image, bool displayOn);

}  // namespace t6420::sim
