// Window placement and the column layout of the result lists as the settings store holds them,
// and the arithmetic that centres a window or brings a stored placement back onto a screen.
// Plain numbers only: the window code turns them into widget geometry.
#pragma once

#include "settings/Presets.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kMainWindowName = "MainWindow";
inline constexpr std::string_view kFiltersWindowName = "FiltersWindow";

// "\WinTop" holding this number (the largest 32-bit signed integer) means nothing is stored yet.
inline constexpr std::int32_t kNoPlacementStored = 2147483647;

// The stored numbers of "\WinState": 0 normal, 2 maximised. A minimised window is stored as
// normal; 1 only comes from a hand-edited file.
enum class TWindowState : std::int32_t { Normal = 0, Minimized = 1, Maximized = 2 };

// A window's outer bounds in screen pixels, and its state.
struct TWindowPlacement {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TWindowState State = TWindowState::Normal;
    bool operator==(const TWindowPlacement&) const = default;
};

// Reads the placement stored under the window's name, in the order top, left, width and height
// (only when `sized`), state, each with `current` as its default. Nothing when "\WinTop" holds
// the marker (which the read stores when it is missing): the window is then centred with
// CenterWindow and SaveWindowPlacement is called at once. A value that cannot be read keeps
// the current one and is added to `error`.
std::optional<TWindowPlacement> LoadWindowPlacement(std::string_view name, bool sized,
                                                    const TWindowPlacement& current,
                                                    std::optional<TSettingsError>& error);

// In the normal state writes top and left (and, when `sized`, width and height); then the state,
// 2 for maximised and 0 otherwise. The bounds of a maximised or minimised window are not
// written, so the normal bounds stored before stay. Throws ERegistryError as the store's writes.
void SaveWindowPlacement(std::string_view name, bool sized, const TWindowPlacement& current);

// ---- Centring ----

struct TWindowSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};
struct TScreenRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};
struct TWindowPoint {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    bool operator==(const TWindowPoint&) const = default;
};

enum class TCenterKind {
    DesktopCenter, // on the virtual screen, by its size alone (the main window)
    OwnerCenter,   // over the reference window (the preset editor over the main window)
    ScreenCenter   // on the primary screen
};

struct TCenterScreens {
    TWindowSize VirtualScreen; // the size of the virtual screen; its origin is not used
    TWindowSize PrimaryScreen;
    std::optional<TScreenRect> Reference; // the owner, or the main window; none: screen centre
};

// The left and top edges of a window of the given size centred as `kind` says. Halving rounds
// toward zero; a negative edge becomes 0.
TWindowPoint CenterWindow(TWindowSize window, TCenterKind kind, const TCenterScreens& screens);

// A stored placement made fit to show: a width or height below `minimum` (negative, zero or
// tiny) is raised to it. A window whose top edge does not lie on any screen with some of its
// width (at least min(width, 32) pixels) shown there cannot be grabbed: it is moved, its size
// kept, into the screen it overlaps most, or the nearest one when it overlaps none, as far as
// it fits. Any other placement keeps its position. No screens: only the sizes are raised.
TWindowPlacement FitOnScreens(TWindowPlacement placement, std::span<const TScreenRect> screens,
                              TWindowSize minimum);

// ---- Column layout of the result lists ----

// The layout names of the eight result lists, by list number (srcMiss 0 ... dstConflict 7).
inline constexpr std::array<std::string_view, 8> kListLayoutNames = {
    "sMissing", "dMissing", "sNewer", "dNewer", "sDups", "dDups", "sConflict", "dConflict"};

// The column widths by column number, the sort column and whether the order is reversed
// (descending). A sort column read from a hand-edited file may name no column.
struct TListLayout {
    std::vector<std::int32_t> Widths;
    std::int32_t SortColumn = 0;
    bool Reversed = false;
    bool operator==(const TListLayout&) const = default;
};

// "Columns\" + name + "_" + the column number in at least two upper-case hexadecimal digits.
std::string ColumnWidthPath(std::string_view name, int column);

// Reads the widths of as many columns as `current` has, then the direction ("_srt"), then the
// sort column ("_col"), each with the current value as its default. Give the list the sort
// column and then the direction as they are, not through a header click's toggle. A value that
// cannot be read keeps the current one and is added to `error`.
TListLayout LoadListLayout(std::string_view name, const TListLayout& current,
                           std::optional<TSettingsError>& error);

// Writes "_col", "_srt", then every column's width. Throws ERegistryError as the store's writes.
void SaveListLayout(std::string_view name, const TListLayout& layout);
