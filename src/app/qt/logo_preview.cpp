/*
 * Draws a logo preview at a fixed scale. Show stores the content, renders it once into a greyscale
 * QImage, sets the tooltip to the message, schedules a repaint and emits shown. paintEvent only
 * copies that image and, when there is a message, draws it centred over the image.
 */
#include "app/qt/logo_preview.h"

#include <QFontMetrics>
#include <QPainter>

#include <cstring>

namespace t6420 {

LogoPreview::LogoPreview(int scale, QWidget* parent) : QWidget(parent), m_scale(scale) {
    setFocusPolicy(Qt::NoFocus);
    // The widget's size is fixed at the preview's dimensions in display pixels times the scale, so
    // Render's picture covers it exactly.
    setFixedSize(kPreviewColumns * m_scale, kPreviewRows * m_scale);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Starts with an empty content, so a blank panel is ready before the first real Show.
    Show({});
}

QImage LogoPreview::Render(const std::optional<DisplayImage>& image, int scale) {
    const PreviewPicture grey = RenderPreview(image, scale);
    QImage picture(grey.width, grey.height, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height; ++y) {
        // The rows are copied one at a time because a QImage's scan lines are aligned to 4 bytes
        // and may be wider than the grey buffer's rows.
        std::memcpy(picture.scanLine(y),
                    grey.grey.data() + static_cast<std::size_t>(y * grey.width),
                    static_cast<std::size_t>(grey.width));
    }
    return picture;
}

void LogoPreview::Show(const PreviewContent& content) {
    m_content = content;
    m_picture = Render(m_content.image, m_scale);
    setToolTip(reason());
    update();
    emit shown();
}

void LogoPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_picture);
    if (!m_content.reason.empty()) {
        // One line: a long path is shortened in the middle, the tooltip has all of it.
        const QRect panel = rect().adjusted(2 * m_scale, m_scale, -2 * m_scale, -m_scale);
        p.setPen(QColor(kPreviewPixel, kPreviewPixel, kPreviewPixel));
        p.setFont(font());
        p.drawText(panel, Qt::AlignCenter,
                   fontMetrics().elidedText(reason(), Qt::ElideMiddle, panel.width()));
    }
}

}  // namespace t6420
