/*
 * Turns a decoded picture into a two-tone 128 x 48 logo. Flatten lays any transparency onto a lit
 * or unlit backdrop. ScaleToLogo fits or fills the logo by area-weighted averaging, with bars
 * where the picture does not reach. ConvertPicture then thresholds the result (with Otsu's level
 * when none is given) or dithers it, and may invert it. Around this sit the helpers a loader
 * needs: telling a non-BMP picture by its name or first bytes, finding a cut-short JPEG, reading
 * its EXIF orientation, and Oriented, which turns the pixels and alpha to match. PictureNotices
 * and PictureFaultText put what happened into words for a person.
 */
#include "logo/picture_convert.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace t6420 {

// A negative width or height gives an empty pixel vector, while the fields keep the values given.
GreyImage::GreyImage(int w, int h, std::uint8_t fill)
    : width(w),
      height(h),
      pixels(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)),
             fill) {}

namespace {

constexpr int kWidth = static_cast<int>(kLogoWidth);
constexpr int kHeight = static_cast<int>(kLogoHeight);
constexpr double kWhite = 255.0;

struct Weight {
    int source;
    double share;  // of the logo pixel's extent along this axis
};

// For each of `logoSize` logo pixels along one axis, the picture pixels it covers and by how
// much. The picture, `size` pixels long, is scaled by `scale` and starts at `offset` in logo
// pixels (negative when cropped). Shares sum to less than 1 where a pixel covers a bar.
std::vector<std::vector<Weight>> AxisWeights(int logoSize, int size, double scale, double offset) {
    // Logo pixel `out` spans [out, out+1). Mapped back to the picture, that is
    // [(out-offset)/scale, (out+1-offset)/scale), clipped to [0, size). Each picture pixel it
    // overlaps is weighted by overlap*scale, its share of the logo pixel. For example, with a
    // 256-pixel axis, scale 0.5 and offset 0, logo pixel 3 covers picture pixels 6 and 7, each
    // with share 0.5. A logo pixel that lies wholly in a bar gets no weights.
    std::vector<std::vector<Weight>> weights(static_cast<std::size_t>(logoSize));
    for (int out = 0; out < logoSize; ++out) {
        const double from = std::max(0.0, (out - offset) / scale);
        const double to = std::min(static_cast<double>(size), (out + 1 - offset) / scale);
        for (int i = static_cast<int>(std::floor(from)); i < size && i < to; ++i) {
            const double overlap = std::min(to, i + 1.0) - std::max(from, static_cast<double>(i));
            if (overlap > 0) {
                weights[static_cast<std::size_t>(out)].push_back({i, overlap * scale});
            }
        }
    }
    return weights;
}

double Sum(const std::vector<Weight>& weights) {
    double sum = 0;
    for (const auto& w : weights) {
        sum += w.share;
    }
    return sum;
}

std::uint8_t ToGrey(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

GreyImage ScaleToLogo(const GreyImage& picture, FitMode mode, std::uint8_t bars) {
    GreyImage logo(kWidth, kHeight, bars);
    if (!picture.valid()) {
        return logo;
    }
    const double sx = static_cast<double>(kWidth) / picture.width;
    const double sy = static_cast<double>(kHeight) / picture.height;
    // Fit takes the smaller scale, so the whole picture shows and bars fill the rest; any other
    // mode takes the larger scale, so the logo is filled and the picture is cropped. For a 64 x 64
    // picture, sx is 2 and sy is 0.75. Fit gives 48 x 48 at offsetX 40; the other gives 128 x 128
    // at offsetY -40, losing 40 rows at the top and at the bottom.
    const double scale = mode == FitMode::Fit ? std::min(sx, sy) : std::max(sx, sy);
    const double offsetX = (kWidth - picture.width * scale) / 2;
    const double offsetY = (kHeight - picture.height * scale) / 2;
    const auto columns = AxisWeights(kWidth, picture.width, scale, offsetX);
    const auto rows = AxisWeights(kHeight, picture.height, scale, offsetY);
    for (int y = 0; y < kHeight; ++y) {
        const auto& wy = rows[static_cast<std::size_t>(y)];
        const double rowCover = Sum(wy);
        for (int x = 0; x < kWidth; ++x) {
            const auto& wx = columns[static_cast<std::size_t>(x)];
            double value = 0;
            for (const auto& r : wy) {
                double line = 0;
                for (const auto& c : wx) {
                    line += c.share * picture.at(c.source, r.source);
                }
                value += r.share * line;
            }
            // What the picture does not cover is bar.
            value += bars * (1.0 - rowCover * Sum(wx));
            logo.at(x, y) = ToGrey(value);
        }
    }
    return logo;
}

std::uint8_t OtsuThreshold(const GreyImage& picture) {
    std::array<double, 256> histogram{};
    for (const auto g : picture.pixels) {
        histogram[g] += 1;
    }
    double total = 0;
    double totalSum = 0;
    for (int g = 0; g < 256; ++g) {
        total += histogram[static_cast<std::size_t>(g)];
        totalSum += g * histogram[static_cast<std::size_t>(g)];
    }
    // Between-class variance, times total squared, for the split below t.
    std::array<double, 256> between{};
    double dark = 0;
    double darkSum = 0;
    // between[t] scores the split into grey < t and the rest; a split with an empty side keeps 0.
    for (int t = 1; t < 256; ++t) {
        dark += histogram[static_cast<std::size_t>(t - 1)];
        darkSum += (t - 1) * histogram[static_cast<std::size_t>(t - 1)];
        const double light = total - dark;
        if (dark > 0 && light > 0) {
            const double d = totalSum * dark - total * darkSum;
            between[static_cast<std::size_t>(t)] = d * d / (dark * light);
        }
    }
    // The strict comparison keeps the lowest t of a maximum.
    int first = 1;
    for (int t = 2; t < 256; ++t) {
        if (between[static_cast<std::size_t>(t)] > between[static_cast<std::size_t>(first)]) {
            first = t;
        }
    }
    // The same sums give the same value, so the run of best splits compares equal.
    int last = first;
    while (last + 1 < 256 && between[static_cast<std::size_t>(last + 1)] ==
                                 between[static_cast<std::size_t>(first)]) {
        ++last;
    }
    // The middle of the run of tied splits is returned. If a picture has only 0 and 255, every t
    // from 1 to 255 ties, so the result is 128. An empty or single-tone picture scores 0
    // everywhere and also gives 128.
    return static_cast<std::uint8_t>((first + last) / 2);
}

IndexImage Threshold(const GreyImage& picture, std::uint8_t threshold) {
    IndexImage out{picture.width, picture.height, {}};
    out.indices.reserve(picture.pixels.size());
    for (const auto g : picture.pixels) {
        // Index 0 is the dark tone and 1 the light one; a threshold of 0 makes every pixel 1.
        out.indices.push_back(g < threshold ? 0 : 1);
    }
    return out;
}

// Floyd–Steinberg error diffusion. The output starts all 1, so an invalid picture comes back all
// light.
IndexImage Dither(const GreyImage& picture) {
    IndexImage out{picture.width, picture.height,
                   std::vector<std::uint8_t>(picture.pixels.size(), 1)};
    if (!picture.valid()) {
        return out;
    }
    const int w = picture.width;
    // The current row and the next, one pixel wider on each side so that the error needs no
    // bounds test; what falls off the picture is dropped.
    std::vector<double> current(static_cast<std::size_t>(w) + 2, 0.0);
    std::vector<double> next(current.size(), 0.0);
    for (int y = 0; y < picture.height; ++y) {
        std::fill(next.begin(), next.end(), 0.0);
        for (int x = 0; x < w; ++x) {
            const auto at = static_cast<std::size_t>(x) + 1;
            // The pixel's grey plus the error carried in from its left neighbour and from the row
            // above.
            const double value = picture.at(x, y) + current[at];
            const bool black = value < 128;
            out.indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                        static_cast<std::size_t>(x)] = black ? 0 : 1;
            const double error = value - (black ? 0.0 : kWhite);
            current[at + 1] += error * 7 / 16;
            next[at - 1] += error * 3 / 16;
            next[at] += error * 5 / 16;
            next[at + 1] += error * 1 / 16;
        }
        // The swap makes the error gathered for the next row current; the old row is cleared at
        // the top of the loop before it is reused.
        std::swap(current, next);
    }
    return out;
}

void Invert(IndexImage& image) {
    for (auto& i : image.indices) {
        i = i == 0 ? 1 : 0;
    }
}

ConvertResult ConvertPicture(const GreyImage& picture, const ConvertOptions& options) {
    const GreyImage scaled = ScaleToLogo(picture, options.fit);
    ConvertResult result;
    if (options.tone == ToneMode::Dither) {
        result.logo = Dither(scaled);
    } else {
        // When a level is given it is used as is; otherwise the Otsu level of the scaled picture
        // is used. result.threshold is set only on this path.
        result.threshold = options.threshold.value_or(OtsuThreshold(scaled));
        result.logo = Threshold(scaled, result.threshold);
    }
    if (options.invert) {
        Invert(result.logo);
    }
    return result;
}

namespace {

constexpr std::uint8_t kMidGrey = 128;

// Under this share of the opaque part contrasting with the transparent parts' tone, the opaque
// part counts as vanishing into it: a few anti-aliased edge pixels do not make a logo visible.
constexpr double kVisibleShare = 0.01;

// Compares as unsigned bytes, so signatures such as \x89 and \xFF match whatever the signedness of
// char.
bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

std::string Size(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

FlatPicture Flatten(const DecodedPicture& picture, Transparency transparent) {
    // Unlit lays transparent parts on white (255); any other mode lays them on black (0).
    const int backdrop = transparent == Transparency::Unlit ? 255 : 0;
    FlatPicture flat{picture.grey, static_cast<std::uint8_t>(backdrop), false};
    const auto& grey = picture.grey.pixels;
    const auto& alpha = picture.alpha;
    if (alpha.size() != grey.size()) {
        flat.background = 255;  // opaque: nothing to take the tone, and bars stay white
        return flat;
    }
    std::size_t opaque = 0;
    std::size_t contrasting = 0;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        if (alpha[i] >= kMidGrey) {
            ++opaque;
            // An opaque pixel contrasts when it is dark (below 128) on a white backdrop, or light
            // on a black one.
            contrasting += (grey[i] < kMidGrey) == (backdrop == 255);
        }
    }
    // The tones are swapped when fewer than 1% of opaque pixels contrast. For example, with 1000
    // opaque pixels on white and only 5 of them dark, 5 < 10, so the picture is inverted before it
    // is laid down and stays visible.
    flat.tonesSwapped = opaque > 0 && static_cast<double>(contrasting) <
                                          kVisibleShare * static_cast<double>(opaque);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const int g = flat.tonesSwapped ? 255 - grey[i] : grey[i];
        const int a = alpha[i];
        // Alpha blend with rounding. With a=128, g=0 and backdrop 255, the result is (0 + 127*255
        // + 127)/255 = 127.
        flat.grey.pixels[i] = static_cast<std::uint8_t>((a * g + (255 - a) * backdrop + 127) / 255);
    }
    return flat;
}

std::vector<std::string> PictureNotices(const DecodedPicture& picture, const FlatPicture& flat,
                                        Transparency transparent) {
    // One sentence for each condition that applies, in a fixed order; the list is empty when none
    // does.
    std::vector<std::string> lines;
    if (picture.scaled()) {
        lines.push_back("The picture is " + Size(picture.storedWidth, picture.storedHeight) +
                        " pixels; it was scaled to " +
                        Size(picture.grey.width, picture.grey.height) + " to be read.");
    }
    if (picture.frames > 1) {
        lines.push_back("An animation of " + std::to_string(picture.frames) +
                        " frames: only the first frame is used.");
    }
    if (picture.transparent()) {
        lines.push_back(transparent == Transparency::Unlit
                            ? "Transparent parts count as background (unlit)."
                            : "Transparent parts count as lit.");
    }
    if (flat.tonesSwapped) {
        lines.push_back(transparent == Transparency::Unlit
                            ? "The picture is light on transparency: its light parts are lit."
                            : "The picture is dark on transparency: its dark parts are unlit.");
    }
    return lines;
}

bool IsPictureFile(std::string_view fileName, std::span<const std::uint8_t> head) {
    const auto slash = fileName.find_last_of("/\\");
    const std::string_view base =
        slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = base.rfind('.');
    std::string suffix;
    if (dot != std::string_view::npos) {
        for (const char c : base.substr(dot + 1)) {
            suffix.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    // A BMP, known by its suffix or its "BM" start, is never called a picture file, even if other
    // bytes would match below.
    if (suffix == "bmp" || StartsWith(head, "BM")) {
        return false;
    }
    static constexpr std::string_view kSuffixes[] = {"png", "jpg", "jpeg", "gif", "svg", "svgz"};
    // The suffix is lower-cased first, so "LOGO.PNG" counts. A name without a dot has an empty
    // suffix and is judged by its first bytes alone.
    if (std::find(std::begin(kSuffixes), std::end(kSuffixes), suffix) != std::end(kSuffixes)) {
        return true;
    }
    // PNG, JPEG, GIF, gzip (a compressed drawing), and an SVG drawing's XML.
    static constexpr std::string_view kSignatures[] = {"\x89PNG",  "\xFF\xD8\xFF", "GIF8",
                                                       "\x1F\x8B", "<?xml",        "<svg"};
    return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                       [&](std::string_view s) { return StartsWith(head, s); });
}

bool IsTruncatedJpeg(std::span<const std::uint8_t> bytes) {
    if (!StartsWith(bytes, "\xFF\xD8")) {
        return false;  // not a JPEG
    }
    // The segments before the first scan, each a marker and a length that counts itself; the
    // length skips an embedded thumbnail, whose own end marker must not count.
    std::size_t at = 2;
    while (true) {
        // Running out of bytes before the first scan means the file was cut short.
        if (at + 1 >= bytes.size()) {
            return true;
        }
        if (bytes[at] != 0xFF) {
            return false;  // damaged, not cut short: the reader says what it makes of it
        }
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;  // a fill byte
            continue;
        }
        if (marker == 0xD9) {
            return false;  // an end before any scan: nothing is missing
        }
        // TEM (0x01) and the restart markers RST0 to RST7 carry no length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;  // markers without a length
            continue;
        }
        if (at + 3 >= bytes.size()) {
            return true;
        }
        const std::size_t length = (static_cast<std::size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
        // The length counts its own two bytes but not the marker's. An APP0 of length 16 at offset
        // 2 puts the next marker at 20.
        at += 2 + length;
        // After the start of scan, `at` points past the scan header. If it lies beyond the end,
        // the search below finds nothing and the file counts as cut short.
        if (marker == 0xDA) {
            break;
        }
    }
    // In the entropy-coded data a 0xFF byte is followed by 0x00 or a restart marker, so the first
    // FF D9 after the scan's header is the end of the image.
    for (std::size_t i = at; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9) {
            return false;
        }
    }
    return true;
}

