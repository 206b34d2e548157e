#include "logo/picture_convert.h"

#include <algorithm>
#include <cmath>

namespace t6420 {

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

GreyImage ScaleToLogo(const GreyImage& picture, FitMode mode) {
    GreyImage logo(kWidth, kHeight);
    if (!picture.valid()) {
        return logo;
    }
    const double sx = static_cast<double>(kWidth) / picture.width;
    const double sy = static_cast<double>(kHeight) / picture.height;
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
            // What the picture does not cover is bar, and bars are white.
            value += kWhite * (1.0 - rowCover * Sum(wx));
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
    for (int t = 1; t < 256; ++t) {
        dark += histogram[static_cast<std::size_t>(t - 1)];
        darkSum += (t - 1) * histogram[static_cast<std::size_t>(t - 1)];
        const double light = total - dark;
        if (dark > 0 && light > 0) {
            const double d = totalSum * dark - total * darkSum;
            between[static_cast<std::size_t>(t)] = d * d / (dark * light);
        }
    }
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
    return static_cast<std::uint8_t>((first + last) / 2);
}

IndexImage Threshold(const GreyImage& picture, std::uint8_t threshold) {
    IndexImage out{picture.width, picture.height, {}};
    out.indices.reserve(picture.pixels.size());
    for (const auto g : picture.pixels) {
        out.indices.push_back(g < threshold ? 0 : 1);
    }
    return out;
}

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
        result.threshold = options.threshold.value_or(OtsuThreshold(scaled));
        result.logo = Threshold(scaled, result.threshold);
    }
    if (options.invert) {
        Invert(result.logo);
    }
    return result;
}

}  // namespace t6420
