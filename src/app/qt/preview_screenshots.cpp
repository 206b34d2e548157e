// t6420-preview-shots: pictures of the logo preview and the picture import for the documentation
// (docs/preview/): a made-up photo converted with dithering, the window previewing it, the
// simulated instrument's display after the download beside the window's preview, and a file
// that fails a check. Run with QT_QPA_PLATFORM=offscreen.
//
//   t6420-preview-shots OUTPUT_DIR

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QRadioButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/dialog_ids.h"
#include "app/qt/convert_dialog.h"
#include "app/qt/logo_preview.h"
#include "app/qt/main_window.h"
#include "bus/bus_set.h"
#include "sim/runner.h"

namespace {

using namespace t6420;

// Shows the widget and lets pending events run so it is laid out and painted before the grab. The
// saved format follows the path's suffix. Returns false on failure so that main can fold it into
// its exit status.
bool Save(QWidget& w, const QString& path) {
    w.show();
    QApplication::processEvents();
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toUtf8().constData());
    return ok;
}

// Something like a photo: a sky darkening towards the horizon, a sun with a soft edge, two mountain
// ridges and a name in front.
QImage MadeUpPhoto() {
    // An opaque 640×360 picture. The sun's gradient fades to full transparency at its 70-pixel
    // radius, which gives it a soft edge over the sky. Each ridge path is closed along the bottom
    // edge so that it is filled down to the picture's foot.
    QImage photo(640, 360, QImage::Format_RGB32);
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(200, 215, 235));
    sky.setColorAt(1, QColor(120, 90, 80));
    p.fillRect(photo.rect(), sky);
    QRadialGradient sun(QPointF(470, 120), 70);
    sun.setColorAt(0, QColor(255, 255, 235));
    sun.setColorAt(0.7, QColor(255, 240, 180));
    sun.setColorAt(1, QColor(255, 240, 180, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(470, 120), 70, 70);
    QPainterPath far;
    far.moveTo(0, 250);
    far.lineTo(120, 150);
    far.lineTo(220, 220);
    far.lineTo(340, 120);
    far.lineTo(520, 260);
    far.lineTo(640, 200);
    far.lineTo(640, 360);
    far.lineTo(0, 360);
    p.setBrush(QColor(90, 100, 120));
    p.drawPath(far);
    QPainterPath near;
    near.moveTo(0, 320);
    near.lineTo(200, 240);
    near.lineTo(380, 300);
    near.lineTo(640, 250);
    near.lineTo(640, 360);
    near.lineTo(0, 360);
    p.setBrush(QColor(40, 45, 50));
    p.drawPath(near);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(72);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(20, 20, 20));
    p.drawText(QRect(30, 75, 400, 100), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("T6420"));
    p.end();
    return photo;
}

}  // namespace

// A wrong argument count ends with status 2, apart from the status 1 used for a failed run.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: t6420-preview-shots OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not a
    // string literal.
    char dir[] = "/tmp/t6420-preview-shots-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        return 1;
    }
    const std::filesystem::path work(dir);
    // The ports directory is created and named in T6420_PORTS before the simulator starts and
    // before the window is built.
    std::filesystem::create_directory(work / "ports");
    ::setenv("T6420_PORTS", (work / "ports").c_str(), 1);

    QApplication app(argc, argv);
    constexpr int kCom = 5;
    sim::SimRunner runner;
    sim::RunnerOptions options;
    options.pacing = false;
    // The simulator's display picture is written straight into OUTPUT_DIR, beside the window's
    // screenshots.
    options.picture = (out + QStringLiteral("/simulator-display.png")).toStdString();
    std::string error;
    if (!runner.Start(sim::Bus::Modbus, kCom, {}, options, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }

    const QString photo = QString::fromStdString((work / "sunset.png").string());
    // ok accumulates every step with &&. A failed shot still lets the remaining ones be written,
    // but the program then exits with 1.
    bool ok = MadeUpPhoto().save(photo);

    const std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
    MainWindow window(*buses, PortSource::System());
    std::vector<std::string> messages;
    // Message boxes are collected here instead of shown, and printed at the end.
    window.SetMessageHook([&](const std::string& text, const std::string&, MessageIcon) {
        messages.push_back(text);
    });
    window.show();
    // Both hooks must be set before Select is clicked. The file hook answers with the made-up
    // photo. The convert hook picks dithering and fill, shoots the dialog, accepts the proposed
    // logo name beside the photo in the work directory, and saves.
    window.SetFileHook([&] { return std::optional(photo.toStdString()); });
    window.SetConvertHook([&](ConvertDialog& dialog) {
        dialog.ditherButton()->click();
        dialog.fillButton()->click();
        ok = Save(dialog, out + QStringLiteral("/convert-dithered.png")) && ok;
        dialog.SetSaveHook([](const QString& proposed) { return proposed; });
        dialog.saveButton()->click();
    });
    // The whole import runs inside this click.
    qobject_cast<QPushButton*>(window.control(ids::kSelect))->click();

    auto* ports = qobject_cast<QComboBox*>(window.control(ids::kPortList));
    // The port is chosen by its text, "COM5" for kCom 5; findText gives -1 if the simulator's port
    // is not listed.
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(kCom)));
    window.dialog().OnOpenCom();
    qobject_cast<QPushButton*>(window.control(ids::kDownload))->click();
    ok = Save(window, out + QStringLiteral("/window-preview.png")) && ok;
    // The preview at the simulator picture's scale, for the two side by side.
    LogoPreview preview(4);
    // The enlarged preview is filled only when the window's preview holds an image. Otherwise it
    // is saved empty.
    if (window.preview()->image()) {
        preview.Show({*window.preview()->image(), {}});
    }
    ok = Save(preview, out + QStringLiteral("/preview.png")) && ok;

    // A picture saved by a paint program at its usual 24 bits per pixel, typed into the field.
    QImage deep(128, 48, QImage::Format_RGB888);
    deep.fill(Qt::white);
    const QString deepPath = QString::fromStdString((work / "logo-24bit.bmp").string());
    ok = deep.save(deepPath, "BMP") && ok;
    auto* field = qobject_cast<QLineEdit*>(window.control(ids::kLogoPath));
    // Typing the path starts the delayed preview. The loop runs events in 50 ms slices until the
    // preview gives a reason, or for at most 5 s, after which the shot is taken regardless.
    field->setText(deepPath);
    QElapsedTimer waited;
    waited.start();
    while (window.preview()->reason().isEmpty() && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ok = Save(window, out + QStringLiteral("/bad-file.png")) && ok;

    for (const auto& m : messages) {
        std::printf("message: %s\n", m.c_str());
    }
    // The port is closed before the simulator stops. The temporary directory is then removed, and
    // errors from the removal are ignored.
    window.dialog().OnCloseCom();
    runner.Stop();
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return ok ? 0 : 1;
}
