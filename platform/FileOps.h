// The file actions' operations on one file: a fail-safe copy, a permanent delete, removing a
// folder.
#pragma once

#include "platform/NativeString.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class TFileOpStatus : std::uint8_t {
    Done,
    Failed,    // nothing changed at the target; Error and Reason say why
    Cancelled, // stopped on request; nothing changed at the target
};

// The step of an operation, for a failure and for the fault hook.
enum class TFileOpStep : std::uint8_t {
    None,
    CheckPaths,    // the paths given name no file
    OpenSource,    // the source is gone, unreadable, or not a regular file
    CreateFolder,  // a missing folder of the target path could not be made
    CheckTarget,   // a folder stands where the target file should be
    CreateTemp,    // no temporary file could be made in the target folder
    CopyData,      // reading the source or writing the copy (a full disk ends here)
    SetAttributes, // the modification time or the permission bits could not be set
    Flush,         // flushing the copy to disk, or closing it
    Rename,        // putting the complete copy in place of the target
    Delete,        // deleting a file
    RemoveFolder,  // removing a folder
};

struct TFileOpResult {
    TFileOpStatus Status = TFileOpStatus::Done;
    TFileOpStep Step = TFileOpStep::None; // where it failed or was cancelled
    int Error = 0;                        // errno of the failure; ECANCELED when cancelled
    std::string Reason; // English, e.g. "Cannot write the copy: No space left on device"

    bool Ok() const { return Status == TFileOpStatus::Done; }
};

struct TCopyOptions {
    // Set from any thread to stop the copy; it is read before every chunk, so a large file
    // stops mid-way.
    const std::atomic<bool>* Cancel = nullptr;
    // Called on the copying thread after every chunk with the bytes of this file copied so far;
    // the last call gives the whole (0 for an empty file).
    std::function<void(std::uint64_t bytesDone)> Progress;
    // Bytes copied between two looks at Cancel and two calls of Progress.
    std::size_t ChunkBytes = std::size_t{8} << 20;
    // For tests: called before each system call of a step of the copy; a non-zero return makes
    // that call fail with this errno (ENOSPC at CopyData stands for a full disk).
    std::function<int(TFileOpStep)> FaultHook;
};

// Copies the file `source` to the path `target`, creating the missing folders of the target path
// and replacing an existing target without asking.
//
// Fail-safe: the data goes to a hidden temporary file ".<name>.twinfold-XXXXXX" in the target
// folder, created exclusively, that is renamed over the target only when it is complete, so that
// the target is always either the old file or the whole copy. A copy that replaces a file is
// flushed to disk before the rename. On failure or cancel the temporary file and the folders made
// for it are removed again; the old target stays as it was.
//
// The copy gets the source's modification time (to the nanosecond), its access time and its
// permission bits; the set-user-id and set-group-id bits only when the copy has the source's
// owner and group. A link as source is copied as the file it names. A target that is read-only
// is replaced all the same (overwriting means replacing the name, which the writable folder
// allows); a target that is a link is replaced by the copy, the file it named is not touched.
// The fast copy paths of the kernel are used where the file system offers them (a clone, then
// copy_file_range), with plain reads and writes as the fallback.
TFileOpResult CopyOneFile(const NativeString& source, const NativeString& target,
                          const TCopyOptions& options = {});

// Whether `name` (without its folder) has the form of the copy's temporary files,
// ".<name>.twinfold-XXXXXX" with six letters or digits: what a copy that was killed leaves behind.
bool IsOwnTempName(const NativeString& name);

// Deletes the file at exactly `path` for good; the path is used as given, never trimmed. A link
// is deleted itself, not the file it names. A folder is refused (EISDIR).
TFileOpResult DeleteOneFile(const NativeString& path);

// Removes the folder at exactly `path`; fails (ENOTEMPTY) when anything is left in it.
TFileOpResult RemoveFolder(const NativeString& path);

// English text of an errno value, whatever the process's locale.
std::string ErrorText(int error);

} // namespace platform
