#include "app/qt/logo_preview.h"

#include <QFontMetrics>
#include <QPainter>

#include "core/messages.h"
#include "logo/logo_file.h"

namespace t6420 {

namespace {

constexpr int kColumns = static_cast<int>(kLogoWidth) + 2;  // with the frame
constexpr int kRows = static_cast<int>(kLogoHeight) + 2;

// Keeps the last message instead of showing it.
class ReasonSink : public IMessageSink {
  public:
    void ShowMessage(const std::string& text, const std::string&, MessageIcon) override {
        reason = QString::fromStdString(text);
    }
    QString reason;
};

bool PixelOn(const DisplayImage& image, int x, int y) {
    return ((image[static_cast<std::size_t>(128 * (y / 8) + x)] >> (y % 8)) & 1u) != 0;
}

}  // namespace

PreviewContent LoadPreview(const std::string& path) {
    if (path.empty()) {
        return {};  // nothing chosen yet: a blank panel rather than a complaint
    }
    TransferMembers members;
    ReasonSink sink;
    if (LoadLogoFile(path, members, sink) == 1) {
        return {members.m_image, {}};
    }
    return {std::nullopt, sink.reason};
}

LogoPreview::LogoPreview(int scale, QWidget* parent) : QWidget(parent), m_scale(scale) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kColumns * m_scale, kRows * m_scale);
    setAttribute(Qt::WA_OpaquePaintEvent);
    Show({});
}

QImage LogoPreview::Render(const DisplayImage& image, int scale) {
    QImage picture(kColumns * scale, kRows * scale, QImage::Format_Grayscale8);
    for (int py = 0; py < picture.height(); ++py) {
        uchar* line = picture.scanLine(py);
        const int y = py / scale - 1;
        for (int px = 0; px < picture.width(); ++px) {
            const int x = px / scale - 1;
            const bool inPanel = x >= 0 && x < static_cast<int>(kLogoWidth) && y >= 0 &&
                                 y < static_cast<int>(kLogoHeight);
            line[px] = static_cast<uchar>(!inPanel               ? kFrame
                                          : PixelOn(image, x, y) ? kPixel
                                                                 : kPanel);
        }
    }
    return picture;
}

void LogoPreview::Show(const PreviewContent& content) {
    m_content = content;
    if (m_content.image) {
        m_picture = Render(*m_content.image, m_scale);
    } else {
        m_picture = QImage(width(), height(), QImage::Format_Grayscale8);
        m_picture.fill(QColor(kFrame, kFrame, kFrame));
        QPainter p(&m_picture);
        p.fillRect(m_scale, m_scale, width() - 2 * m_scale, height() - 2 * m_scale,
                   QColor(kBlankPanel, kBlankPanel, kBlankPanel));
    }
    setToolTip(m_content.reason);
    update();
    emit shown();
}

void LogoPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_picture);
    if (!m_content.reason.isEmpty()) {
        // One line: a long path is shortened in the middle, the tooltip has all of it.
        const QRect panel = rect().adjusted(2 * m_scale, m_scale, -2 * m_scale, -m_scale);
        p.setPen(QColor(kPixel, kPixel, kPixel));
        p.setFont(font());
        p.drawText(panel, Qt::AlignCenter,
                   fontMetrics().elidedText(m_content.reason, Qt::ElideMiddle, panel.width()));
    }
}

}  // namespace t6420
