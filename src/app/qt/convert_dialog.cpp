/*
 * Turns a decoded picture into a 128 x 48 logo and writes it as a BMP. Every option widget calls
 * Update. Update flattens the picture over the chosen tone for transparent parts, scales it for
 * Fit or Fill, and keeps both results so they are made only once. It then converts the scaled
 * image with the current options and shows the result in the preview through the same BMP encoding
 * and decoding a saved file would go through. Save writes the latest m_result, so it always saves
 * what the preview shows.
 */
#include "app/qt/convert_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStringList>
#include <QVBoxLayout>

#include <string>

#include "app/qt/logo_preview.h"
#include "app/qt/picture_import.h"
#include "logo/bmp.h"
#include "logo/bmp_writer.h"

namespace t6420 {

namespace {

// Each display pixel of the preview is drawn as a 3 x 3 square of screen pixels.
constexpr int kPreviewScale = 3;

}  // namespace

ConvertDialog::ConvertDialog(DecodedPicture picture, QString picturePath, QWidget* parent)
    : QDialog(parent), m_picture(std::move(picture)), m_picturePath(std::move(picturePath)) {
    setWindowTitle(QStringLiteral("Convert to a 128 x 48 logo"));
    m_preview = new LogoPreview(kPreviewScale, this);

    m_fit = new QRadioButton(QStringLiteral("Fit (whole picture)"), this);
    m_fill = new QRadioButton(QStringLiteral("Fill (cropped)"), this);
    m_fit->setChecked(true);
    auto* sizeGroup = new QButtonGroup(this);
    sizeGroup->addButton(m_fit);
    sizeGroup->addButton(m_fill);

    m_threshold = new QRadioButton(QStringLiteral("Threshold"), this);
    m_dither = new QRadioButton(QStringLiteral("Dithering (Floyd-Steinberg)"), this);
    m_threshold->setChecked(true);
    auto* toneGroup = new QButtonGroup(this);
    toneGroup->addButton(m_threshold);
    toneGroup->addButton(m_dither);
    m_automatic = new QCheckBox(QStringLiteral("Automatic (Otsu)"), this);
    m_automatic->setChecked(true);
    m_level = new QSlider(Qt::Horizontal, this);
    // The level runs from 1 to 255, matching the uint8_t that options() casts it to.
    m_level->setRange(1, 255);
    m_levelText = new QLabel(this);
    // Reserves room for three digits, so the label's width does not change as the number changes.
    m_levelText->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("000")));

    m_invert = new QCheckBox(QStringLiteral("Invert"), this);
    m_transparentLit = new QCheckBox(QStringLiteral("Transparent is lit"), this);
    // A picture without transparency has nothing for this box to change, so the box stays hidden.
    m_transparentLit->setVisible(m_picture.transparent());
    m_notices = new QLabel(this);
    m_notices->setWordWrap(true);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(QStringLiteral("Save as"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);

    auto* options = new QGridLayout;
    options->addWidget(new QLabel(QStringLiteral("Size:"), this), 0, 0);
    options->addWidget(m_fit, 0, 1);
    options->addWidget(m_fill, 0, 2, 1, 2);
    options->addWidget(new QLabel(QStringLiteral("Tone:"), this), 1, 0);
    options->addWidget(m_threshold, 1, 1);
    options->addWidget(m_automatic, 1, 2, 1, 2);
    options->addWidget(m_level, 2, 1, 1, 2);
    options->addWidget(m_levelText, 2, 3);
    options->addWidget(m_dither, 3, 1, 1, 3);
    options->addWidget(m_invert, 4, 1, 1, 3);
    options->addWidget(m_transparentLit, 5, 1, 1, 3);
    options->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("%1 (%2 x %3)")
                                     .arg(QFileInfo(m_picturePath).fileName())
                                     .arg(m_picture.storedWidth)
                                     .arg(m_picture.storedHeight),
                                 this));
    layout->addWidget(m_preview, 0, Qt::AlignHCenter);
    layout->addWidget(m_notices);
    layout->addLayout(options);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    // The dialog takes the layout's size, so it grows and shrinks as the notices appear and
    // disappear.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Only the button being turned on triggers Update, because switching within a group also emits
    // toggled(false) for the other button, and that would update twice.
    for (QRadioButton* b : {m_fit, m_fill, m_threshold, m_dither}) {
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) {
                Update();
            }
        });
    }
    connect(m_automatic, &QCheckBox::toggled, this, [this] { Update(); });
    connect(m_invert, &QCheckBox::toggled, this, [this] { Update(); });
    connect(m_transparentLit, &QCheckBox::toggled, this, [this] { Update(); });
    // Moving the slider by hand chooses that level; Update sets it with signals blocked.
    connect(m_level, &QSlider::valueChanged, this, [this] {
        // Blocking the box keeps its toggled handler from running Update a second time; this
        // handler's own Update then reads the slider's value as the level.
        const QSignalBlocker block(m_automatic);
        m_automatic->setChecked(false);
        Update();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Fills the preview and the level for the initial settings before the dialog is shown.
    Update();
}

// Builds the conversion options from the widgets' current state.
ConvertOptions ConvertDialog::options() const {
    ConvertOptions o;
    o.fit = m_fill->isChecked() ? FitMode::Fill : FitMode::Fit;
    o.tone = m_dither->isChecked() ? ToneMode::Dither : ToneMode::Threshold;
    // The slider's value is used only when Automatic is off; otherwise the threshold keeps the
    // default value of ConvertOptions.
    if (!m_automatic->isChecked()) {
        o.threshold = static_cast<std::uint8_t>(m_level->value());
    }
    o.invert = m_invert->isChecked();
    return o;
}

QString ConvertDialog::statusText() const {
    return m_status->text();
}

QString ConvertDialog::noticeText() const {
    return m_notices->text();
}

void ConvertDialog::Update() {
    const ConvertOptions o = options();
    const Transparency transparent =
        m_transparentLit->isChecked() ? Transparency::Lit : Transparency::Unlit;
    // Index 0 holds the unlit tone and index 1 the lit tone, for both caches.
    const std::size_t tone = transparent == Transparency::Lit ? 1 : 0;
    auto& flat = m_flat[tone];
    if (!flat) {
        flat = Flatten(m_picture, transparent);
    }
    // The second index selects the scaling mode: 0 for Fit and 1 for Fill. Changing only the level
    // or Invert therefore reuses the cached scaled image.
    auto& scaled = m_scaled[tone][o.fit == FitMode::Fill ? 1 : 0];
    if (!scaled) {
        scaled = ScaleToLogo(flat->grey, o.fit, flat->background);
    }
    QStringList notices;
    for (const auto& line : PictureNotices(m_picture, *flat, transparent)) {
        notices.append(QString::fromStdString(line));
    }
    m_notices->setText(notices.join(QLatin1Char('\n')));
    m_notices->setVisible(!notices.isEmpty());
    // Already the logo's size, the picture passes the scaling unchanged.
    m_result = ConvertPicture(*scaled, o);
    // Under dithering the level has no effect, so both the box and the slider are disabled.
    const bool thresholding = !m_dither->isChecked();
    m_automatic->setEnabled(thresholding);
    m_level->setEnabled(thresholding);
    if (thresholding) {
        // Blocking the slider keeps this programmatic setValue from reaching the valueChanged
        // handler, which would uncheck Automatic.
        const QSignalBlocker block(m_level);
        m_level->setValue(m_result.threshold);
    }
    // Under dithering the level text is left blank.
    m_levelText->setText(thresholding ? QString::number(m_result.threshold) : QString());
    // The preview takes the same road as the saved file: written as a BMP, read back through
    // the logo file checks' decoder and converted as a download converts it.
    RawRows rows{};
    const auto bytes = EncodeLogoBmp(m_result.logo);
    // If decoding fails, the panel shows a message instead of an image.
    if (DecodeLogoBmp(bytes, rows).fault == BmpFault::None) {
        m_preview->Show({ConvertToDisplayImage(rows), {}});
    } else {
        m_preview->Show({std::nullopt, "The picture could not be converted."});
    }
}

void ConvertDialog::Save() {
    const QString proposed = ProposedLogoPath(m_picturePath);
    // The hook, when it is set, replaces the file dialog and receives the same proposed path.
    const QString path =
        m_saveHook ? m_saveHook(proposed)
                   : QFileDialog::getSaveFileName(this, QStringLiteral("Save as"), proposed,
                                                  QStringLiteral("*.bmp (*.bmp)"));
    if (path.isEmpty()) {
        return;  // the dialog stays for another try or Cancel
    }
    std::string error;
    // On failure the error goes to the status line and the dialog stays open, and savedPath
    // remains empty.
    if (!SaveLogoBmp(path.toStdString(), m_result.logo, error)) {
        m_status->setText(
            QStringLiteral("Could not save %1: %2").arg(path, QString::fromStdString(error)));
        return;
    }
    // The path is set before accept, so a caller that reads it after exec returns sees the written
    // file.
    m_savedPath = path;
    accept();
}

}  // namespace t6420
