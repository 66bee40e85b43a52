// Moving a file to the system's trash instead of deleting it, so that the desktop's own trash
// can put it back.
#pragma once

#include "platform/FileOps.h"

#include <functional>

namespace platform {

struct TTrashOptions {
    // Folders resolved by the earlier operations of a run; none: every call resolves its own.
    TFolderCache* Folders = nullptr;
    // For tests: called before each system call of a step (TrashFolder, TrashInfo, Trash); a
    // non-zero return makes that call fail with this errno (ENOSPC at TrashInfo stands for a
    // full disk).
    std::function<int(TFileOpStep)> FaultHook;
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
// first, exclusively, and the file is renamed into files/NAME after it. Windows: the Recycle
// Bin, through the shell's file operation, with no question asked.
TFileOpResult TrashOneFile(const TTreePath& file, const TTrashOptions& options = {});

} // namespace platform
