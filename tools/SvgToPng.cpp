// Renders SVG pictures to PNG files at the sizes a window draws them, with a Qt resource file
// that lists them, for a build of the program whose Qt has no SVG support. Runs on the build
// machine.
//
//   twinfold-svg-png OUT_DIR NAME PREFIX SIZES RATIOS SVG...
//
// SIZES and RATIOS are comma-separated lists (e.g. "16,24" and "1,1.5,2"): each picture is drawn
// once per pixel size round(size × ratio), as OUT_DIR/<picture>-<pixels>.png; OUT_DIR/NAME.qrc
// lists them under PREFIX with the same names.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <set>

namespace {

std::set<int> PixelSizes(const QString& sizes, const QString& ratios) {
    std::set<int> pixels;
    for (const QString& size : sizes.split(u',', Qt::SkipEmptyParts))
        for (const QString& ratio : ratios.split(u',', Qt::SkipEmptyParts)) {
            bool sizeOk = false, ratioOk = false;
            const double value = size.toDouble(&sizeOk) * ratio.toDouble(&ratioOk);
            if (!sizeOk || !ratioOk || value < 1 || value > 4096) return {};
            pixels.insert(static_cast<int>(std::lround(value)));
        }
    return pixels;
}

int Fail(const QString& message) {
    std::fprintf(stderr, "twinfold-svg-png: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Drawing needs no display: the offscreen platform is enough for QPainter on a QImage.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7)
        return Fail(QStringLiteral("usage: twinfold-svg-png OUT_DIR NAME PREFIX SIZES RATIOS SVG..."));
    const QString outDir = args[1], name = args[2], prefix = args[3];
    const std::set<int> pixels = PixelSizes(args[4], args[5]);
    if (pixels.empty()) return Fail(QStringLiteral("bad sizes \"%1\" or ratios \"%2\"").arg(args[4], args[5]));

    QString qrc;
    QTextStream list(&qrc);
    list << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"" << prefix << "\">\n";
    for (int i = 6; i < args.size(); ++i) {
        QSvgRenderer renderer(args[i]);
        if (!renderer.isValid()) return Fail(QStringLiteral("cannot read %1").arg(args[i]));
        const QString base = QFileInfo(args[i]).completeBaseName();
        for (const int size : pixels) {
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                renderer.render(&painter, QRectF(0, 0, size, size));
            }
            const QString file = QStringLiteral("%1-%2.png").arg(base).arg(size);
            if (!image.save(outDir + u'/' + file, "PNG"))
                return Fail(QStringLiteral("cannot write %1/%2").arg(outDir, file));
            list << "    <file>" << file << "</file>\n";
        }
    }
    list << "</qresource>\n</RCC>\n";
    list.flush();
    // Written last and only when it changes, so that a build that stopped half-way renders again
    // and an unchanged list does not make the resources compile again.
    const QString qrcPath = outDir + u'/' + name + QStringLiteral(".qrc");
    QFile old(qrcPath);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == qrc.toUtf8()) return 0;
    old.close();
    QFile out(qrcPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(qrc.toUtf8()) < 0)
        return Fail(QStringLiteral("cannot write %1").arg(qrcPath));
    return 0;
}
