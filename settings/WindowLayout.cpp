/*
 * Loads and saves window placements and list column layouts as separate numbers under string
 * paths, and computes where windows go. Loading starts from the caller's current values, replaces
 * those it can read and gathers read failures in `error`; saving lets write failures through to
 * the caller. The geometry functions touch no storage. They calculate in 64 bits and narrow the
 * resulting edges through ToInt32, so extreme stored numbers cannot overflow on the way.
 */
#include "settings/WindowLayout.h"

#include "settings/RegistryUtils.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// How much of a window's width must show on a screen, along its top edge, for it to be grabbed.
constexpr std::int64_t kGripWidth = 32;

std::string PlacementPath(std::string_view name, std::string_view value) {
    std::string path(name);
    path += '\\';
    path += value;
    return path;
}

// An integer read that keeps `value` when the stored one cannot be read; false then.
bool ReadInt(std::string_view path, std::int32_t& value, std::optional<TSettingsError>& error) {
    try {
        // If the read throws, the assignment does not take place, which is how `value` survives.
        value = RegReadInt(path, value);
        return true;
    } catch (const ERegistryError& failure) {
        AddReadFailure(error, failure);
        return false;
    }
}

// Clamps instead of wrapping: 2147483648 becomes 2147483647.
std::int32_t ToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// An unknown number counts as normal.
TWindowState StateOf(std::int32_t stored) {
    switch (stored) {
    case 1:
        return TWindowState::Minimized;
    case 2:
        return TWindowState::Maximized;
    default:
        return TWindowState::Normal;
    }
}

struct TSpan {
    std::int64_t From, To; // [From, To)
};

// [0, 100) and [80, 200) share 20; spans that merely touch share 0.
std::int64_t Overlap(TSpan a, TSpan b) {
    return std::max<std::int64_t>(0, std::min(a.To, b.To) - std::max(a.From, b.From));
}

// Left is widened before the addition, as the sum may pass the 32-bit range.
TSpan Horizontal(const TScreenRect& s) {
    return {s.Left, std::int64_t{s.Left} + s.Width};
}
TSpan Vertical(const TScreenRect& s) {
    return {s.Top, std::int64_t{s.Top} + s.Height};
}

// How far a point lies outside a span (0 inside).
std::int64_t Distance(std::int64_t x, TSpan span) {
    if (x < span.From) return span.From - x;
    // To is itself outside the span, hence the 1: for [0, 1920), x = 1920 lies 1 away.
    if (x >= span.To) return x - span.To + 1;
    return 0;
}

} // namespace

std::optional<TWindowPlacement> LoadWindowPlacement(std::string_view name, bool sized,
                                                    const TWindowPlacement& current,
                                                    std::optional<TSettingsError>& error) {
    TWindowPlacement placement = current;
    // The marker is the default, so a missing top reads as "nothing stored". A failed read leaves
    // the marker in place too, which is why ReadInt's result is tested before the value.
    std::int32_t top = kNoPlacementStored;
    if (!ReadInt(PlacementPath(name, "WinTop"), top, error))
        top = current.Top; // unreadable: the window stays where it is, the rest is read
    else if (top == kNoPlacementStored)
        return std::nullopt;
    placement.Top = top;
    // The results of these reads can be ignored, since placement already holds the current values.
    ReadInt(PlacementPath(name, "WinLeft"), placement.Left, error);
    if (sized) {
        ReadInt(PlacementPath(name, "WinWidth"), placement.Width, error);
        ReadInt(PlacementPath(name, "WinHeight"), placement.Height, error);
    }
    std::int32_t state = 0;
    ReadInt(PlacementPath(name, "WinState"), state, error);
    placement.State = StateOf(state);
    return placement;
}

// Each number is a write of its own, so a throw partway leaves the earlier ones stored.
void SaveWindowPlacement(std::string_view name, bool sized, const TWindowPlacement& current) {
    if (current.State == TWindowState::Normal) {
        RegWriteInt(PlacementPath(name, "WinTop"), current.Top);
        RegWriteInt(PlacementPath(name, "WinLeft"), current.Left);
        if (sized) {
            RegWriteInt(PlacementPath(name, "WinWidth"), current.Width);
            RegWriteInt(PlacementPath(name, "WinHeight"), current.Height);
        }
    }
    RegWriteInt(PlacementPath(name, "WinState"), current.State == TWindowState::Maximized ? 2 : 0);
}

TWindowPoint CenterWindow(TWindowSize window, TCenterKind kind, const TCenterScreens& screens) {
    std::int64_t left = 0, top = 0;
    // Centring on an owner without a reference rectangle falls through to the primary screen.
    if (kind == TCenterKind::OwnerCenter && screens.Reference) {
        const TScreenRect& ref = *screens.Reference;
        // A reference at 100 with width 800 and a window 300 wide give 100 + 250 = 350.
        left = ref.Left + (std::int64_t{ref.Width} - window.Width) / 2;
        top = ref.Top + (std::int64_t{ref.Height} - window.Height) / 2;
    } else {
        const TWindowSize area =
            kind == TCenterKind::DesktopCenter ? screens.VirtualScreen : screens.PrimaryScreen;
        left = (std::int64_t{area.Width} - window.Width) / 2;
        top = (std::int64_t{area.Height} - window.Height) / 2;
    }
    return {ToInt32(std::max<std::int64_t>(left, 0)), ToInt32(std::max<std::int64_t>(top, 0))};
}

