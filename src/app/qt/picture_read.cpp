#include "app/qt/picture_read.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtGlobal>

#include <cstdio>
#include <memory>

#include "app/qt/picture_import.h"

namespace t6420::qt {

namespace {

// Qt's notes on standard error while a picture is read (a reader's warning, no XDG_RUNTIME_DIR
// for the offscreen platform) are dropped: the command line gives its own reason for a picture
// it cannot read. A fatal message still shows before Qt ends the program. (libpng writes its
// own "libpng error: ..." line, past Qt.)
class QuietQt {
  public:
    QuietQt()
        : m_previous(qInstallMessageHandler(
              [](QtMsgType type, const QMessageLogContext&, const QString& message) {
                  if (type == QtFatalMsg) {
                      std::fprintf(stderr, "%s\n", qPrintable(message));
                  }
              })) {}
    ~QuietQt() { qInstallMessageHandler(m_previous); }
    QuietQt(const QuietQt&) = delete;
    QuietQt& operator=(const QuietQt&) = delete;

  private:
    QtMessageHandler m_previous;
};

// Qt's image readers need no application object, but a drawing's text needs Qt's fonts, which
// end the program without a QGuiApplication. The "offscreen" platform gives one without a
// display.
class GuiForDrawing {
  public:
    explicit GuiForDrawing(const QString& path) {
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (QGuiApplication::instance() == nullptr &&
            (suffix == QStringLiteral("svg") || suffix == QStringLiteral("svgz"))) {
            m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
        }
    }

  private:
    char m_name[11] = "t6420-logo";
    char m_platformOption[10] = "-platform";
    char m_platform[10] = "offscreen";
    char* m_argv[4] = {m_name, m_platformOption, m_platform, nullptr};
    int m_argc = 3;
    std::unique_ptr<QGuiApplication> m_app;
};

}  // namespace

PictureRead ReadPictureFile(const std::string& path) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    const QuietQt quiet;
    const GuiForDrawing gui(name);
    return ReadPicture(name);
}

}  // namespace t6420::qt
