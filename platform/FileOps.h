// The file actions' operations on one file: a fail-safe copy, a permanent delete, removing a
// folder.
#pragma once

#include "platform/FileSystem.h"
#include "platform/NativeString.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class TFileOpStatus : std::uint8_t {
    Done,
    Failed,    // nothing changed at the target; Error and Reason say why
    Cancelled, // stopped on request; nothing changed at the target
};

// The step of an operation, for a failure and for the fault hook.
enum class TFileOpStep : std::uint8_t {
    None,
    CheckPaths,    // the paths given name no file, or a path does not lie below its root
    ResolvePath,   // a folder on the way from the root is a link, not a folder, or cannot be opened
    OpenSource,    // the source is gone, unreadable, or not a regular file
    CreateFolder,  // a missing folder of the target path could not be made
    CheckTarget,   // a folder, FIFO, socket or device stands where the target file should be
    CreateTemp,    // no temporary file could be made in the target folder
    CopyData,      // reading the source or writing the copy (a full disk ends here)
    SetAttributes, // the modification time or the permission bits could not be set
    Flush,         // flushing the copy to disk, or closing it
    Rename,        // putting the complete copy in place of the target
    Delete,        // deleting a file
    RemoveFolder,  // removing a folder
    TrashFolder,   // the trash folder for the file could not be found, made or trusted
    TrashInfo,     // writing the record of where a trashed file came from (a full disk ends here)
    Trash,         // moving the file into the trash
    CheckRoot,     // the root path no longer names the folder that was compared: the run stops
};

// The error number of a failure at CheckRoot (Windows has no ESTALE).
#ifdef ESTALE
inline constexpr int kRootChangedError = ESTALE;
#else
inline constexpr int kRootChangedError = ENODEV;
#endif

struct TFileOpResult {
    TFileOpStatus Status = TFileOpStatus::Done;
    TFileOpStep Step = TFileOpStep::None; // where it failed or was cancelled
    int Error = 0;                        // errno of the failure; ECANCELED when cancelled
    std::string Reason; // English, e.g. "Cannot write the copy: No space left on device"
    // Done, but not all of it: what a copy could not keep of its source, in English, e.g.
    // "extended attributes not kept: Operation not supported"; empty when it kept everything.
    std::string Note{};

    bool Ok() const { return Status == TFileOpStatus::Done; }
};

// A file (or folder) of a tree: the tree's root as the user gave it, and the full path, which
// begins with the root. The operations open the root as given (a root may be a link to a
// folder) and go from there folder by folder without following a link: a path that passes
// through a link, or through a junction or another reparse point on Windows, is refused with a
// reason that names it, and nothing is read, written or deleted through it. A path whose part
// below the root is empty or holds "." or ".." or an empty name is refused.
struct TTreePath {
    NativeString Root;
    NativeString Path;
};

// What the scan saw at the path of a file that an operation is about to replace or delete. Just
// before it acts, the operation compares the file it finds there with it (type, size,
// modification time and, where both are known, identity) and leaves a file that differs
// untouched: the step fails with the reason kChangedSinceScan. A link at the last step is
// compared as the file it names, as the scan saw it.
struct TSeenFile {
    enum class TKind : std::uint8_t {
        Unchecked, // nothing is known: no check
        Absent,    // the scan saw no file there (a copy to a Missing file's counterpart)
        File,      // a regular file with the details below
    };
    TKind Kind = TKind::Unchecked;
    std::uint64_t Size = 0;
    TFileTime WriteTime = 0;
    std::uint64_t Device = 0, Inode = 0; // 0: unknown (a file added by a run, or on another machine)
};

// The reason of a step whose file is not what the scan saw, and its error number (ESTALE where
// the system has it).
inline constexpr std::string_view kChangedSinceScan = "changed since the scan";
#ifdef ESTALE
inline constexpr int kChangedSinceScanError = ESTALE;
#else
inline constexpr int kChangedSinceScanError = 116;
#endif