TWindowPlacement FitOnScreens(TWindowPlacement placement, std::span<const TScreenRect> screens,
                              TWindowSize minimum) {
    // The floor of 1 holds even for a zero minimum; it keeps the grip below from becoming 0, which
    // no overlap at all would satisfy.
    placement.Width = std::max({placement.Width, minimum.Width, 1});
    placement.Height = std::max({placement.Height, minimum.Height, 1});
    if (screens.empty()) return placement;

    const TSpan across{placement.Left, std::int64_t{placement.Left} + placement.Width};
    const TSpan down{placement.Top, std::int64_t{placement.Top} + placement.Height};
    // A window narrower than the grip must show its whole width.
    const std::int64_t grip = std::min<std::int64_t>(kGripWidth, placement.Width);
    // Only the row of the top edge counts. On a 1920 x 1080 screen at 0, 0, a window at left 1900,
    // top 100, size 400 x 300 shows 20 pixels, fewer than 32, so it is moved to left 1520.
    for (const TScreenRect& screen : screens)
        if (Distance(placement.Top, Vertical(screen)) == 0 &&
            Overlap(across, Horizontal(screen)) >= grip)
            return placement;

    // The screen it overlaps most; with no overlap, the one nearest to its centre.
    const std::int64_t centreX = across.From + placement.Width / 2;
    const std::int64_t centreY = down.From + placement.Height / 2;
    const TScreenRect* best = &screens.front();
    // Below any real area, so the first screen is taken and sets bestDistance.
    std::int64_t bestArea = -1;
    double bestDistance = 0;
    for (const TScreenRect& screen : screens) {
        const std::int64_t area =
            Overlap(across, Horizontal(screen)) * Overlap(down, Vertical(screen));
        // Squared distances can exceed 64-bit integers, hence double.
        const double dx = static_cast<double>(Distance(centreX, Horizontal(screen)));
        const double dy = static_cast<double>(Distance(centreY, Vertical(screen)));
        const double distance = dx * dx + dy * dy;
        // Distance decides only between screens without overlap; on a tie the earlier one stays.
        if (area > bestArea || (area == 0 && bestArea == 0 && distance < bestDistance)) {
            best = &screen;
            bestArea = area;
            bestDistance = distance;
        }
    }
    const TSpan h = Horizontal(*best), v = Vertical(*best);
    // The inner max keeps the clamp's bounds in order. A window 2500 wide on [0, 1920) would have
    // the upper bound -580; it becomes 0, and the window starts at the screen's left edge.
    const std::int64_t left =
        std::clamp<std::int64_t>(placement.Left, h.From, std::max(h.From, h.To - placement.Width));
    const std::int64_t top =
        std::clamp<std::int64_t>(placement.Top, v.From, std::max(v.From, v.To - placement.Height));
    placement.Left = ToInt32(left);
    placement.Top = ToInt32(top);
    return placement;
}

// Column 10 of "sMissing" gives "Columns\sMissing_0A"; column 300 ends in "_12C".
std::string ColumnWidthPath(std::string_view name, int column) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(column));
    std::string path = "Columns\\";
    path += name;
    path += '_';
    path += hex;
    return path;
}

TListLayout LoadListLayout(std::string_view name, const TListLayout& current,
                           std::optional<TSettingsError>& error) {
    TListLayout layout = current;
    for (std::size_t i = 0; i < layout.Widths.size(); ++i)
        ReadInt(ColumnWidthPath(name, static_cast<int>(i)), layout.Widths[i], error);
    const std::string prefix = "Columns\\" + std::string(name);
    // ReadInt handles integers alone, so the bool read catches its own failure.
    try {
        layout.Reversed = RegReadBool(prefix + "_srt", layout.Reversed);
    } catch (const ERegistryError& failure) {
        AddReadFailure(error, failure);
    }
    ReadInt(prefix + "_col", layout.SortColumn, error);
    return layout;
}

void SaveListLayout(std::string_view name, const TListLayout& layout) {
    const std::string prefix = "Columns\\" + std::string(name);
    RegWriteInt(prefix + "_col", layout.SortColumn);
    RegWriteBool(prefix + "_srt", layout.Reversed);
    // Widths stored earlier for columns beyond this layout are left as they are.
    for (std::size_t i = 0; i < layout.Widths.size(); ++i)
        RegWriteInt(ColumnWidthPath(name, static_cast<int>(i)), layout.Widths[i]);
}
