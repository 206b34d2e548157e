// The picture import with Qt's readers, on small pictures each test writes for itself: what is
// read and what is refused, reading off the window's thread, and what the conversion dialog
// tells about a picture and does with its transparency.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QImageWriter>
#include <QPainter>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/convert_dialog.h"
#include "app/qt/logo_preview.h"
#include "app/qt/picture_import.h"
#include "logo/temp_dir.h"
#include "qt_app.h"

namespace t6420 {
namespace {

using testing::App;

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

// A white disc on a transparent ground: a logo as a web site keeps it for a dark page.
QImage WhiteOnTransparency(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
    return image;
}

QImage Grey(int width, int height, int grey) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(grey, grey, grey));
    return image;
}

// An animation of `frames` one-pixel frames, written out by hand: Qt reads GIFs but does not
// write them.
QByteArray AnimatedGif(int frames) {
    QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);  // 1 x 1, a table of 2 colours
    gif.append("\x00\x00\x00\xFF\xFF\xFF", 6);
    gif.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
    for (int i = 0; i < frames; ++i) {
        gif.append("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);           // 100 ms a frame
        gif.append("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // the frame's place
        gif.append("\x02\x02\x44\x01\x00", 5);                       // LZW: clear, colour 0, end
    }
    gif.append('\x3B');
    return gif;
}

// `jpeg` with an EXIF block after its start that tags it to be turned a quarter clockwise.
QByteArray TurnedQuarter(const QByteArray& jpeg) {
    const QByteArray exif(
        "\xFF\xE1\x00\x22"
        "Exif\0\0"
        "II\x2A\x00\x08\x00\x00\x00"
        "\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00"
        "\x00\x00\x00\x00",
        36);
    return jpeg.left(2) + exif + jpeg.mid(2);
}

std::vector<std::uint8_t> Bytes(const QByteArray& b) {
    return {b.begin(), b.end()};
}

TEST(ReadPicture, ReadsWhatItCanAndSaysWhyNotOtherwise) {
    App();
    const testing::TempDir dir;
    const QByteArray jpeg = Encoded(Grey(320, 240, 220), "JPEG");
    struct Read {
        int width, height, storedWidth, storedHeight, frames;
        bool transparent;
    };
    struct Case {
        const char* file;
        QByteArray bytes;
        std::optional<Read> read;  // else refused for
        PictureFault fault;
    };
    const Case cases[] = {
        {"disc.png",
         Encoded(WhiteOnTransparency(40, 20), "PNG"),
         Read{40, 20, 40, 20, 1, true},
         {}},
        {"photo.jpg", jpeg, Read{320, 240, 320, 240, 1, false}, {}},
        // Taken with the camera turned: read as it is seen, as the Windows reader reads it too.
        {"turned.jpg", TurnedQuarter(jpeg), Read{240, 320, 240, 320, 1, false}, {}},
        // Longer than the largest side read: read smaller, its own size kept.
        {"banner.png", Encoded(Grey(4200, 21, 0), "PNG"), Read{4096, 20, 4200, 21, 1, false}, {}},
        {"blink.gif", AnimatedGif(3), Read{1, 1, 1, 1, 3, false}, {}},
        // Qt would fill the missing half with grey, which a logo shows as a lit block.
        {"cut.jpg", jpeg.left(jpeg.size() / 2), std::nullopt, PictureFault::Truncated},
        {"empty.png", QByteArray(), std::nullopt, PictureFault::Unreadable},
        {"damaged.png", QByteArray("\x89PNG\r\n\x1A\nrubbish", 15), std::nullopt,
         PictureFault::Unreadable},
        {"damaged", QByteArray("GIF89a rubbish"), std::nullopt, PictureFault::Unreadable},
        // Left to the logo file checks, whose messages say what is wrong with a BMP.
        {"damaged.bmp", QByteArray("BM rubbish"), std::nullopt, PictureFault::NotAPicture},
        {"notes.txt", QByteArray("not a picture"), std::nullopt, PictureFault::NotAPicture},
    };
    for (const auto& c : cases) {
        const PictureRead r =
            ReadPicture(QString::fromStdString(dir.Write(c.file, Bytes(c.bytes))));
        ASSERT_EQ(r.picture.has_value(), c.read.has_value()) << c.file;
        if (!c.read) {
            EXPECT_EQ(r.fault, c.fault) << c.file;
            continue;
        }
        const DecodedPicture& p = *r.picture;
        EXPECT_EQ(p.grey.width, c.read->width) << c.file;
        EXPECT_EQ(p.grey.height, c.read->height) << c.file;
        EXPECT_TRUE(p.grey.valid()) << c.file;
        EXPECT_EQ(p.storedWidth, c.read->storedWidth) << c.file;
        EXPECT_EQ(p.storedHeight, c.read->storedHeight) << c.file;
        EXPECT_EQ(p.frames, c.read->frames) << c.file;
        EXPECT_EQ(p.transparent(), c.read->transparent) << c.file;
    }
}

TEST(ReadPictureAside, TheThreadsEventsRunUnderTheBusyCursorWhileThePictureIsRead) {
    App();
    const testing::TempDir dir;
    const QString path =
        QString::fromStdString(dir.Write("dark.png", Bytes(Encoded(Grey(64, 64, 0), "PNG"))));
    // The read waits for an event that this thread takes only while the read runs: read on this
    // thread, it would give up after the bound instead.
    std::promise<void> released;
    std::future<void> release = released.get_future();
    const auto uiThread = std::this_thread::get_id();
    bool readHere = true;
    const auto reader = [&](const QString& p) {
        readHere = std::this_thread::get_id() == uiThread;
        if (release.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            return PictureRead{};
        }
        return ReadPicture(p);
    };
    std::optional<Qt::CursorShape> cursorMeanwhile;
    QMetaObject::invokeMethod(
        &App(),
        [&] {
            const QCursor* c = QApplication::overrideCursor();
            cursorMeanwhile = c != nullptr ? c->shape() : Qt::ArrowCursor;
            released.set_value();
        },
        Qt::QueuedConnection);
    const PictureRead read = ReadPictureAside(path, reader);
    EXPECT_FALSE(readHere);
    ASSERT_TRUE(read.picture);
    EXPECT_EQ(read.picture->grey.width, 64);
    EXPECT_EQ(cursorMeanwhile, Qt::BusyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Whether display pixel (x, y) of the dialog's preview is lit.
bool Lit(const ConvertDialog& dialog, int x, int y) {
    const DisplayImage& image = *dialog.preview()->image();
    return ((image[static_cast<std::size_t>(128 * (y / 8) + x)] >> (y % 8)) & 1u) != 0;
}

TEST(ConvertDialogNotices, TellWhatIsWorthKnowingAboutThePicture) {
    App();
    DecodedPicture large(GreyImage(4096, 2048, 0));
    large.storedWidth = 9000;
    large.storedHeight = 4500;
    DecodedPicture animation(GreyImage(64, 24, 0));
    animation.frames = 12;
    struct Case {
        const char* name;
        DecodedPicture picture;
        QString notices;
        bool transparencyOption;
    };
    const Case cases[] = {
        {"an opaque picture", DecodedPicture(GreyImage(64, 24, 0)), QString(), false},
        {"read scaled", large,
         QStringLiteral("The picture is 9000 x 4500 pixels; it was scaled to 4096 x 2048 to be "
                        "read."),
         false},
        {"an animation", animation,
         QStringLiteral("An animation of 12 frames: only the first frame is used."), false},
    };
    for (const auto& c : cases) {
        ConvertDialog dialog(c.picture, QStringLiteral("/pictures/p.png"));
        dialog.show();
        EXPECT_EQ(dialog.noticeText(), c.notices) << c.name;
        EXPECT_EQ(dialog.transparentLitBox()->isVisible(), c.transparencyOption) << c.name;
    }
}

TEST(ConvertDialogTransparency, UnlitByDefaultALightLogoShowsAndTheOptionLightsIt) {
    App();
    const testing::TempDir dir;
    // Narrower than the logo: fitted, it leaves bars left and right of it.
    const std::string path =
        dir.Write("disc.png", Bytes(Encoded(WhiteOnTransparency(240, 96), "PNG")));
    PictureRead read = ReadPicture(QString::fromStdString(path));
    ASSERT_TRUE(read.picture);
    ConvertDialog dialog(std::move(*read.picture), QString::fromStdString(path));
    dialog.show();
    QCheckBox* lit = dialog.transparentLitBox();
    ASSERT_TRUE(lit->isVisible());
    EXPECT_FALSE(lit->isChecked());
    EXPECT_EQ(dialog.noticeText(),
              QStringLiteral("Transparent parts count as background (unlit).\n"
                             "The picture is light on transparency: its light parts are lit."));
    // The disc in the middle; the ground near the corners, and the bars, take the same tone.
    struct Place {
        int x, y;
        bool disc;
    };
    const Place places[] = {
        {64, 24, true}, {8, 2, false}, {119, 45, false}, {1, 24, false}, {126, 24, false}};
    for (const auto& p : places) {
        EXPECT_EQ(Lit(dialog, p.x, p.y), p.disc) << p.x << "," << p.y;
    }
    lit->click();
    EXPECT_EQ(dialog.noticeText(), QStringLiteral("Transparent parts count as lit."));
    for (const auto& p : places) {
        EXPECT_EQ(Lit(dialog, p.x, p.y), !p.disc) << p.x << "," << p.y;
    }
    // Invert still swaps the whole result.
    dialog.invertBox()->click();
    EXPECT_TRUE(Lit(dialog, 64, 24));
    EXPECT_FALSE(Lit(dialog, 2, 2));
}

}  // namespace
}  // namespace t6420
