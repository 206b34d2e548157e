// t6420-screenshots: draws the window, the About box and a download against the simulated
// instrument into PNG files for the documentation. Run with QT_QPA_PLATFORM=offscreen.
//
//   t6420-screenshots OUTPUT_DIR SAMPLE_LOGO

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dialog_ids.h"
#include "app/qt/about_dialog.h"
#include "app/qt/main_window.h"
#include "bus/bus_set.h"
#include "sim/runner.h"

namespace {

using namespace t6420;

bool Save(QWidget& w, const QString& path) {
    w.show();
    QApplication::processEvents();
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toUtf8().constData());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: t6420-screenshots OUTPUT_DIR SAMPLE_LOGO\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    char dir[] = "/tmp/t6420-shots-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        return 1;
    }
    ::setenv("T6420_PORTS", dir, 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kAppName));

    constexpr int kCom = 5;
    sim::SimRunner runner;
    sim::RunnerOptions options;
    options.pacing = false;
    options.picture = (out + QStringLiteral("/instrument-display.png")).toStdString();
    std::string error;
    if (!runner.Start(sim::Bus::Modbus, kCom, {}, options, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    // A HART instrument at the line's real pace, to catch the window in the middle of a transfer.
    constexpr int kHartCom = 6;
    sim::SimRunner hart;
    if (!hart.Start(sim::Bus::Hart, kHartCom, {}, sim::RunnerOptions{}, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }

    const std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
    MainWindow window(*buses, PortSource::System());
    std::vector<std::string> messages;
    window.SetMessageHook([&](const std::string& text, const std::string&, MessageIcon) {
        messages.push_back(text);
    });
    bool ok = Save(window, out + QStringLiteral("/main-window.png"));

    AboutDialog about(&window);
    ok = Save(about, out + QStringLiteral("/about-box.png")) && ok;
    about.hide();

    auto* ports = qobject_cast<QComboBox*>(window.control(ids::kPortList));
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(kCom)));
    window.dialog().OnOpenCom();
    qobject_cast<QLineEdit*>(window.control(ids::kLogoPath))
        ->setText(QString::fromLocal8Bit(argv[2]));
    {
        // The preview follows a typed path after a short pause, as it does for a user.
        QEventLoop pause;
        QTimer::singleShot(600, &pause, &QEventLoop::quit);
        pause.exec();
    }
    window.dialog().OnDownload();
    ok = Save(window, out + QStringLiteral("/after-download.png")) && ok;

    if (!messages.empty()) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Result"),
                        QString::fromStdString(messages.back()), QMessageBox::Ok, &window);
        ok = Save(box, out + QStringLiteral("/download-message.png")) && ok;
    }
    // Over HART the download takes about 15 s: the window must keep painting meanwhile.
    auto* protocol = qobject_cast<QComboBox*>(window.control(ids::kProtocol));
    protocol->setCurrentIndex(1);
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(kHartCom)));
    window.dialog().OnOpenCom();
    QTimer::singleShot(7000, &window, [&] {
        ok = window.grab().save(out + QStringLiteral("/during-hart-download.png")) && ok;
    });
    qobject_cast<QPushButton*>(window.control(ids::kDownload))->click();
    for (const auto& m : messages) {
        std::printf("message: %s\n", m.c_str());
    }
    window.dialog().OnCloseCom();
    runner.Stop();
    hart.Stop();
    ::rmdir(dir);
    return ok ? 0 : 1;
}
