// The logo preview and the picture import, in the real window offscreen: the preview looks like
// the simulated display, follows the logo field, shows a bad file's reason without a message
// box, leaves the template's controls where they were; pictures come in through the conversion
// dialog and reach the instrument exactly as previewed, and a picture that cannot be read is
// refused with its reason.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <bit>
#include <filesystem>
#include <fstream>

#include "app/dialog_ids.h"
#include "app/qt/convert_dialog.h"
#include "app/qt/logo_preview.h"
#include "app/qt/main_window.h"
#include "logo/bmp.h"
#include "logo/bmp_writer.h"
#include "logo/logo_file.h"
#include "qt_app.h"
#include "sim/picture.h"
#include "sim_window.h"
#include "support/sim_dialog.h"

namespace t6420 {
namespace {

using testing::App;

// A folder of the test's own files.
class Files {
  public:
    // mkdtemp swaps the six X's of the pattern for a unique name and creates that folder in place,
    // so after the call the string itself holds the folder's path.
    Files() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "t6420-preview-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder";
        }
        m_dir = pattern;
    }
    // Removes the folder with every file the test wrote in it; the error_code overload keeps a
    // failed removal from throwing out of a destructor.
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // Binary mode writes the text's bytes exactly as given, with no newline translation. Returning
    // the path lets a test case build its file inline.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

  private:
    std::filesystem::path m_dir;
};

// Whether display pixel (x, y) is lit: the image's page layout written out independently.
bool Lit(const DisplayImage& image, int x, int y) {
    // Each byte holds eight pixels of one column, one below the other, and each page of 8 rows
    // takes 128 bytes. Pixel (127, 47) is in page 5, so its byte is 128*5+127 = 767 and its bit is
    // 47 % 8 = 7.
    return ((image[static_cast<std::size_t>(128 * (y / 8) + x)] >> (y % 8)) & 1u) != 0;
}

// Counts lit pixels by summing the set bits of every byte, whatever the layout.
int LitCount(const DisplayImage& image) {
    int n = 0;
    for (const auto b : image) {
        n += std::popcount(b);
    }
    return n;
}

// Compares the preview with the simulator's own rendering of the same image, pixel by pixel, at
// two scales. A grey pixel must have equal red, green and blue channels.
TEST(LogoPreview, LooksLikeTheSimulatorsPictureOfTheSameImage) {
    App();
    const DisplayImage image = testing::SampleImage();
    for (const int scale : {2, 3}) {
        const sim::GreyPicture expected = sim::RenderDisplay(image, true, scale);
        LogoPreview preview(scale);
        preview.Show({image, {}});
        preview.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
        // What reaches the screen, not only what the widget keeps.
        const QImage shown = preview.grab().toImage();
        ASSERT_EQ(shown.width(), expected.width) << scale;
        ASSERT_EQ(shown.height(), expected.height) << scale;
        int differ = 0;
        for (int y = 0; y < expected.height; ++y) {
            for (int x = 0; x < expected.width; ++x) {
                const QRgb px = shown.pixel(x, y);
                const int grey = expected.pixels[static_cast<std::size_t>(y * expected.width + x)];
                // A pixel counts once if any of its channels differs from the simulator's grey,
                // since a bool adds as 0 or 1.
                differ += qRed(px) != grey || qGreen(px) != grey || qBlue(px) != grey;
            }
        }
        EXPECT_EQ(differ, 0) << "scale " << scale;
    }
}

// The window on the system's ports, with a simulated MODBUS instrument as COM5.
class PreviewWindowTest : public testing::SimWindowTest {
  protected:
    static constexpr int kCom = 5;

    // The window is shown in the constructor, so every test in this fixture starts with it on
    // screen and the simulator listed as COM5.
    PreviewWindowTest() { ShowWindow(sim::Bus::Modbus, kCom); }

    QLineEdit* LogoField() const { return Edit(ids::kLogoPath); }
    void ClickSelect(const std::string& chosen) {
        // The hook answers in place of the file dialog. `chosen` is captured by value because the
        // hook is kept after this call returns.
        window->SetFileHook([chosen] { return std::optional(chosen); });
        Button(ids::kSelect)->click();
    }
    void OpenSimulator() { OpenPort(kCom); }
    void ClickDownload() { Button(ids::kDownload)->click(); }

    Files files;
};

