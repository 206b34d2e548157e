#include "app/qt/picture_import.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cstring>

namespace t6420 {

namespace {

// A drawing has no size of its own worth keeping: it is drawn large enough that shrinking it
// to the logo averages several of its pixels into each logo pixel.
constexpr int kSvgOversample = 4;
// Larger pictures are read at this size at most (keeping their shape): a logo pixel still
// averages many of their pixels, and a camera's picture does not take hundreds of megabytes.
constexpr int kMaxSide = 4096;

std::optional<QImage> RenderSvg(const QString& path) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return std::nullopt;
    }
    QSizeF size = renderer.defaultSize();
    if (size.isEmpty()) {
        size = renderer.viewBoxF().size();
    }
    if (size.isEmpty()) {
        return std::nullopt;
    }
    const double grow = std::max(kSvgOversample * static_cast<double>(kLogoWidth) / size.width(),
                                 kSvgOversample * static_cast<double>(kLogoHeight) / size.height());
    QSize pixels = (size * grow).toSize().expandedTo(QSize(1, 1));
    if (pixels.width() > kMaxSide || pixels.height() > kMaxSide) {
        pixels = pixels.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

}  // namespace

std::optional<GreyImage> ReadPicture(const QString& path) {
    std::optional<QImage> decoded;
    if (QFileInfo(path).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0 ||
        QFileInfo(path).suffix().compare(QStringLiteral("svgz"), Qt::CaseInsensitive) == 0) {
        decoded = RenderSvg(path);
    } else {
        QImageReader reader(path);
        reader.setAutoTransform(true);  // a photo's orientation tag
        const QSize full = reader.size();
        if (full.width() > kMaxSide || full.height() > kMaxSide) {
            reader.setScaledSize(
                full.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        }
        QImage image = reader.read();
        if (!image.isNull()) {
            decoded = std::move(image);
        }
    }
    if (!decoded || decoded->isNull()) {
        return std::nullopt;
    }
    // Transparency over white paper, then grey by luminance.
    QImage flat(decoded->size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, *decoded);
    }
    const QImage grey = flat.convertToFormat(QImage::Format_Grayscale8);
    GreyImage out(grey.width(), grey.height());
    for (int y = 0; y < grey.height(); ++y) {
        std::memcpy(&out.at(0, y), grey.constScanLine(y), static_cast<std::size_t>(grey.width()));
    }
    return out;
}

QString ProposedLogoPath(const QString& picturePath) {
    const QFileInfo info(picturePath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-128x48.bmp"));
}

}  // namespace t6420
