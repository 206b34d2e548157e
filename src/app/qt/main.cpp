// T6420L_Config: the application object starts the main dialog modally; when the dialog
// closes, the program ends. It reads no settings and takes no options.

#include <QApplication>
#include <QScreen>

#include "app/qt/main_window.h"
#include "hart/hart_logo.h"

namespace t6420 {

class CT6420L_ConfigApp {
  public:
    int Run(int argc, char** argv) {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromUtf8(kAppName));
        QApplication::setApplicationVersion(QStringLiteral("1.0.0.8"));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/t6420.png")));

        PortLink portLink;
        DeviceLink deviceLink;
        MainWindow window(portLink, deviceLink, PortSource::System());
        HartSetMessageSink(&window);
        if (const QScreen* screen = window.screen()) {
            const QRect area = screen->availableGeometry();
            window.move(area.center() - window.rect().center());
        }
        window.exec();
        HartSetMessageSink(nullptr);
        // The buses are left as they are: an open port closes with the process.
        return 0;
    }
};

}  // namespace t6420

int main(int argc, char** argv) {
    t6420::CT6420L_ConfigApp app;
    return app.Run(argc, argv);
}
