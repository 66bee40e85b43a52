#include "app/WindowPlacementQt.h"

#include "settings/RegistryUtils.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

TScreenRect RectOf(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

TWindowSize SizeOf(const QSize& s) {
    return {s.width(), s.height()};
}

// The window the editor-like windows are centred over when they have no owner.
const QWidget* MainWindowOtherThan(const QWidget& window) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &window && qobject_cast<QMainWindow*>(top) != nullptr) return top;
    return nullptr;
}

// Puts the window's frame, not its client area, at `point`, as QWidget::move means for a window.
// A window created but not yet on the screen (as in its show event) does not know its frame, so
// move() alone would put the client area's corner there and the window would come up lower and
// further right by the frame at every start. Its native window takes the point as the frame's
// corner, which the window manager honours when it maps the window.
void MoveFrameTo(QWidget& window, QPoint point) {
    window.move(point);
    if (QWindow* native = window.windowHandle(); native != nullptr && !native->isVisible())
        native->setFramePosition(point);
}

constexpr Qt::WindowStates kSizeStates =
    Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

} // namespace

std::vector<TScreenRect> ScreenRects() {
    std::vector<TScreenRect> rects;
    for (const QScreen* screen : QGuiApplication::screens())
        rects.push_back(RectOf(screen->availableGeometry()));
    return rects;
}

TWindowPlacement ReadWidgetPlacement(const QWidget& window) {
    TWindowPlacement placement;
    const Qt::WindowStates states = window.windowState();
    if (states & Qt::WindowMinimized)
        placement.State = TWindowState::Minimized;
    else if (states & (Qt::WindowMaximized | Qt::WindowFullScreen))
        placement.State = TWindowState::Maximized;
    const QRect bounds = placement.State == TWindowState::Normal
                             ? QRect(window.pos(), window.size())
                             : window.normalGeometry();
    placement.Left = bounds.x();
    placement.Top = bounds.y();
    placement.Width = bounds.width();
    placement.Height = bounds.height();
    return placement;
}

void ApplyWidgetPlacement(QWidget& window, const TWindowPlacement& placement) {
    const QSize minimum = window.minimumSize().expandedTo(window.minimumSizeHint());
    const std::vector<TScreenRect> screens = ScreenRects();
    const TWindowPlacement fitted = FitOnScreens(placement, screens, SizeOf(minimum));

    // The bounds are those of the normal state: leave any other state first.
    Qt::WindowStates states = window.windowState() & ~kSizeStates;
    if (window.windowState() != states) window.setWindowState(states);
    window.resize(fitted.Width, fitted.Height);
    MoveFrameTo(window, QPoint(fitted.Left, fitted.Top));
    if (fitted.State == TWindowState::Maximized)
        states |= Qt::WindowMaximized;
    else if (fitted.State == TWindowState::Minimized)
        states |= Qt::WindowMinimized;
    if (window.windowState() != states) window.setWindowState(states);
}

TCenterScreens CenterScreensFor(const QWidget& window) {
    TCenterScreens screens;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.VirtualScreen = SizeOf(primary->virtualSize());
        screens.PrimaryScreen = SizeOf(primary->size());
    }
    const QWidget* reference =
        window.parentWidget() != nullptr ? window.parentWidget()->window() : nullptr;
    if (reference == nullptr) reference = MainWindowOtherThan(window);
    if (reference != nullptr) screens.Reference = RectOf(reference->frameGeometry());
    return screens;
}

void CenterWidget(QWidget& window, TCenterKind kind) {
    const TWindowPoint at =
        CenterWindow(SizeOf(window.frameGeometry().size()), kind, CenterScreensFor(window));
    MoveFrameTo(window, QPoint(at.Left, at.Top));
}

void LoadWidgetPlacement(QWidget& window, std::string_view name, bool sized,
                         TCenterKind whenNothingStored, std::optional<TSettingsError>& error) {
    TSettingsBatch batch;
    const std::optional<TWindowPlacement> stored =
        LoadWindowPlacement(name, sized, ReadWidgetPlacement(window), error);
    if (stored) {
        ApplyWidgetPlacement(window, *stored);
        return;
    }
    CenterWidget(window, whenNothingStored);
    try {
        SaveWindowPlacement(name, sized, ReadWidgetPlacement(window));
        batch.Commit();
    } catch (const ERegistryError& failure) {
        if (error)
            error->Details.emplace_back(failure.what());
        else
            error = SaveFailure(failure);
    }
}

void SaveWidgetPlacement(const QWidget& window, std::string_view name, bool sized) {
    TSettingsBatch batch;
    SaveWindowPlacement(name, sized, ReadWidgetPlacement(window));
    batch.Commit();
}

TListLayout ReadHeaderLayout(const QHeaderView& header) {
    TListLayout layout;
    for (int i = 0; i < header.count(); ++i)
        layout.Widths.push_back(header.sectionSize(i));
    layout.SortColumn = header.sortIndicatorSection();
    layout.Reversed = header.sortIndicatorOrder() == Qt::DescendingOrder;
    return layout;
}

void ApplyHeaderLayout(QHeaderView& header, const TListLayout& layout) {
    const int count = std::min(header.count(), static_cast<int>(layout.Widths.size()));
    const int least = header.minimumSectionSize();
    const int most = std::max(least, header.maximumSectionSize());
    for (int i = 0; i < count; ++i)
        header.resizeSection(i, std::clamp(layout.Widths[static_cast<std::size_t>(i)], least, most));
    // -1 is a header without a sort column; anything else must name a section.
    const int column = layout.SortColumn >= -1 && layout.SortColumn < header.count()
                           ? layout.SortColumn
                           : header.sortIndicatorSection();
    header.setSortIndicator(column, layout.Reversed ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void LoadHeaderLayout(QHeaderView& header, std::string_view name,
                      std::optional<TSettingsError>& error) {
    TSettingsBatch batch;
    ApplyHeaderLayout(header, LoadListLayout(name, ReadHeaderLayout(header), error));
}

void SaveHeaderLayout(const QHeaderView& header, std::string_view name) {
    TSettingsBatch batch;
    SaveListLayout(name, ReadHeaderLayout(header));
    batch.Commit();
}