TEST_F(PreviewWindowTest, TheTemplatesControlsKeepTheirPlacesAndThePreviewSitsBelowThem) {
    struct Placed {
        int id, x, y, w, h;
    };
    // Dialog units of the template; a closed drop-down list is 12 units high.
    const Placed placed[] = {
        {ids::kDownload, 251, 137, 50, 14}, {ids::kLogoPath, 51, 115, 193, 13},
        {ids::kSelect, 251, 114, 50, 14},   {ids::kAddress, 70, 48, 61, 12},
        {ids::kCloseCom, 251, 46, 50, 14},  {ids::kBaudList, 182, 48, 48, 12},
        {ids::kOpenCom, 251, 24, 50, 14},   {ids::kPortList, 182, 28, 48, 12},
        {ids::kProgress, 15, 142, 229, 6},  {ids::kDisplayList, 244, 90, 57, 12},
        {ids::kProtocol, 70, 28, 61, 12},
    };
    // MapDialogRect turns template dialog units into pixels, so each control must sit exactly
    // where the template places it.
    for (const auto& p : placed) {
        EXPECT_EQ(window->control(p.id)->geometry(), window->MapDialogRect(p.x, p.y, p.w, p.h))
            << "control " << p.id;
    }
    // The template's whole area is 331 by 173 units. The preview must start right at its bottom
    // edge, so it adds height to the window but no width.
    const QRect templateArea = window->MapDialogRect(0, 0, 331, 173);
    LogoPreview* preview = window->preview();
    ASSERT_NE(preview, nullptr);
    const QRect at(preview->mapTo(window.get(), QPoint(0, 0)), preview->size());
    EXPECT_EQ(at.top(), templateArea.height());
    EXPECT_TRUE(window->rect().contains(at));
    EXPECT_EQ(window->width(), templateArea.width());
    EXPECT_GT(window->height(), templateArea.height() + preview->height());
    EXPECT_GE(preview->scale(), 2);
    // For example, at scale 2 the preview must be 260 by 100 pixels.
    EXPECT_EQ(preview->size(), QSize(130 * preview->scale(), 50 * preview->scale()));
    // Never a tab stop: Tab from the last control comes round to the first.
    EXPECT_EQ(preview->focusPolicy(), Qt::NoFocus);
    QWidget* w = window->control(ids::kDownload);
    // 40 steps are more than the eleven controls above, so the walk comes round the focus chain at
    // least once. The preview must never be a Tab stop at any point of it.
    for (int i = 0; i < 40; ++i) {
        w = w->nextInFocusChain();
        EXPECT_FALSE(w == preview && (w->focusPolicy() & Qt::TabFocus));
    }
}

TEST_F(PreviewWindowTest, ThePreviewFollowsTheLogoField) {
    EXPECT_FALSE(window->preview()->image());  // nothing chosen yet
    EXPECT_TRUE(window->preview()->reason().isEmpty());

    // "Select" fills the field: the preview shows that file at once.
    ClickSelect(testing::SampleLogo());
    EXPECT_EQ(LogoField()->text().toStdString(), testing::SampleLogo());
    ASSERT_TRUE(window->preview()->image());
    EXPECT_EQ(*window->preview()->image(), testing::SampleImage());

    // A typed path: previewed once the typing pauses, not at every key.
    IndexImage dots{128, 48, std::vector<std::uint8_t>(128 * 48, 1)};
    dots.indices[0] = 0;               // top left
    dots.indices[128 * 47 + 127] = 0;  // bottom right
    std::string error;
    const std::string typed = files.Path("dots.bmp");
    ASSERT_TRUE(SaveLogoBmp(typed, dots, error)) << error;
    QSignalSpy updates(window->preview(), &LogoPreview::shown);
    LogoField()->clear();
    QTest::keyClicks(LogoField(), QString::fromStdString(typed));
    // keyClicks delivers its keys without running the event loop, so a delayed update cannot have
    // fired yet. QTRY_COMPARE then runs the loop until the count reaches 1: one update for the
    // whole path, not one per key.
    EXPECT_EQ(updates.count(), 0);  // no event has run yet: the pause has not ended
    QTRY_COMPARE(updates.count(), 1);
    ASSERT_TRUE(window->preview()->image());
    const DisplayImage& shown = *window->preview()->image();
    EXPECT_EQ(LitCount(shown), 2);
    EXPECT_TRUE(Lit(shown, 0, 0));
    EXPECT_TRUE(Lit(shown, 127, 47));
    EXPECT_TRUE(messages.empty());
}

