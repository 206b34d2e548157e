// t6420-logo convert, the program as a user runs it, against the window's conversion dialog: for
// each choice the program's BMP is byte for byte the one the dialog's "Save as" writes for the
// same picture. A picture that convert refuses leaves no file behind, and the notices the dialog
// shows go to standard error and into the JSON object.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/qt/convert_dialog.h"
#include "app/qt/picture_import.h"
#include "cli/json_lines.h"
#include "cli/shell_command.h"
#include "logo/bmp_writer.h"
#include "logo/temp_dir.h"
#include "widgets/qt_app.h"

namespace t6420 {
namespace {

namespace fs = std::filesystem;
using cli::test::JsonLines;
using test::RunShell;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The files of a folder, by name.
std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct Ran {
    int code = -1;
    std::string out;
    std::string err;
};

// t6420-logo with `args` through the shell, without a display and without any Qt application.
Ran Program(const std::vector<std::string>& args, const testing::TempDir& dir) {
    std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(T6420_LOGO_PROGRAM);
    for (const std::string& arg : args) {
        command += " '" + arg + "'";
    }
    const std::string errFile = dir.Path("stderr.txt");
    const test::ShellResult result = RunShell(command + " 2>'" + errFile + "'");
    Ran ran{result.code, result.out, ReadAll(errFile)};
    fs::remove(errFile);
    return ran;
}

// A photograph's kind of picture, wider than the logo so that fit and fill differ: a colour
// gradient, a dark disc and light bars.
QImage Photo() {
    QImage image(300, 90, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(x * 255 / 299, 40 + y, 200 - x / 2));
        }
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 30, 60));
    p.drawEllipse(QRect(110, 10, 70, 70));
    p.setBrush(QColor(240, 235, 220));
    p.drawRect(QRect(20, 30, 60, 12));
    p.drawRect(QRect(220, 50, 60, 12));
    return image;
}

// A dark badge with soft edges on transparency, and a white one: the second would vanish into
// an unlit background, so its tones are swapped. Each its own size, so that the two never give
// the same logo.
QImage Badge(QColor colour, int inset) {
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRect(inset, inset, 120 - 2 * inset, 120 - 2 * inset));
    p.setBrush(QColor(colour.red(), colour.green(), colour.blue(), 120));
    p.drawRect(QRect(0, 50, 120, 20));
    return image;
}

class ConvertTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::App();
        ASSERT_TRUE(Photo().save(QString::fromStdString(photo)));
        ASSERT_TRUE(Badge(QColor(30, 30, 30), 10).save(QString::fromStdString(darkBadge)));
        ASSERT_TRUE(Badge(Qt::white, 25).save(QString::fromStdString(whiteBadge)));
        // A drawing with text: Qt's fonts, which need a QGuiApplication, draw it.
        std::ofstream(drawing) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="160" )"
                               << R"(height="48"><rect x="4" y="4" width="40" height="40"/>)"
                               << R"(<text x="50" y="34" font-size="24">T6420</text></svg>)";
    }

    testing::TempDir dir;
    const std::string photo = dir.Path("photo.png");
    const std::string darkBadge = dir.Path("dark-badge.png");
    const std::string whiteBadge = dir.Path("white-badge.png");
    const std::string drawing = dir.Path("drawing.svg");
};

struct Choices {
    bool fill = false;
    bool dither = false;
    std::optional<int> level = std::nullopt;  // a threshold chosen on the slider; none: Otsu's
    bool invert = false;
    bool transparentLit = false;
};

// What the dialog's "Save as" writes at `out` for `picture` after a user made `choices` in it.
std::string DialogSaves(const std::string& picture, const Choices& choices,
                        const std::string& out) {
    PictureRead read = ReadPicture(QString::fromStdString(picture));
    if (!read.picture) {
        ADD_FAILURE() << picture << " cannot be read";
        return {};
    }
    ConvertDialog dialog(std::move(*read.picture), QString::fromStdString(picture));
    if (choices.fill) {
        dialog.fillButton()->click();
    }
    if (choices.dither) {
        dialog.ditherButton()->click();
    }
    if (choices.level) {
        dialog.levelSlider()->setValue(*choices.level);
        EXPECT_FALSE(dialog.automaticBox()->isChecked()) << "the slider kept Otsu's level";
    }
    if (choices.invert) {
        dialog.invertBox()->click();
    }
    if (choices.transparentLit) {
        dialog.transparentLitBox()->click();
    }
    dialog.SetSaveHook([&](const QString&) { return QString::fromStdString(out); });
    dialog.saveButton()->click();
    EXPECT_EQ(dialog.savedPath().toStdString(), out) << dialog.statusText().toStdString();
    return ReadAll(out);
}