// Whether a file with these details is the file `seen` describes: a regular file of its size
// and time, and of its identity where both identities are known.
inline bool MatchesSeen(const TSeenFile& seen, bool regular, std::uint64_t size, TFileTime writeTime,
                        std::uint64_t device, std::uint64_t inode) {
    if (seen.Kind == TSeenFile::TKind::Unchecked) return true;
    if (seen.Kind == TSeenFile::TKind::Absent || !regular) return false;
    if (size != seen.Size || writeTime != seen.WriteTime) return false;
    const bool identities = seen.Device != 0 && seen.Inode != 0 && device != 0 && inode != 0;
    return !identities || (device == seen.Device && inode == seen.Inode);
}

// The folders that the operations of one run have resolved, kept for the next operations: the
// files of a run come folder by folder, and each folder is resolved once. Before a kept folder
// is used again its entry is looked at anew (one call) and it is resolved again when that entry
// is no longer the same folder. Used by one thread at a time.
class TFolderCache {
  public:
    TFolderCache();
    ~TFolderCache();
    TFolderCache(const TFolderCache&) = delete;
    TFolderCache& operator=(const TFolderCache&) = delete;

    // The root `root` is the folder `identity` (the one that was compared): it is opened once,
    // checked to be that folder, and everything below it is resolved from that handle, whatever
    // the root's path names later. Where the path names another folder when the root is first
    // opened, the operations below it fail at CheckRoot and nothing is done there.
    void KeepRoot(const NativeString& root, const TFolderId& identity);

    struct TImpl;
    TImpl& Impl() { return *impl_; }

  private:
    std::unique_ptr<TImpl> impl_;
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
    // Folders resolved by the earlier copies of a run; none: every copy resolves its own.
    TFolderCache* Folders = nullptr;
    // What the scan saw at the target: the file the copy replaces is checked against it just
    // as it is replaced (and a target that the scan saw Absent must still be free).
    TSeenFile Replaced;
    // Where the version that a copy replaces goes: into the trash (TrashOneFile, its record
    // naming the target path), else deleted for good once the copy stands in its place. On
    // Windows the Recycle Bin takes it from its own name once the copy is whole and on disk
    // under its temporary name, which then takes the freed name without replacing anything.
    bool ReplacedToTrash = false;
};

// The age after which a temporary file of a copy that no longer runs is removed: see CopyOneFile.
inline constexpr int kStaleTempMinutes = 10;

// Copies the file `source` to the path `target`, creating the missing folders of the target path
// (folder by folder below the last one that exists) and replacing an existing target file
// without asking. Both paths are resolved from their roots without following links (TTreePath).
//
// Fail-safe: the data goes to a hidden temporary file ".<name>.twinfold-XXXXXX" in the target
// folder, created exclusively and locked for as long as the copy runs, that is renamed over the
// target only when it is complete, so that the target is always either the old file or the
// whole copy. The copy is flushed to disk before the rename and its folder after it; its
// write-back is started as its data is written (Linux), so that little is left for that flush.
// On failure or cancel the temporary file and the folders made for it are removed again; the
// old target stays as it was. Where nothing stands at the target, the copy is made in a file
// without a name (Linux, where the file system offers one: O_TMPFILE), which gets the target's
// name once it is whole and on disk: a copy that is killed then leaves nothing behind. Where a
// file has come to stand at the name meanwhile, it is replaced through a temporary name as above.
//
// Temporary files that killed copies left behind: the first copy into a folder (per run, with
// Folders) removes the program's temporary files there (IsOwnTempName) that are regular files,
// locked by no running copy, and not modified for kStaleTempMinutes (a running copy holds its
// lock from just after creating the file until after the rename; the age covers the moment in
// between and a file system without working locks).
//
// The copy gets the source's modification time (to the nanosecond), its access time, its
// permission bits, its holes and its extended attributes of the user (user.*) and its access
// ACL; the set-user-id and set-group-id bits only when the copy has the source's owner and
// group. A target that cannot take the extended attributes does not fail the copy: its result
// is Done with a Note that says so. A link to a file as the source's last step is copied as the file it names.
// A target that is read-only is replaced all the same (overwriting means replacing the name,
// which the writable folder allows); a link at the target's last step is replaced by the copy,
// the file it named is not touched. A folder, FIFO, socket or device at the target is never
// replaced; in a folder that the run made itself (with Folders) what stands at the target is
// not looked at first, as only the run's own copies were put there (a folder that appeared
// meanwhile still stops the rename). The fast copy paths of the kernel are used where the file system offers them (a
// clone, then copy_file_range), with plain reads and writes as the fallback.
TFileOpResult CopyOneFile(const TTreePath& source, const TTreePath& target, const TCopyOptions& options = {});

