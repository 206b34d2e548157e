#pragma once
// Any picture turned into a logo: scaling to 128 x 48, then thresholding or dithering down to
// the two palette indices. Pure functions over an 8-bit grey buffer, free of any toolkit, so
// every front end (Qt, Win32, the command line) converts a picture the same way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
// area it covers (`bars` where it covers a bar, white unless told). An invalid picture gives a
// logo all of that tone.
GreyImage ScaleToLogo(const GreyImage& picture, FitMode mode, std::uint8_t bars = 255);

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

// --- Picture files, as the windows' picture import reads them -----------------------------------
// The decoding is the toolkit's (Qt's readers, or WIC on Windows); what the import decides and
// tells about a picture is here, so that every window decides and tells it alike.

// A larger picture is read at this side at most, keeping its shape: a logo pixel still averages
// many of its pixels, and a camera's picture does not take hundreds of megabytes.
inline constexpr int kMaxPictureSide = 4096;

// A decoded picture: grey by luminance, its opacity, and what the file said of itself.
struct DecodedPicture {
    GreyImage grey;
    // 0 transparent to 255 opaque, laid out as `grey`; empty when the picture is opaque throughout.
    std::vector<std::uint8_t> alpha;
    // As the file gives it: larger than `grey` when the picture was read scaled down.
    int storedWidth = 0;
    int storedHeight = 0;
    int frames = 1;  // of an animation, whose first frame alone is read

    DecodedPicture() = default;
    explicit DecodedPicture(GreyImage picture)
        : grey(std::move(picture)), storedWidth(grey.width), storedHeight(grey.height) {}
    bool transparent() const { return !alpha.empty(); }
    bool scaled() const { return storedWidth > grey.width || storedHeight > grey.height; }
};

// The picture as an orientation tag (TIFF/EXIF tag 274, 1 to 8) says it is to be seen: turned
// and mirrored, its opacity and stored size with it. Other values leave it as it is.
DecodedPicture Oriented(DecodedPicture picture, int orientation);

// What transparent parts become on the display.
enum class Transparency {
    Unlit,  // background
    Lit,
};

struct FlatPicture {
    GreyImage grey;
    // The transparent parts' tone, which the bars of a fitted picture take too (ScaleToLogo).
    std::uint8_t background = 255;
    // The opaque part would have vanished into the transparent parts' tone (white on unlit, black
    // on lit), so its tones were swapped: a white logo on transparency shows lit.
    bool tonesSwapped = false;
};

// The picture over the tone that `transparent` gives its transparent parts (white for unlit,
// black for lit), partly transparent pixels mixed by their opacity.
FlatPicture Flatten(const DecodedPicture& picture, Transparency transparent);

// The lines the conversion dialog shows about a picture: read scaled, an animation, transparency.
std::vector<std::string> PictureNotices(const DecodedPicture& picture, const FlatPicture& flat,
                                        Transparency transparent);

// Why a chosen file does not reach the conversion dialog.
enum class PictureFault {
    NotAPicture,  // neither its name nor its first bytes make it a picture (a BMP among them):
                  // the logo file checks say what is wrong with it, as for any logo file
    Unreadable,   // a picture by its name or first bytes that no reader takes: corrupt, empty
    Truncated,    // a JPEG that ends before its end-of-image marker
};

struct PictureRead {
    std::optional<DecodedPicture> picture;
    PictureFault fault = PictureFault::Unreadable;  // when there is no picture
};

// The first bytes of a file that IsPictureFile looks at.
inline constexpr std::size_t kPictureHeadBytes = 16;

// Whether a file is a picture to import rather than a logo file to check: a picture file's name
// (*.png, *.jpg, *.jpeg, *.gif, *.svg, *.svgz) or first bytes, and not a BMP's (*.bmp, "BM").
bool IsPictureFile(std::string_view fileName, std::span<const std::uint8_t> head);

// Whether `bytes` begin as a JPEG and have no end-of-image marker after their first scan: the
// file was cut short, and a reader would fill the missing part with one flat tone.
bool IsTruncatedJpeg(std::span<const std::uint8_t> bytes);

// The orientation tag (274) of a JPEG's EXIF block, 1 to 8; 1 (as stored) when the file has none
// or it cannot be read. Some readers (Wine's) leave the tag to the program.
int JpegOrientation(std::span<const std::uint8_t> bytes);

// The message for a picture the import refuses, `fileName` without its folder; empty for
// NotAPicture, which the logo file checks explain.
std::string PictureFaultText(PictureFault fault, const std::string& fileName);

// The title of the file dialog that "Select" opens.
inline constexpr const char* kSelectPictureTitle = "Select a logo file or a picture";

}  // namespace t6420