struct ChoiceCase {
    const char* picture;  // "photo", "dark", "white", "drawing"
    Choices choices;
    std::vector<std::string> args;  // convert's for the same choices
};

TEST_F(ConvertTest, EachChoiceGivesTheBytesTheDialogSaves) {
    const ChoiceCase cases[] = {
        // The defaults, named and not: fit, Otsu's level.
        {"photo", {}, {}},
        {"photo", {.invert = true}, {"--fit", "--otsu", "--invert"}},
        {"photo", {.level = 100}, {"--threshold", "100"}},
        {"photo", {.level = 100, .invert = true}, {"--threshold", "100", "--invert"}},
        {"photo", {.dither = true}, {"--dither"}},
        {"photo", {.dither = true, .invert = true}, {"--dither", "--invert"}},
        {"photo", {.fill = true}, {"--fill"}},
        {"photo", {.fill = true, .invert = true}, {"--fill", "--otsu", "--invert"}},
        {"photo", {.fill = true, .level = 170}, {"--fill", "--threshold", "170"}},
        {"photo",
         {.fill = true, .level = 170, .invert = true},
         {"--fill", "--threshold", "170", "--invert"}},
        {"photo", {.fill = true, .dither = true}, {"--fill", "--dither"}},
        {"photo",
         {.fill = true, .dither = true, .invert = true},
         {"--invert", "--dither", "--fill"}},
        // Transparency: unlit by default, or lit; the white badge's tones are swapped.
        {"dark", {}, {}},
        {"dark", {.transparentLit = true}, {"--transparent-lit"}},
        {"dark",
         {.fill = true, .dither = true, .transparentLit = true},
         {"--fill", "--dither", "--transparent-lit"}},
        {"white", {}, {}},
        {"white", {.transparentLit = true}, {"--transparent-lit"}},
        {"drawing", {.fill = true}, {"--fill"}},
    };
    std::set<std::string> distinct;
    int row = 0;
    for (const ChoiceCase& c : cases) {
        const std::map<std::string, std::string> pictures = {
            {"photo", photo}, {"dark", darkBadge}, {"white", whiteBadge}, {"drawing", drawing}};
        const std::string picture = pictures.at(c.picture);
        std::string line = c.picture;
        for (const std::string& arg : c.args) {
            line += " " + arg;
        }
        SCOPED_TRACE("row " + std::to_string(row) + ": " + line);
        const std::string fromDialog =
            DialogSaves(picture, c.choices, dir.Path("dialog-" + std::to_string(row) + ".bmp"));
        const std::string out = dir.Path("convert-" + std::to_string(row) + ".bmp");
        std::vector<std::string> args = {"convert", picture, out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ran ran = Program(args, dir);
        EXPECT_EQ(ran.code, 0) << ran.err;
        const std::string fromProgram = ReadAll(out);
        EXPECT_EQ(fromProgram.size(), kLogoBmpBytes);
        EXPECT_TRUE(fromProgram == fromDialog) << "the program's BMP differs from the dialog's";
        distinct.insert(fromProgram);
        ++row;
    }
    // Every choice changes the logo, so none of them can be dropped on the way unnoticed.
    EXPECT_EQ(distinct.size(), std::size(cases));
}

// What the dialog tells about a picture goes to standard error, and into the one JSON object
// with the choices; an existing OUT is replaced, as cp replaces it.
TEST_F(ConvertTest, NoticesGoToStandardErrorAndIntoTheJsonObject) {
    const std::string wide = dir.Path("wide.png");
    ASSERT_TRUE(Photo().scaled(4200, 60).save(QString::fromStdString(wide)));
    struct Case {
        std::string picture;
        std::vector<std::string> args;
        std::vector<std::string> notices;
        std::string tone;
        std::string transparent;
    };
    const Case cases[] = {
        {wide,
         {"--dither"},
         {"The picture is 4200 x 60 pixels; it was scaled to 4096 x 58 to be read."},
         "dither",
         "unlit"},
        {whiteBadge,
         {"--threshold", "90", "--transparent-lit"},
         {"Transparent parts count as lit."},
         "threshold",
         "lit"},
        {whiteBadge,
         {},
         {"Transparent parts count as background (unlit).",
          "The picture is light on transparency: its light parts are lit."},
         "otsu",
         "unlit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const std::string out = dir.Path("out.bmp");
        std::ofstream(out) << "an older file";
        std::vector<std::string> args = {"convert", c.picture, out, "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ran ran = Program(args, dir);
        EXPECT_EQ(ran.code, 0) << ran.err;
        std::string stderrLines;
        std::string jsonNotices;
        for (const std::string& notice : c.notices) {
            stderrLines += "t6420-logo: " + c.picture + ": " + notice + "\n";
            jsonNotices += (jsonNotices.empty() ? "" : "\n") + notice;
        }
        EXPECT_EQ(ran.err, stderrLines);
        const auto objects = JsonLines(ran.out);
        ASSERT_EQ(objects.size(), 1u) << ran.out;
        const auto& o = objects[0];
        EXPECT_EQ(o.at("command"), "convert");
        EXPECT_EQ(o.at("in"), c.picture);
        EXPECT_EQ(o.at("out"), out);
        EXPECT_EQ(o.at("size"), "fit");
        EXPECT_EQ(o.at("tone"), c.tone);
        EXPECT_EQ(o.count("threshold"), c.tone == "dither" ? 0u : 1u);
        if (c.tone == "threshold") {
            EXPECT_EQ(o.at("threshold"), "90");
        }
        EXPECT_EQ(o.at("invert"), "false");
        EXPECT_EQ(o.at("transparent"), c.transparent);
        EXPECT_EQ(o.at("notices"), jsonNotices);
        EXPECT_EQ(o.at("ok"), "true");
        EXPECT_EQ(ReadAll(out).size(), kLogoBmpBytes);
    }
}

// A picture convert cannot read, or an OUT it cannot write, ends with exit 5 and its reason, and
// leaves the folder as it was: no OUT, no part of one, and an existing OUT untouched.
TEST_F(ConvertTest, AFailureLeavesNoFileBehind) {
    const std::string png = ReadAll(photo);
    const std::string damaged = dir.Path("damaged.png");
    std::ofstream(damaged, std::ios::binary) << png.substr(0, png.size() / 2);
    const std::string empty = dir.Path("empty.png");
    std::ofstream{empty};
    const std::string notes = dir.Path("notes.txt");
    std::ofstream(notes) << "a shopping list";
    const std::string folder = dir.Path("folder.png");
    fs::create_directory(folder);
    const std::string kept = dir.Path("kept.bmp");
    std::ofstream(kept) << "the logo from before";
    const std::string outFolder = dir.Path("out-folder");
    fs::create_directory(outFolder);
    struct Case {
        std::string picture;
        std::string out;
        std::string error;
    };
    const Case cases[] = {
        {dir.Path("none.png"), dir.Path("a.bmp"), dir.Path("none.png") + " does not exist"},
        {damaged, dir.Path("a.bmp"), damaged + " cannot be read as a picture."},
        {damaged, kept, damaged + " cannot be read as a picture."},
        {empty, dir.Path("a.bmp"), empty + " cannot be read as a picture."},
        {notes, dir.Path("a.bmp"), notes + " is not a picture."},
        {folder, dir.Path("a.bmp"), folder + " is a folder"},
        {photo, dir.Path("missing/a.bmp"),
         "cannot write " + dir.Path("missing/a.bmp") + ": No such file or directory"},
        {photo, outFolder, "cannot write " + outFolder + ": Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture + " -> " + c.out);
        const std::set<std::string> before = Listing(dir.Path(""));
        const Ran ran = Program({"convert", c.picture, c.out}, dir);
        EXPECT_EQ(ran.code, 5);
        // After whatever a reader's library says for itself ("libpng error: Read Error").
        EXPECT_TRUE(ran.err.ends_with("t6420-logo: convert: " + c.error + "\n")) << ran.err;
        EXPECT_EQ(Listing(dir.Path("")), before);
        EXPECT_TRUE(fs::is_empty(outFolder));
        EXPECT_EQ(ReadAll(kept), "the logo from before");

        const Ran json = Program({"convert", c.picture, c.out, "--json"}, dir);
        EXPECT_EQ(json.code, 5);
        const auto objects = JsonLines(json.out);
        ASSERT_EQ(objects.size(), 1u) << json.out;
        EXPECT_EQ(objects[0].at("ok"), "false");
        EXPECT_EQ(objects[0].at("exit"), "5");
        EXPECT_EQ(objects[0].at("error"), c.error);
    }
}

}  // namespace
}  // namespace t6420
