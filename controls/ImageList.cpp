/*
 * Holds pictures brought to one pixel size and format, and derives a button's four state pictures
 * from a single one. Add and Clear emit Changed so that users of the list can repaint.
 * ButtonPictures recolours pixel by pixel through MapPixels, and AddButtonPictures appends the
 * results as consecutive entries.
 */
#include "controls/ImageList.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

TImageList::TImageList(QSize size, qreal devicePixelRatio, QObject* parent)
    : QObject(parent), size_(size.expandedTo(QSize(0, 0))),
      dpr_(devicePixelRatio > 0 ? devicePixelRatio : 1.0) {}

int TImageList::Add(const QImage& image) {
    // Rounded to whole device pixels: a side of 15 at a ratio of 1.5 is 22.5 and becomes 23.
    const QSize pixels(static_cast<int>(std::lround(size_.width() * dpr_)),
                       static_cast<int>(std::lround(size_.height() * dpr_)));
    QImage picture = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.size() != pixels)
        picture = picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // With the ratio set, a painter draws the picture at the list's logical size instead of its
    // larger pixel size.
    picture.setDevicePixelRatio(dpr_);
    images_.push_back(std::move(picture));
    emit Changed();
    return Count() - 1;
}

void TImageList::Clear() {
    if (images_.empty()) return;
    images_.clear();
    emit Changed();
}

QImage TImageList::Image(int index) const {
    if (index < 0 || index >= Count()) return {};
    return images_[static_cast<std::size_t>(index)];
}

void TImageList::Draw(QPainter& painter, int x, int y, int index) const {
    if (index < 0 || index >= Count()) return;
    painter.drawImage(QPoint(x, y), images_[static_cast<std::size_t>(index)]);
}

namespace {

// Applies `f` to the colour of every pixel, keeping or changing its opacity as `f` says.
template <typename F> QImage MapPixels(const QImage& source, F f) {
    // Premultiplied channels already contain the opacity, so the colours are changed in plain ARGB
    // and converted back only at the end.
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            line[x] = f(line[x]);
    }
    out.setDevicePixelRatio(source.devicePixelRatio());
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int Channel(double v) {
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

QRgb Greyed(QRgb p) {
    // Luminance, pulled toward a mid grey so that a greyed picture stays quiet on any face.
    const double l = 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
    // Contrast shrinks as well: black becomes 72 and white 212. An opaque pixel ends with an
    // opacity of 153.
    const int g = Channel(0.55 * l + 0.45 * 160.0);
    return qRgba(g, g, g, Channel(qAlpha(p) * 0.6));
}

QRgb Lighter(QRgb p) {
    // Each channel covers 30 percent of its distance to 255, so 55 becomes 115 and 255 stays.
    const auto up = [](int c) { return Channel(c + (255 - c) * 0.3); };
    return qRgba(up(qRed(p)), up(qGreen(p)), up(qBlue(p)), qAlpha(p));
}

QRgb Darker(QRgb p) {
    const auto down = [](int c) { return Channel(c * 0.8); };
    return qRgba(down(qRed(p)), down(qGreen(p)), down(qBlue(p)), qAlpha(p));
}

} // namespace

std::array<QImage, ButtonPictureCount> ButtonPictures(const QImage& normal) {
    const QImage base = normal.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return {MapPixels(base, Greyed), base, MapPixels(base, Lighter), MapPixels(base, Darker)};
}

int AddButtonPictures(TImageList& list, const QImage& normal) {
    // Taken before the loop, since the count at this moment is the index the first new picture
    // will get.
    const int first = list.Count();
    for (const QImage& picture : ButtonPictures(normal))
        list.Add(picture);
    return first;
}