struct TCopySource;

// Copies of a run that wait, complete in their locked temporary files, to be put in place all
// at once: one flush of each file system holds the data of all of them, where a copy on its
// own flushes each file. What a copy guarantees holds all the same: a target is only ever
// replaced by a whole copy that is on disk. Each waiting copy keeps its temporary file and
// target folder open. On Windows each copy is written through and put in place at once, and
// the batch only hands the outcomes over in order. Used by one thread at a time.
//
// Small copies overlap (Linux): the data of a file below kOverlapBytes is written on one of a
// few threads of the batch while the next copies are added; everything that resolves a folder
// runs on the caller's thread. Such a copy calls its Progress on the caller's thread once its
// data is whole (in the order added), its FaultHook is called by one thread at a time, and a
// failure or cancel of it comes with the commit: it ends the outcomes there, and the copies
// added after it are given up untouched (nothing changed at their targets) without an outcome,
// to be added again. A larger copy is made in Add, after the small ones before it, as before.
//
// While more copies are added, a thread of the batch already puts the copies whose data is
// whole in place, in the order added and in groups with one flush each (Linux): never a copy
// at or after one that failed or was given up. TakeSettled hands over the outcomes of the first
// copies that are in place with their new names on disk; Commit puts the rest in place and
// hands over the outcomes of all the others, in order.
class TCopyBatch {
  public:
    TCopyBatch();
    // Copies still waiting are given up (Linux): their targets stay as they were. Those that
    // the batch's thread had put in place stay in place, whole and on disk.
    ~TCopyBatch();
    TCopyBatch(const TCopyBatch&) = delete;
    TCopyBatch& operator=(const TCopyBatch&) = delete;

