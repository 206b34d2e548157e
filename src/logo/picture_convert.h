#pragma once
// Any picture turned into a logo: scaling to 128 x 48, then thresholding or dithering down to
// the two palette indices. Pure functions over an 8-bit grey buffer, free of any toolkit, so
// every front end (Qt, Win32, the command line) converts a picture the same way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bus/types.h"

namespace t6420 {

// 0 is black, 255 white; row-major, the top row first, `width` x `height` bytes.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    GreyImage() = default;
    GreyImage(int w, int h, std::uint8_t fill = 255);
    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    std::uint8_t& at(int x, int y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    bool valid() const {
        return width > 0 && height > 0 &&
               pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

// Palette indices of the same layout: 0 black (lit on the instrument), 1 white.
struct IndexImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;

    std::uint8_t at(int x, int y) const {
        return indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)];
    }
};

enum class FitMode {
    Fit,   // the whole picture, centred, white bars where the aspect ratios differ
    Fill,  // the logo area covered, the picture's overhang cut off equally on both sides
};

// Scales `picture` to 128 x 48 by area averaging: each logo pixel takes the mean of the picture
// area it covers (white where it covers a bar). An invalid picture gives a white logo.
GreyImage ScaleToLogo(const GreyImage& picture, FitMode mode);

// Otsu's threshold: the grey level t that best splits the picture into dark (grey < t) and light
// (grey >= t), in 1..255. When several levels split equally well (a two-level picture, a flat
// one), the middle of them, so that a black-and-white picture splits at 128.
std::uint8_t OtsuThreshold(const GreyImage& picture);

// Index 0 where grey < threshold, else 1.
IndexImage Threshold(const GreyImage& picture, std::uint8_t threshold);

// Floyd–Steinberg error diffusion, row by row left to right: a pixel goes black below 128, and
// its error goes 7/16 right, 3/16 below left, 5/16 below, 1/16 below right. Pure black and
// pure white pass through unchanged.
IndexImage Dither(const GreyImage& picture);

// Swaps the two indices.
void Invert(IndexImage& image);

enum class ToneMode { Threshold, Dither };

struct ConvertOptions {
    FitMode fit = FitMode::Fit;
    ToneMode tone = ToneMode::Threshold;
    std::optional<std::uint8_t> threshold;  // none: Otsu's
    bool invert = false;
};

struct ConvertResult {
    IndexImage logo;             // 128 x 48
    std::uint8_t threshold = 0;  // the level used (Otsu's when none was given); 0 when dithered
};

// The whole chain: scale, then threshold or dither, then invert.
ConvertResult ConvertPicture(const GreyImage& picture, const ConvertOptions& options);

}  // namespace t6420
