// The program's pictures: one drawing per command, tab and list, and the image lists built from
// them.
#pragma once

#include "controls/ImageList.h"

#include <QIcon>
#include <QString>

#include <memory>

enum class TProgramIcon {
    Scan,
    Cancel,
    Exit,
    CopyToDestination,
    CopyToSource,
    Delete,
    Add,
    Modify,
    DeletePreset,
    MoveUp,
    MoveDown,
    Missing,
    Newer,
    Duplicates,
    Conflict,
    Browser,
};
constexpr int ProgramIconCount = static_cast<int>(TProgramIcon::Browser) + 1;

// The resource path of the drawing, e.g. ":/icons/scan.svg".
QString ProgramIconPath(TProgramIcon icon);

// The drawing rendered at size × size device-independent pixels.
QImage RenderProgramIcon(TProgramIcon icon, int size, qreal devicePixelRatio = 1.0);

// An image list holding the four button pictures (disabled, normal, hot, pressed) of every
// program icon in the order of TProgramIcon; ButtonImageBaseIndex gives a button's first one.
std::unique_ptr<TImageList> MakeButtonImages(int size, qreal devicePixelRatio = 1.0,
                                             QObject* parent = nullptr);
constexpr int ButtonImageBaseIndex(TProgramIcon icon) {
    return static_cast<int>(icon) * ButtonPictureCount;
}

// An icon for tabs, menus and lists, with its normal, disabled and active (hot) looks at 16,
// 24, 32 and 48 pixels.
QIcon ProgramIcon(TProgramIcon icon);
