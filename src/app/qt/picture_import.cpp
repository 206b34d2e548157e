#include "app/qt/picture_import.h"

#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <thread>
#include <utility>

namespace t6420 {

namespace {

// A drawing has no size of its own worth keeping: it is drawn large enough that shrinking it
// to the logo averages several of its pixels into each logo pixel.
constexpr int kSvgOversample = 4;

QSize Bounded(QSize size) {
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
        size = size.scaled(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio);
    }
    return size.expandedTo(QSize(1, 1));
}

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
    QImage image(Bounded((size * grow).toSize()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

bool IsSvg(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QStringLiteral("svgz"), Qt::CaseInsensitive) == 0;
}

std::span<const std::uint8_t> Bytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

// Grey by qGray's weights, and the opacity when anything is less than opaque. The Win32
// window's WIC reader takes the same weights, so that both windows (and convert on either OS)
// make the same logo of a picture; Qt's own conversion to Grayscale8 weighs by the picture's
// colour space, and has changed between Qt versions.
DecodedPicture Decoded(const QImage& decoded) {
    // Unpremultiplied, the colour of a partly transparent pixel is its own.
    const QImage image = decoded.convertToFormat(QImage::Format_ARGB32);
    DecodedPicture out(GreyImage(image.width(), image.height()));
    out.alpha.resize(out.grey.pixels.size());
    bool opaque = true;
    std::size_t at = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x, ++at) {
            out.grey.pixels[at] = static_cast<std::uint8_t>(qGray(line[x]));
            out.alpha[at] = static_cast<std::uint8_t>(qAlpha(line[x]));
            opaque = opaque && out.alpha[at] == 255;
        }
    }
    if (opaque) {
        out.alpha.clear();
    }
    return out;
}

PictureRead Refused(const QString& path, PictureFault fault) {
    QFile file(path);
    QByteArray head;
    if (file.open(QIODevice::ReadOnly)) {
        head = file.read(static_cast<qint64>(kPictureHeadBytes));
    }
    PictureRead read;
    read.fault = IsPictureFile(path.toStdString(), Bytes(head)) ? fault : PictureFault::NotAPicture;
    return read;
}

}  // namespace

PictureRead ReadPicture(const QString& path) {
    if (IsSvg(path)) {
        const std::optional<QImage> drawing = RenderSvg(path);
        if (!drawing) {
            return Refused(path, PictureFault::Unreadable);
        }
        return {Decoded(*drawing), PictureFault::Unreadable};
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.peek(2) == QByteArrayLiteral("\xFF\xD8") &&
        IsTruncatedJpeg(Bytes(file.readAll()))) {
        return Refused(path, PictureFault::Truncated);
    }
    file.close();
    QImageReader reader(path);
    reader.setAutoTransform(true);  // a photo's orientation tag
    const QSize stored = reader.size();
    if (stored.width() > kMaxPictureSide || stored.height() > kMaxPictureSide) {
        reader.setScaledSize(Bounded(stored));
    }
    const int frames = reader.supportsAnimation() ? std::max(reader.imageCount(), 1) : 1;
    const QImage image = reader.read();
    if (image.isNull()) {
        return Refused(path, PictureFault::Unreadable);
    }
    DecodedPicture picture = Decoded(image);
    picture.frames = frames;
    if (stored.isValid()) {
        // The orientation tag turns the stored picture, and so its size.
        const bool turned =
            reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        picture.storedWidth = turned ? stored.height() : stored.width();
        picture.storedHeight = turned ? stored.width() : stored.height();
    }
    return {std::move(picture), PictureFault::Unreadable};
}

PictureRead ReadPictureAside(const QString& path, const PictureReader& read) {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    PictureRead result;
    QEventLoop loop;
    std::thread worker([&] {
        result = read(path);
        // Queued, so that it is taken even if the worker ends before the loop starts.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    QGuiApplication::restoreOverrideCursor();
    return result;
}

QString ProposedLogoPath(const QString& picturePath) {
    const QFileInfo info(picturePath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-128x48.bmp"));
}

}  // namespace t6420