TEST_F(PreviewWindowTest, ABadFileShowsItsReasonInThePreviewAndAMessageOnlyOnDownload) {
    QImage eightBits(128, 48, QImage::Format_Grayscale8);
    eightBits.fill(0);
    const std::string deep = files.Path("deep.bmp");
    ASSERT_TRUE(eightBits.save(QString::fromStdString(deep), "BMP"));
    const std::string missing = files.Path("nowhere.bmp");
    struct Case {
        std::string path;
        std::string reason;
    };
    // Three ways to fail: a missing file, a file that is not a BMP, and a 128x48 BMP with 8 bits
    // per pixel.
    const Case cases[] = {
        {missing, "Error: Could not find" + missing + "Logo file!"},
        {files.Write("notes.txt", "not a picture"),
         "Error: Logo file format error, format must be 128 * 48 pic!"},
        {deep, "Error: Logo file format error, image pixel must be a single color!"},
    };
    // With the port open, Download goes past the port check and stops at the file. Its messages
    // are the preview's reason followed by the failure line.
    OpenSimulator();
    for (const auto& c : cases) {
        LogoField()->setText(QString::fromStdString(c.path));
        QTRY_COMPARE(window->preview()->reason().toStdString(), c.reason);
        EXPECT_FALSE(window->preview()->image()) << c.path;
        EXPECT_TRUE(messages.empty()) << c.path;
        ClickDownload();
        EXPECT_EQ(messages,
                  (std::vector<std::string>{c.reason, "Logo file is downloaded failure!"}))
            << c.path;
        messages.clear();
    }
    // None of the three files sent a single block to the instrument.
    EXPECT_TRUE(runner.instrument().blockLog().empty());
    // A file that is neither a logo nor a picture comes from "Select" as it is, reason and all.
    ClickSelect(files.Path("notes.txt"));
    EXPECT_EQ(LogoField()->text().toStdString(), files.Path("notes.txt"));
    EXPECT_EQ(window->preview()->reason().toStdString(), cases[1].reason);
    EXPECT_TRUE(messages.empty());
}

std::string WritePng(const Files& files) {
    // Shapes over a gradient, with a thin line: what dithering and thresholding must keep.
    QImage picture(320, 160, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 320, 0);
    sky.setColorAt(0, Qt::white);
    sky.setColorAt(1, QColor(40, 40, 40));
    p.fillRect(picture.rect(), sky);
    p.setBrush(Qt::black);
    p.drawEllipse(QPoint(80, 80), 50, 50);
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(150, 20, 300, 140);
    p.end();
    const std::string path = files.Path("photo.png");
    EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
    return path;
}

std::string WriteSvg(const Files& files) {
    return files.Write("drawing.svg",
                       R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="24">
  <rect x="1" y="1" width="62" height="22" fill="none" stroke="black" stroke-width="2"/>
  <circle cx="14" cy="12" r="7" fill="black"/>
  <path d="M28 5 L58 19" stroke="black" stroke-width="1"/>
</svg>
)");
}

// A white logo on transparency, as a web site keeps it for a dark page.
std::string WriteTransparentPng(const Files& files) {
    QImage picture(300, 120, QImage::Format_ARGB32);
    // The background stays fully transparent, so only the white shapes carry colour.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(70, 60), 45, 45);
    p.drawRect(140, 30, 130, 20);
    p.drawRect(140, 70, 90, 20);
    p.end();
    const std::string path = files.Path("white-on-clear.png");
    EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
    return path;
}

