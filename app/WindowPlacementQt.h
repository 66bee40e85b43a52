// Window placement and column layouts on Qt widgets: the stored numbers of WindowLayout.h put
// onto a top-level widget or a header view, and read back from them.
#pragma once

#include "settings/WindowLayout.h"

#include <optional>
#include <string_view>
#include <vector>

class QHeaderView;
class QWidget;

// ---- Window placement ----

// The available area of every screen, in screen pixels, for FitOnScreens.
std::vector<TScreenRect> ScreenRects();

// The window's place as it would be stored: its position (the frame's top left corner, as
// QWidget::pos), its size (QWidget::size) and its state. A minimised window is Minimized, a
// maximised or full-screen one Maximized; for both the bounds are the normal ones, which
// SaveWindowPlacement leaves alone.
TWindowPlacement ReadWidgetPlacement(const QWidget& window);

// Puts a stored placement onto a top-level window: brought onto the screens and raised to the
// window's minimum size by FitOnScreens, then moved and resized in the normal state, then
// maximised or minimised when the placement says so. A hidden window takes the state when it is
// shown.
void ApplyWidgetPlacement(QWidget& window, const TWindowPlacement& placement);

// The screens and the reference window for CenterWindow: the reference is the window's owner
// (the window of its parent widget), or else the application's main window (its first top-level
// QMainWindow), or none.
TCenterScreens CenterScreensFor(const QWidget& window);
// Moves the window as CenterWindow computes it; its size stays.
void CenterWidget(QWidget& window, TCenterKind kind);

// LoadWindowPlacement for a top-level window, in one batch of the store: applies the stored
// placement, or, when none is stored, centres the window as `whenNothingStored` says and stores
// its placement at once. Values that cannot be read, and a failure to store the centred
// placement, are added to `error`.
void LoadWidgetPlacement(QWidget& window, std::string_view name, bool sized,
                         TCenterKind whenNothingStored, std::optional<TSettingsError>& error);
// SaveWindowPlacement of the window as it is now, in one batch of the store. Throws
// ERegistryError when the settings cannot be written.
void SaveWidgetPlacement(const QWidget& window, std::string_view name, bool sized);

// ---- Column layout ----

// The width of every section by logical index, the sort indicator's section and whether its
// order is descending.
TListLayout ReadHeaderLayout(const QHeaderView& header);

// Gives every section its width, kept within the header's minimum and maximum section size,
// then sets the sort column and direction in one step, never through a header click's toggle.
// A view with sorting enabled re-sorts through the indicator's change. A sort column that names
// no section (hand-edited) is not applied: the current one stays, with the stored direction.
void ApplyHeaderLayout(QHeaderView& header, const TListLayout& layout);

// LoadListLayout and SaveListLayout on a header, each in one batch of the store. Loading adds
// values that cannot be read to `error`; saving throws ERegistryError when the settings cannot
// be written.
void LoadHeaderLayout(QHeaderView& header, std::string_view name,
                      std::optional<TSettingsError>& error);
void SaveHeaderLayout(const QHeaderView& header, std::string_view name);
