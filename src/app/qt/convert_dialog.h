#pragma once
// The small dialog that turns a picture into a logo file: fit or fill, threshold (Otsu's level
// or the slider's) or dithering, invert, transparent parts unlit or lit, with a live preview of
// the display and what is worth knowing about the picture (read scaled, an animation's first
// frame, transparency); "Save as" writes the logo as a plain 1-bit BMP and closes the dialog.

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <optional>

#include "logo/picture_convert.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace t6420 {

class LogoPreview;

class ConvertDialog : public QDialog {
    Q_OBJECT
  public:
    ConvertDialog(DecodedPicture picture, QString picturePath, QWidget* parent = nullptr);

    // Lets tests choose the file name without a file dialog: given the proposed path, returns
    // the chosen one, empty for cancel.
    using SaveHook = std::function<QString(const QString& proposed)>;
    void SetSaveHook(SaveHook hook) { m_saveHook = std::move(hook); }

    // The written file's path once "Save as" has succeeded.
    const QString& savedPath() const { return m_savedPath; }
    const ConvertResult& conversion() const { return m_result; }
    ConvertOptions options() const;

    QRadioButton* fitButton() const { return m_fit; }
    QRadioButton* fillButton() const { return m_fill; }
    QRadioButton* thresholdButton() const { return m_threshold; }
    QRadioButton* ditherButton() const { return m_dither; }
    QCheckBox* automaticBox() const { return m_automatic; }
    QSlider* levelSlider() const { return m_level; }
    QCheckBox* invertBox() const { return m_invert; }
    // Shown only for a picture with transparency.
    QCheckBox* transparentLitBox() const { return m_transparentLit; }
    QPushButton* saveButton() const { return m_save; }
    LogoPreview* preview() const { return m_preview; }
    QString statusText() const;
    // The lines about the picture, one a line; empty when there is nothing to tell.
    QString noticeText() const;

  private:
    void Update();
    void Save();

    DecodedPicture m_picture;
    // The picture over its transparent parts' tone, for unlit and for lit, and that scaled to
    // the logo for Fit and for Fill: each made once, so that dragging the slider over a large
    // photo stays quick.
    std::array<std::optional<FlatPicture>, 2> m_flat;
    std::array<std::array<std::optional<GreyImage>, 2>, 2> m_scaled;
    QString m_picturePath;
    ConvertResult m_result;
    QString m_savedPath;
    SaveHook m_saveHook;
    QRadioButton* m_fit = nullptr;
    QRadioButton* m_fill = nullptr;
    QRadioButton* m_threshold = nullptr;
    QRadioButton* m_dither = nullptr;
    QCheckBox* m_automatic = nullptr;
    QSlider* m_level = nullptr;
    QLabel* m_levelText = nullptr;
    QCheckBox* m_invert = nullptr;
    QCheckBox* m_transparentLit = nullptr;
    QLabel* m_notices = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_save = nullptr;
    LogoPreview* m_preview = nullptr;
};

}  // namespace t6420
