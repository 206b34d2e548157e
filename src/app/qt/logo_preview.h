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

#include "logo/display_preview.h"

namespace t6420 {

class LogoPreview : public QWidget {
    Q_OBJECT
  public:
    explicit LogoPreview(int scale, QWidget* parent = nullptr);

    void Show(const PreviewContent& content);
    const std::optional<DisplayImage>& image() const { return m_content.image; }
    QString reason() const { return QString::fromStdString(m_content.reason); }
    int scale() const { return m_scale; }

    // The picture of `image` (or of a blank panel), as RenderPreview lays it out.
    static QImage Render(const std::optional<DisplayImage>& image, int scale);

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