std::string PictureFaultText(PictureFault fault, const std::string& fileName) {
    switch (fault) {
        case PictureFault::NotAPicture:
            // Returns no text for this fault.
            return {};
        case PictureFault::Unreadable:
            return fileName + " cannot be read as a picture.";
        case PictureFault::Truncated:
            return fileName +
                   " cannot be read as a picture: the file ends before the picture does.";
    }
    return {};
}

// Returns the EXIF orientation, 1 to 8. Anything missing, malformed or out of range gives 1, which
// is the upright picture.
int JpegOrientation(std::span<const std::uint8_t> bytes) {
    const auto be16 = [&](std::size_t at) {
        return static_cast<unsigned>(bytes[at] << 8 | bytes[at + 1]);
    };
    if (!StartsWith(bytes, "\xFF\xD8")) {
        return 1;
    }
    // The segments up to the first scan; the EXIF block is an APP1 among them.
    std::size_t at = 2;
    // Walks the marker segments until the start of scan or the first byte that is not a marker.
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] != 0xDA) {
        const std::size_t length = be16(at + 2);
        const std::size_t body = at + 4;
        const std::size_t end = at + 2 + length;
        // A length below 2 cannot count its own bytes, and an end beyond the data means the
        // segment is cut short.
        if (length < 2 || end > bytes.size()) {
            return 1;
        }
        // 14 bytes are the six of "Exif\0\0" plus the eight of a TIFF header. Only the first such
        // APP1 is read, because every path inside it returns.
        if (bytes[at + 1] == 0xE1 && end - body >= 14 &&
            StartsWith(bytes.subspan(body), std::string_view("Exif\0\0", 6))) {
            // A TIFF block: byte order, 42, where the first directory starts; offsets count from
            // the block's start.
            const std::span<const std::uint8_t> tiff = bytes.subspan(body + 6, end - body - 6);
            // "II" means little-endian; "MM" means big-endian.
            const bool little = tiff[0] == 'I' && tiff[1] == 'I';
            if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) {
                return 1;
            }
            const auto u16 = [&](std::size_t i) -> unsigned {
                return little ? static_cast<unsigned>(tiff[i] | tiff[i + 1] << 8)
                              : static_cast<unsigned>(tiff[i] << 8 | tiff[i + 1]);
            };
            const auto u32 = [&](std::size_t i) -> std::size_t {
                return little ? (std::size_t{u16(i + 2)} << 16 | u16(i))
                              : (std::size_t{u16(i)} << 16 | u16(i + 2));
            };
            // Offset 4 holds where the first directory starts, counted from the TIFF block.
            const std::size_t directory = u32(4);
            // The 42 after the byte order marks TIFF, and the directory must leave room for its
            // two-byte entry count.
            if (u16(2) != 42 || directory > tiff.size() || tiff.size() - directory < 2) {
                return 1;
            }
            const std::size_t count = u16(directory);
            for (std::size_t i = 0; i < count; ++i) {
                // Entries are 12 bytes each, after the count: tag, type, value count, then the
                // value or its offset.
                const std::size_t entry = directory + 2 + 12 * i;
                if (entry + 12 > tiff.size()) {
                    return 1;
                }
                // Tag 274 is Orientation. As a SHORT it sits in the first two bytes of the value
                // field, at entry+8.
                if (u16(entry) == 274 && u16(entry + 2) == 3) {  // a SHORT, in the entry itself
                    const unsigned value = u16(entry + 8);
                    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
                }
            }
            return 1;
        }
        at = end;
    }
    return 1;
}

