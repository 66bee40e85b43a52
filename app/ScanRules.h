// The main window's rules for scans and result lists, free of widgets: when a scan may start,
// when a list's file actions are available, the first result tab to show, the counters, and
// the shortening of paths for the status bar.
#pragma once

#include "engine/Comparison.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

// The counts of one result list: entries and the bytes of their files.
struct TCounterPair {
    std::int64_t Count = 0;
    std::int64_t Size = 0;
};
using TListCounters = std::array<TCounterPair, kListCount>;

// Whether two folder paths allow a scan: both given and different, and neither inside the
// other unless subfolders are left out. Folders that exist are compared by identity (a link
// to a folder is that folder); the paths' texts decide the rest, letter case counting. Roots on
// another machine are compared by their texts only.
bool ScanAllowed(NativeString src, NativeString dst, bool doSubs);

// Whether the file actions of a list can run: something selected, or (when selection is not
// needed) something listed.
inline bool ListActionsAvailable(const TCounterPair& total, const TCounterPair& selected, bool selectionNeeded) {
    return selected.Count != 0 || (!selectionNeeded && total.Count != 0);
}

// The category (0 Missing .. 3 Conflict) of the first pair of lists with an entry; -1 when all
// are empty.
int FirstNonEmptyCategory(const std::array<int, kListCount>& counts);

// Shortens a path to less than `width` by putting "..<sep>" in place of the folders after the
// leading ones that fit, keeping the file name or last folder. `measure` gives a text's width.
QString ShortenPathToWidth(const QString& path, int width, const std::function<int(const QString&)>& measure);
