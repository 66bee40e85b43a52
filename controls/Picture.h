// A picture of the program's resources drawn at a size in device pixels: from its SVG where Qt
// reads SVG, otherwise from the PNGs rendered from it at build time.
#pragma once

#include <QImage>
#include <QString>

// `svgPath` is the drawing's resource path (":/icons/scan.svg"). Without SVG support the PNG
// "<name>-<pixels>.png" beside it is used: the exact size, or else the nearest larger one (the
// largest when none is larger) scaled smoothly. A transparent image when there is none.
QImage DrawPicture(const QString& svgPath, int pixels);
