#pragma once
// The logo as the instrument's display will show it: drawn from the display image that a
// download would send, each display pixel a square of `scale` x `scale` screen pixels, in the
// greys of a lit monochrome panel inside a thin dark frame (the simulator's picture looks the
// same). When the logo file fails a check, the panel stays blank and shows the check's message.

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "logo/types.h"

namespace t6420 {

// What the preview shows for a logo field's text.
struct PreviewContent {
    std::optional<DisplayImage> image;  // the file passed every check
    QString reason;                     // else the failed check's message; empty for no path
};

// Runs the logo file checks and the conversion on `path`, as a download does, without a message
// box: a failed check's message becomes the reason.
PreviewContent LoadPreview(const std::string& path);

class LogoPreview : public QWidget {
    Q_OBJECT
  public:
    // Greys of the panel, as on the instrument with its display on.
    static constexpr int kPanel = 0xE8;
    static constexpr int kPixel = 0x18;
    static constexpr int kFrame = 0x88;  // mid-grey: a lit pixel at the edge stays visible
    static constexpr int kBlankPanel = 0xB0;

    explicit LogoPreview(int scale, QWidget* parent = nullptr);

    void Show(const PreviewContent& content);
    const std::optional<DisplayImage>& image() const { return m_content.image; }
    const QString& reason() const { return m_content.reason; }
    int scale() const { return m_scale; }

    // The picture of `image`: (128 + 2) x scale by (48 + 2) x scale, the frame one display
    // pixel wide; display pixel (x, y) starts at ((x + 1) scale, (y + 1) scale).
    static QImage Render(const DisplayImage& image, int scale);

  signals:
    // After every Show, so that a test can wait for the update of a typed path.
    void shown();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_scale;
    PreviewContent m_content;
    QImage m_picture;
};

}  // namespace t6420
