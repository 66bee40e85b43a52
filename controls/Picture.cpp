#include "controls/Picture.h"

#include <QPainter>

#ifdef TWINFOLD_RENDERED_PICTURES
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#else
#include <QSvgRenderer>
#endif

#ifdef TWINFOLD_RENDERED_PICTURES

namespace {

// The pixel size of the PNG to draw from: `pixels` when there is one, else the smallest larger,
// else the largest. 0 when the picture has no PNG at all.
int NearestRenderedSize(const QDir& dir, const QString& base, int pixels) {
    const QRegularExpression name(QStringLiteral("^%1-(\\d+)\\.png$").arg(QRegularExpression::escape(base)));
    int larger = 0, largest = 0;
    for (const QString& file : dir.entryList(QDir::Files)) {
        const auto match = name.match(file);
        if (!match.hasMatch()) continue;
        const int size = match.captured(1).toInt();
        if (size == pixels) return size;
        if (size > pixels && (larger == 0 || size < larger)) larger = size;
        largest = std::max(largest, size);
    }
    return larger != 0 ? larger : largest;
}

} // namespace

QImage DrawPicture(const QString& svgPath, int pixels) {
    const QFileInfo svg(svgPath);
    const int size = NearestRenderedSize(svg.dir(), svg.completeBaseName(), pixels);
    QImage image;
    if (size != 0)
        image.load(svg.dir().filePath(QStringLiteral("%1-%2.png").arg(svg.completeBaseName()).arg(size)));
    if (image.isNull()) {
        image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.width() != pixels)
        image = image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

#else

QImage DrawPicture(const QString& svgPath, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svgPath);
    if (renderer.isValid()) {
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    return image;
}

#endif
