#include "controls/ProgramIcons.h"

#include "controls/Picture.h"

#include <QPixmap>

#include <array>
#include <cmath>

// Outside any namespace, as the resource initialiser requires; it also keeps the linker from
// dropping the resources out of the static library.
static void InitProgramIconResources() {
    Q_INIT_RESOURCE(icons);
#ifdef TWINFOLD_RENDERED_PICTURES
    Q_INIT_RESOURCE(icons_png);
#endif
}

namespace {

constexpr std::array<const char*, ProgramIconCount> IconFiles = {
    "scan",           "cancel",     "exit",      "copy_to_destination",
    "copy_to_source", "delete",     "add",       "modify",
    "delete_preset",  "move_up",    "move_down", "missing",
    "newer",          "duplicates", "conflict",  "browser",
};

} // namespace

QString ProgramIconPath(TProgramIcon icon) {
    return QStringLiteral(":/icons/%1.svg")
        .arg(QLatin1String(IconFiles[static_cast<std::size_t>(icon)]));
}

QImage RenderProgramIcon(TProgramIcon icon, int size, qreal devicePixelRatio) {
    static const bool initialised = (InitProgramIconResources(), true);
    (void)initialised;
    const int pixels = static_cast<int>(std::lround(size * devicePixelRatio));
    QImage image = DrawPicture(ProgramIconPath(icon), pixels);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

std::unique_ptr<TImageList> MakeButtonImages(int size, qreal devicePixelRatio, QObject* parent) {
    auto list = std::make_unique<TImageList>(QSize(size, size), devicePixelRatio, parent);
    for (int i = 0; i < ProgramIconCount; ++i)
        AddButtonPictures(*list,
                          RenderProgramIcon(static_cast<TProgramIcon>(i), size, devicePixelRatio));
    return list;
}

QIcon ProgramIcon(TProgramIcon icon) {
    QIcon result;
    for (const int size : {16, 24, 32, 48}) {
        const auto pictures = ButtonPictures(RenderProgramIcon(icon, size));
        result.addPixmap(
            QPixmap::fromImage(pictures[static_cast<std::size_t>(TButtonPicture::Normal)]),
            QIcon::Normal);
        result.addPixmap(
            QPixmap::fromImage(pictures[static_cast<std::size_t>(TButtonPicture::Disabled)]),
            QIcon::Disabled);
        result.addPixmap(
            QPixmap::fromImage(pictures[static_cast<std::size_t>(TButtonPicture::Hot)]),
            QIcon::Active);
    }
    return result;
}