    // Makes the copy of `source` up to its rename (as CopyOneFile) and lets it wait: Done. A
    // failure or cancel on the way is returned at once and nothing of that copy waits; that of
    // a small copy's data comes with the commit (above).
    TFileOpResult Add(const TTreePath& source, const TTreePath& target, const TCopyOptions& options = {});
    // The same for WriteOneFile's copy: the bytes of `source` are read here, on the caller's
    // thread, and `source` is not kept.
    TFileOpResult Add(const TCopySource& source, const TTreePath& target, const TCopyOptions& options = {});
    std::size_t Pending() const;
    // Whether the waiting copies should be put in place before more are added: at
    // kBatchFiles copies whose outcomes are not handed over (fewer when the process may open
    // few handles: each such copy holds up to three), kBatchBytes of their data, or kBatchRecords
    // copies since the last commit.
    bool Full() const;
    static constexpr std::size_t kBatchFiles = 1024;
    static constexpr std::size_t kBatchRecords = 16 * kBatchFiles;
    static constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 20;
    // Files smaller than this overlap.
    static constexpr std::uint64_t kOverlapBytes = std::uint64_t{256} << 10;
    // Flushes the waiting copies and puts each in place: their outcomes in the order added, one
    // for each copy added since the last commit, except that a small copy that failed or was
    // cancelled is the last outcome given; the copies added after it have none (see above).
    std::vector<TFileOpResult> Commit();
    // The outcomes of the first copies not handed over yet that are in place with their new
    // names on disk, in the order added, up to the first that failed (that one and those after
    // it come with the commit); never waits. Commit then gives none of them again.
    std::vector<TFileOpResult> TakeSettled();

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The bytes and details of a copy's source that is no file of this machine (a file on another
// machine, read through a connection).
struct TCopySource {
    std::uint64_t Size = 0;        // the bytes Read gives in all; fewer or more fail the copy
    std::int64_t WriteTimeNs = 0;  // modification time, nanoseconds since 1970 (UTC)
    std::int64_t AccessTimeNs = 0;
    std::uint32_t Mode = 0;        // permission bits; 0: those a new file gets
    // Up to `count` bytes; the number read (0 at the end), or -1 on an error (Error says which).
    std::function<std::int64_t(void* buf, std::size_t count)> Read;
    std::function<int()> Error;
};

// The fail-safe copy of CopyOneFile with the bytes from `source`: the same temporary file, the
// same rename, the same folders made and removed again, the same stale temporary files removed,
// the times and permission bits from `source` (never a set-user-id or set-group-id bit, as
// nothing says whose they were; on Windows the bits give the read-only attribute). A source that
// fails, ends before its Size or gives more leaves the target as it was (CopyData).
TFileOpResult WriteOneFile(const TCopySource& source, const TTreePath& target, const TCopyOptions& options = {});

// Opens `file` for reading as a copy's source, resolved as every operation resolves it
// (TTreePath), and gives its times and permission bits (on Windows 0444 for a read-only file,
// else 0666). As CopyOneFile's source: a regular file, or a link to one at the last step.
// With `folders`, the file is resolved through the run's folders: below a kept root from its
// handle, and a kept root whose path names another folder when first opened fails at CheckRoot.
TFileOpResult OpenTreeFileForCopy(const TTreePath& file, TReadFile& out, std::int64_t& writeTimeNs,
                                  std::int64_t& accessTimeNs, std::uint32_t& mode,
                                  TFolderCache* folders = nullptr);

// The same with each path's own folder as its root (that folder is opened as given).
TFileOpResult CopyOneFile(const NativeString& source, const NativeString& target,
                          const TCopyOptions& options = {});

// Whether `name` (without its folder) has the form of the copy's temporary files,
// ".<name>.twinfold-XXXXXX" with six letters or digits: what a copy that was killed leaves behind.
bool IsOwnTempName(const NativeString& name);

// Removes the file `name` of `folder` when it is a temporary file that a killed copy left
// behind, under the conditions of the copy's own sweep (see CopyOneFile): the program's own
// name, a regular file, locked by no running copy, not modified for kStaleTempMinutes. True
// when it was removed.
bool RemoveStaleTemp(const TFolder& folder, const NativeString& name);

// Deletes the file at exactly `file` for good, resolved from its root without following links
// (TTreePath); the path is used as given, never trimmed. A link at the last step is deleted
// itself, not the file it names. A folder (EISDIR), a FIFO, socket or device is refused. With
// `seen` known, the entry is first renamed aside to a private name in its folder, checked there
// against `seen` and only then removed; an entry that differs (another file swapped in, a
// folder) is renamed back and the delete fails with kChangedSinceScan (Step Delete, ESTALE).
TFileOpResult DeleteOneFile(const TTreePath& file, TFolderCache* folders = nullptr, const TSeenFile& seen = {});
// The same with the path's own folder as its root.
TFileOpResult DeleteOneFile(const NativeString& path);

// Removes the folder at exactly `path`; fails (ENOTEMPTY) when anything is left in it.
TFileOpResult RemoveFolder(const NativeString& path);

// Whether the clean-up may look into and remove the folder at full path `path` (no trailing
// separator); `hidden` by the platform's rule (a leading dot, or the hidden attribute).
using TFolderFilter = std::function<bool(const NativeString& path, bool hidden)>;

// The clean-up after a delete in `folder`: removes that folder when it is empty now, then its
// parent when that is empty now, and so on up to the root, which always stays. Nothing else is
// looked into or removed (a folder that was empty before the run held no deleted file and
// stays). The folders are resolved from the root without following links. The clean-up stops
// at a folder that is not empty, at a mount point (a bind mount of a folder of the same file
// system too: it and everything above it stay), at a folder that `mayRemove` refuses and, with
// `oneFileSystem`, at a folder on another file system than the root's.
void RemoveEmptyFolders(const TTreePath& folder, const TFolderFilter& mayRemove, bool oneFileSystem = false);

// English text of an errno value, whatever the process's locale.
std::string ErrorText(int error);

} // namespace platform
