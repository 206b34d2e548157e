// picture_bench: what a large picture costs the picture import. Writes an N x N PNG (8000 by
// default), then reads it as the window does: once on the window's thread itself and once aside
// (ReadPictureAside). For each: the time to read, and the longest the thread went without
// taking an event meanwhile, measured by a timer that ticks every 5 ms. Then the time the
// conversion dialog takes to open on what was read, on the window's thread.
//
//   QT_QPA_PLATFORM=offscreen picture_bench [--side N]

#include <QApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "app/qt/convert_dialog.h"
#include "app/qt/picture_import.h"

namespace {

using namespace t6420;

struct Figures {
    qint64 readMs = 0;
    qint64 longestPauseMs = 0;
    bool read = false;
};

Figures Measure(const std::function<PictureRead()>& read) {
    Figures f;
    QElapsedTimer sinceTick;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout,
                     [&] { f.longestPauseMs = std::max(f.longestPauseMs, sinceTick.restart()); });
    QTimer::singleShot(50, [&] {
        sinceTick.restart();
        QElapsedTimer t;
        t.start();
        f.read = read().picture.has_value();
        f.readMs = t.elapsed();
        f.longestPauseMs = std::max(f.longestPauseMs, sinceTick.elapsed());
        QTimer::singleShot(50, &QApplication::quit);
    });
    ticks.start();
    QApplication::exec();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int side = 8000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--side") == 0) {
            side = std::atoi(argv[i + 1]);
        }
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.png"));
    {
        // A photo-like picture: a gradient with a disc, so that the PNG is neither flat nor noise.
        QImage picture(side, side, QImage::Format_RGB32);
        QPainter p(&picture);
        QLinearGradient ramp(0, 0, side, side);
        ramp.setColorAt(0, Qt::white);
        ramp.setColorAt(1, Qt::darkGray);
        p.fillRect(picture.rect(), ramp);
        p.setBrush(Qt::black);
        p.drawEllipse(QPoint(side / 2, side / 2), side / 3, side / 3);
        p.end();
        QImageWriter writer(path, "PNG");
        writer.setCompression(1);  // quick to write; reading costs the same at any level
        if (!writer.write(picture)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const Figures here = Measure([&] { return ReadPicture(path); });
    PictureRead kept;
    const Figures aside = Measure([&] {
        kept = ReadPictureAside(path);
        return kept;
    });
    qint64 dialogMs = -1;
    if (kept.picture) {
        QElapsedTimer t;
        t.start();
        ConvertDialog dialog(std::move(*kept.picture), path);
        dialogMs = t.elapsed();
    }
    std::printf("%d x %d PNG, read on the window's thread: %lld ms, the thread paused %lld ms%s\n",
                side, side, here.readMs, here.longestPauseMs, here.read ? "" : " (not read)");
    std::printf("%d x %d PNG, read aside:                  %lld ms, the thread paused %lld ms%s\n",
                side, side, aside.readMs, aside.longestPauseMs, aside.read ? "" : " (not read)");
    std::printf("the conversion dialog opened in %lld ms\n", dialogMs);
    return here.read && aside.read ? 0 : 1;
}