DecodedPicture Oriented(DecodedPicture picture, int orientation) {
    // 1 and any value outside 2 to 8 keep the picture as it is.
    if (orientation < 2 || orientation > 8) {
        return picture;
    }
    // Tags 5 to 8 swap the sides; each tag then names where a seen pixel comes from.
    const bool swap = orientation >= 5;
    const int w = picture.grey.width;
    const int h = picture.grey.height;
    const int outW = swap ? h : w;
    const int outH = swap ? w : h;
    // Maps an output pixel to its source index in the w-wide input. For orientation 6 with a 4 x 2
    // input, the output is 2 x 4, and output (0, 0) takes source (0, 1), the input's bottom-left
    // pixel.
    const auto source = [&](int x, int y) -> std::size_t {
        int sx = x;
        int sy = y;
        switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            default:
                sx = w - 1 - y;
                sy = x;
                break;  // 8
        }
        return static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) +
               static_cast<std::size_t>(sx);
    };
    DecodedPicture out(GreyImage(outW, outH));
    // Alpha is carried along only when the input has it.
    if (picture.transparent()) {
        out.alpha.resize(out.grey.pixels.size());
    }
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            const std::size_t from = source(x, y);
            const std::size_t to = static_cast<std::size_t>(y) * static_cast<std::size_t>(outW) +
                                   static_cast<std::size_t>(x);
            out.grey.pixels[to] = picture.grey.pixels[from];
            if (picture.transparent()) {
                out.alpha[to] = picture.alpha[from];
            }
        }
    }
    // The stored sizes swap with the sides, so they match the turned pixels.
    out.storedWidth = swap ? picture.storedHeight : picture.storedWidth;
    out.storedHeight = swap ? picture.storedWidth : picture.storedHeight;
    out.frames = picture.frames;
    return out;
}

}  // namespace t6420
