// Shows the controls gallery; with --screenshot FILE it saves what the screen shows of it and ends.
#include "Gallery.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QStringList args = QApplication::arguments();
    const qsizetype shot = args.indexOf(QStringLiteral("--screenshot"));
    if (shot >= 0 && shot + 1 >= args.size()) {
        std::fprintf(stderr, "usage: controls_gallery [--screenshot FILE.png]\n");
        return 2;
    }

    TControlsGallery gallery;
    gallery.move(0, 0);
    gallery.show();
    if (shot < 0) return QApplication::exec();

    // Keep the pointer off the window, so that only the gallery's own states show.
    QScreen* screen = gallery.screen();
    QCursor::setPos(screen, screen->geometry().bottomRight());
    if (!QTest::qWaitForWindowExposed(&gallery)) {
        std::fprintf(stderr, "the gallery window was never shown\n");
        return 1;
    }
    QApplication::processEvents();
    const QRect frame = gallery.frameGeometry();
    const QPixmap picture =
        screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (!picture.save(args.at(shot + 1))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args.at(shot + 1)));
        return 1;
    }
    return 0;
}
