// T6420L_Config: the application object starts the main dialog modally; when the dialog
// closes, the program ends. It takes no options but --help and --version, answered before any
// window or display is needed; T6420_TRACE opens the bus trace.

#include <QApplication>
#include <QScreen>
#include <iostream>
#include <string>
#include <vector>

#include "app/config_command_line.h"
#include "app/qt/app_icon.h"
#include "app/qt/main_window.h"
#include "bus/bus_set.h"
#include "core/trace.h"
#include "core/version.h"
#include "ports/release_on_signal.h"

namespace t6420 {

class CT6420L_ConfigApp {
  public:
    int Run(int argc, char** argv) {
        if (const auto answer =
                ConfigQueryAnswer(std::vector<std::string>(argv + 1, argv + argc))) {
            std::cout << *answer;
            return 0;
        }
        // A trace that cannot be opened has said why; the tool works without it.
        trace::OpenFromEnvironment();
        // Linux keeps a port's exclusive flag after the process ends while anything else holds
        // the port; a signal must not leave it set.
        std::string why;
        if (!ports::ReleasePortsOnExit(&why)) {
            std::cerr << "T6420L_Config: " << why << "\n";
        }
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromUtf8(kAppName));
        QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
        // Lets the desktop match the window to its installed entry and icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("io.github.t6420.LogoTool"));
        QApplication::setWindowIcon(t6420::AppIcon());

        const std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
        MainWindow window(*buses, PortSource::System());
        if (const QScreen* screen = window.screen()) {
            const QRect area = screen->availableGeometry();
            window.move(area.center() - window.rect().center());
        }
        window.exec();
        buses->CloseAll();
        trace::Close();
        return 0;
    }
};

}  // namespace t6420

int main(int argc, char** argv) {
    t6420::CT6420L_ConfigApp app;
    return app.Run(argc, argv);
}
