// Moving a file to the system's trash instead of deleting it, so that the desktop's own trash
// can put it back.
#pragma once

#include "platform/FileOps.h"

#include <functional>

namespace platform {

struct TTrashOptions {
    // Folders resolved by the earlier operations of a run, and the trash folders found for
    // them; none: every call resolves and finds its own.
    TFolderCache* Folders = nullptr;
    // For tests: called before each system call of a step (TrashFolder, TrashInfo, Trash); a
    // non-zero return makes that call fail with this errno (ENOSPC at TrashInfo stands for a
    // full disk).
    std::function<int(TFileOpStep)> FaultHook;
    // What the scan saw of the file: the entry that went into the trash is checked against it
    // and put back (the call failing with kChangedSinceScan) when it is not that file.
    TSeenFile Seen;
};

// Moves the file at exactly `file` into the trash. The file is resolved from its root without
// following links, as DeleteOneFile does, and the same kinds are refused (a folder, FIFO,
// socket or device); a link at the last step is trashed itself. The file is only ever renamed
// into the trash, never copied: a file that has no usable trash on its own file system stays
// where it is, and the result says why. On failure nothing has moved.
//
// Linux: the freedesktop.org trash, version 1.0: the home trash ($XDG_DATA_HOME/Trash) for a
// file on the home trash's file system, otherwise the trash at the top folder of the file's
// file system ($topdir/.Trash/$uid where $topdir/.Trash is a real folder with the sticky bit,
// else $topdir/.Trash-$uid). The record of the original path (info/NAME.trashinfo) is written
// first, exclusively, and the file is renamed into files/NAME after it; the records and names
// of a run reach the disk in one flush of the trash's file system when the run's Folders are
// let go (at the end of the call without them). Windows: the Recycle Bin, through the shell's
// file operation, with no question asked; a file that the Recycle Bin cannot take (a drive
// without one, a file too large for it) stays where it is rather than being deleted for good.
TFileOpResult TrashOneFile(const TTreePath& file, const TTrashOptions& options = {});

} // namespace platform