TEST_F(PreviewWindowTest, APictureBecomesALogoThatTheInstrumentShowsAsPreviewed) {
    struct Case {
        const char* name;
        std::string picture;
        bool dither;
        bool fill;
    };
    const Case cases[] = {
        {"png, dithered and cropped", WritePng(files), true, true},
        {"svg, at Otsu's level", WriteSvg(files), false, false},
        // Over white it would be an empty logo.
        {"png, white on transparency", WriteTransparentPng(files), false, false},
    };
    OpenSimulator();
    for (const auto& c : cases) {
        const std::filesystem::path picture(c.picture);
        // The saved name differs from the proposed "-128x48" one. This shows that the field takes
        // the path the save hook returned, not the dialog's proposal.
        const std::string saveTo = files.Path(picture.stem().string() + "-logo.bmp");
        QString proposed;
        std::optional<DisplayImage> inDialog;
        // The hook runs the dialog in place of the user. It captures the loop's locals by
        // reference and is replaced on the next case before they go out of scope.
        window->SetConvertHook([&](ConvertDialog& dialog) {
            dialog.SetSaveHook([&](const QString& p) {
                proposed = p;
                return QString::fromStdString(saveTo);
            });
            if (c.dither) {
                dialog.ditherButton()->click();
            }
            if (c.fill) {
                dialog.fillButton()->click();
            }
            // The dialog's preview is taken before Save, to compare it with what the window shows
            // for the saved file.
            inDialog = dialog.preview()->image();
            dialog.saveButton()->click();
        });
        ClickSelect(c.picture);
        EXPECT_EQ(proposed.toStdString(),
                  (picture.parent_path() / (picture.stem().string() + "-128x48.bmp")).string())
            << c.name;
        ASSERT_EQ(LogoField()->text().toStdString(), saveTo) << c.name;

        // A plain 1-bit bottom-up BMP, its palette black then white.
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(ReadLogoFile(saveTo, bytes), LogoFileRead::Ok);
        RawRows rows{};
        const BmpDecodeResult decoded = DecodeLogoBmp(bytes, rows);
        EXPECT_EQ(decoded.fault, BmpFault::None) << c.name;
        EXPECT_EQ(decoded.info.height, 48) << c.name;
        // A BMP's 14-byte file header and 40-byte info header end at offset 54. The palette
        // follows in 4-byte blue, green, red, reserved entries: black, then white.
        ASSERT_GE(bytes.size(), 62u);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 54, bytes.begin() + 62),
                  (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));

        // The window previews the file; the dialog showed the same before saving.
        ASSERT_TRUE(window->preview()->image()) << c.name;
        const DisplayImage preview = *window->preview()->image();
        ASSERT_TRUE(inDialog);
        EXPECT_EQ(preview, *inDialog) << c.name;
        // At least 200 and at most 128*48-200 = 5944 lit pixels, so the conversion is neither
        // nearly blank nor nearly solid.
        EXPECT_GT(LitCount(preview), 200) << c.name;
        EXPECT_LT(LitCount(preview), 128 * 48 - 200) << c.name;

        const std::size_t blocksBefore = runner.instrument().blockLog().size();
        ClickDownload();
        EXPECT_EQ(messages,
                  std::vector<std::string>{"Logo file is downloaded successful,and display is on."})
            << c.name;
        messages.clear();
        // 128*48 pixels at one bit each make 768 bytes, which is 12 blocks of 64 bytes.
        EXPECT_EQ(runner.instrument().blockLog().size(), blocksBefore + 12) << c.name;
        EXPECT_EQ(runner.instrument().image(), preview) << c.name;
    }
}

TEST_F(PreviewWindowTest, GivingUpTheConversionLeavesTheFieldAsItWas) {
    ClickSelect(testing::SampleLogo());
    const std::string png = WritePng(files);
    // Rejecting at once stands for the user closing the conversion dialog without saving.
    window->SetConvertHook([](ConvertDialog& dialog) { dialog.reject(); });
    ClickSelect(png);
    EXPECT_EQ(LogoField()->text().toStdString(), testing::SampleLogo());
    // A cancelled "Save as" keeps the dialog open; its Cancel then gives up.
    window->SetConvertHook([](ConvertDialog& dialog) {
        // An empty path is what a cancelled "Save as" returns.
        dialog.SetSaveHook([](const QString&) { return QString(); });
        dialog.saveButton()->click();
        EXPECT_TRUE(dialog.isVisible());
        dialog.reject();
    });
    ClickSelect(png);
    EXPECT_EQ(LogoField()->text().toStdString(), testing::SampleLogo());
    EXPECT_EQ(*window->preview()->image(), testing::SampleImage());
}

TEST_F(PreviewWindowTest, APictureThatCannotBeReadIsRefusedAndTheFieldKept) {
    ClickSelect(testing::SampleLogo());
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(Qt::lightGray);
    const std::string whole = files.Path("photo.jpg");
    // The whole JPEG is written only to have valid bytes. The "cut" case keeps the first half of
    // them, so the decoder runs out of data partway through.
    ASSERT_TRUE(photo.save(QString::fromStdString(whole), "JPEG"));
    std::ifstream in(whole, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {files.Write("empty.png", ""), "empty.png cannot be read as a picture."},
        {files.Write("damaged.gif", "GIF89a and then rubbish"),
         "damaged.gif cannot be read as a picture."},
        {files.Write("cut.jpg", jpeg.substr(0, jpeg.size() / 2)),
         "cut.jpg cannot be read as a picture: the file ends before the picture does."},
    };
    // Unreadable pictures must be refused before the conversion dialog ever opens, so this flag
    // must stay false.
    bool converted = false;
    window->SetConvertHook([&](ConvertDialog& dialog) {
        converted = true;
        dialog.reject();
    });
    for (const auto& c : cases) {
        ClickSelect(c.path);
        EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.path;
        messages.clear();
        EXPECT_EQ(LogoField()->text().toStdString(), testing::SampleLogo()) << c.path;
    }
    EXPECT_FALSE(converted);
    // A damaged BMP keeps the logo file checks' message, in the preview.
    const std::string bmp = files.Write("damaged.bmp", "BM and then rubbish");
    ClickSelect(bmp);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(LogoField()->text().toStdString(), bmp);
    EXPECT_EQ(window->preview()->reason().toStdString(),
              "Error: Logo file format error, format must be 128 * 48 pic!");
    EXPECT_FALSE(converted);
}

