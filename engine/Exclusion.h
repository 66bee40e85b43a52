// The exclusion test of a scan: whether a full path is left out by the exclude masks.
#pragma once

#include "engine/Masks.h"

// Whether `path` (a full path, a folder's without its trailing separator) matches one of the
// exclude masks, as the scan tests every file and folder it meets.
inline bool IsExcludedPath(const NativeString& path, const TMaskList& exclMasks) {
    for (const NativeString& mask : exclMasks)
        if (MatchMask(path, mask)) return true;
    return false;
}