// The conversion dialog on its own: each control changes the conversion and the preview.
class ConvertDialogTest : public ::testing::Test {
  protected:
    ConvertDialogTest()
        : dialog((App(), DecodedPicture(Gradient())), QStringLiteral("/pictures/ramp.png")) {
        dialog.show();
    }
    // A 256x96 ramp whose grey value equals its column, so after fitting to 128x48 the threshold
    // falls at a known column.
    static GreyImage Gradient() {
        GreyImage g(256, 96);
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                g.at(x, y) = static_cast<std::uint8_t>(x);
            }
        }
        return g;
    }
    // The preview shows exactly the conversion's black pixels.
    void ExpectPreviewMatchesConversion() {
        ASSERT_TRUE(dialog.preview()->image());
        const DisplayImage& shown = *dialog.preview()->image();
        const IndexImage& logo = dialog.conversion().logo;
        int wrong = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 128; ++x) {
                wrong += Lit(shown, x, y) != (logo.at(x, y) == 0);
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    ConvertDialog dialog;
};

TEST_F(ConvertDialogTest, StartsAtOtsusLevelAndTheSliderChoosesAnother) {
    EXPECT_TRUE(dialog.automaticBox()->isChecked());
    // Otsu's level is computed from the same fitted image the dialog converts, so the two must
    // agree exactly.
    const int otsu = OtsuThreshold(ScaleToLogo(Gradient(), FitMode::Fit));
    EXPECT_EQ(dialog.levelSlider()->value(), otsu);
    EXPECT_EQ(dialog.conversion().threshold, otsu);
    ExpectPreviewMatchesConversion();
    // The gradient's left part is black up to the level: column x has grey 2x.
    EXPECT_EQ(dialog.conversion().logo.at(otsu / 2 - 1, 20), 0);
    EXPECT_EQ(dialog.conversion().logo.at(otsu / 2 + 1, 20), 1);

    dialog.levelSlider()->setValue(60);  // as a drag does
    EXPECT_FALSE(dialog.automaticBox()->isChecked());
    EXPECT_EQ(dialog.conversion().threshold, 60);
    // At level 60, column 29 has grey 58, which is below the level, so it turns black (0). Column
    // 30 has grey 60, which is not below it, so it stays white (1).
    EXPECT_EQ(dialog.conversion().logo.at(29, 20), 0);
    EXPECT_EQ(dialog.conversion().logo.at(30, 20), 1);
    ExpectPreviewMatchesConversion();

    // Ticking Automatic again drops the hand-set level and goes back to Otsu's.
    dialog.automaticBox()->click();
    EXPECT_EQ(dialog.conversion().threshold, otsu);
}

TEST_F(ConvertDialogTest, DitherAndInvertChangeWhatIsPreviewed) {
    // Dithering ignores the level, so the slider is disabled. The dialog's result must equal
    // Dither applied to the same fitted image.
    dialog.ditherButton()->click();
    EXPECT_FALSE(dialog.levelSlider()->isEnabled());
    EXPECT_EQ(dialog.conversion().logo.indices,
              Dither(ScaleToLogo(Gradient(), FitMode::Fit)).indices);
    ExpectPreviewMatchesConversion();
    const auto plain = dialog.conversion().logo.indices;
    // Inverting flips every index, so no pixel may keep its dithered value.
    dialog.invertBox()->click();
    const auto& inverted = dialog.conversion().logo.indices;
    ASSERT_EQ(inverted.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_NE(inverted[i], plain[i]) << i;
    }
    ExpectPreviewMatchesConversion();
}

TEST_F(ConvertDialogTest, AFailedSaveSaysWhyAndKeepsTheDialog) {
    // The folder does not exist, so the save must fail. The dialog stays open with no saved path,
    // and its status line says why.
    dialog.SetSaveHook([](const QString&) { return QStringLiteral("/no-such-folder/x/logo.bmp"); });
    dialog.saveButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.savedPath().isEmpty());
    EXPECT_TRUE(dialog.statusText().startsWith(QStringLiteral("Could not save /no-such-folder")))
        << dialog.statusText().toStdString();
}

}  // namespace
}  // namespace t6420
