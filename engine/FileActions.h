// The copy and delete runs over the result lists: the work set, the walk, and how the lists
// follow each copied or deleted file. The file operations themselves run elsewhere (a worker
// thread in the window); a run only says what to do next and takes the outcome.
#pragma once

#include "engine/Comparison.h"
#include "engine/Masks.h"
#include "platform/FileOps.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace trees {
class TTreeAccess;
}

// A stable identity of a list entry: unchanged while other entries come and go.
using TEntryId = std::uint64_t;

// What a run needs of the eight result lists.
class TResultListAccess {
public:
    virtual ~TResultListAccess() = default;
    virtual std::size_t EntryCount(TListNumber list) const = 0;
    virtual TEntryId EntryAt(TListNumber list, std::size_t index) const = 0;
    // The current index of an entry; none when it has left the list.
    virtual std::optional<std::size_t> IndexOf(TListNumber list, TEntryId id) const = 0;
    virtual NativeString EntryPath(TListNumber list, TEntryId id) const = 0;
    // The file's size as listed, in bytes (for the progress of a run).
    virtual std::uint64_t EntrySize(TListNumber list, TEntryId id) const = 0;
    virtual bool IsSelected(TListNumber list, TEntryId id) const = 0;
    virtual std::size_t SelectedCount(TListNumber list) const = 0;
    virtual std::optional<TEntryId> FindFile(TListNumber list, const NativeString& path) const = 0;
    virtual void RemoveFile(TListNumber list, TEntryId id) = 0;
    virtual void AddFile(TListNumber list, const NativeString& path) = 0;
    // Adds `path` with the size and time listed for `like` (still listed in `likeList`): the
    // copy of a file, or a file whose details are known, without looking it up again. What the
    // scan saw of `like` goes with it (EntrySeen), its identity only when `path` is the same
    // path (the same file moving to another list); a copy's identity is not known.
    virtual void AddFileLike(TListNumber list, const NativeString& path, TListNumber likeList, TEntryId like) = 0;
    // What the scan saw of the entry's file (or, for an entry a run added, what the run knows of
    // it): checked just before a step replaces or deletes the file. Unchecked where not kept.
    virtual platform::TSeenFile EntrySeen(TListNumber list, TEntryId id) const {
        static_cast<void>(list);
        static_cast<void>(id);
        return {};
    }
    // An entry of a Newer list: what the scan saw of its counterpart, which a copy replaces.
    virtual platform::TSeenFile CounterpartSeen(TListNumber list, TEntryId id) const {
        static_cast<void>(list);
        static_cast<void>(id);
        return {};
    }
};

enum class TFileAction : std::uint8_t { Copy, Delete };

// What the last scan looked at: the clean-up after a delete keeps to it.
struct TScanReach {
    bool DoSubs = true;
    bool DoHidden = false;
    TMaskList ExclMasks;
    bool OneFileSystem = false; // the scan kept to each root's file system
};

struct TFileActionJob {
    TListNumber List = srcMiss;
    TFileAction Action = TFileAction::Copy;
    NativeString ScanSrcRoot, ScanDstRoot; // roots of the last scan, with trailing separators
    bool SelectionNeeded = false;          // the option: act on selected entries only
    // Deletes: move each file to the system's trash (platform::TrashOneFile) instead of
    // deleting it for good; copies: the same for the version that a copy replaces.
    bool UseTrash = false;
    // Deletes: remove the folders left empty (off for a plan that must change nothing).
    bool CleanUpEmptyFolders = true;
    // The last scan's options of what it looked at.
    bool DoSubs = true;
    bool DoHidden = false;
    TMaskList ExclMasks;
    bool OneFileSystem = false;
    // The folders the last scan compared (TScanStats::Roots): the run acts below them only, and
    // stops when a root's path names another folder. Where not known, the folder that the root
    // names when the run starts.
    TComparedRoots Roots;
};

// The ten actions: which list, copy or delete. Copies go from the list's side to the other.
TFileActionJob FileActionJob(TListNumber list, TFileAction action, const NativeString& scanSrcRoot,
                             const NativeString& scanDstRoot, bool selectionNeeded, const TScanReach& reach = {});

// The files a run takes, decided before it starts: every entry of the list when selection is
// not needed and nothing is selected, otherwise the selected ones.
struct TWorkSet {
    std::size_t Files = 0;
    std::uint64_t Bytes = 0;
    bool AllEntries = false; // the whole list, because nothing is selected
};
TWorkSet WorkSetOf(const TResultListAccess& lists, const TFileActionJob& job);

// The number of files above which a delete run asks before it starts: a tenth of the files of
// its side of the last scan, at most 100 and never fewer than 10.
std::size_t LargeDeleteThreshold(std::uint64_t sideFiles);
// Whether a delete run of `job` over `work` must ask the user before it starts: it takes more
// files than LargeDeleteThreshold, or a whole Conflict list because nothing is selected (the
// files of a conflict have no identical copy on the other side). `sideFiles`: the files of the
// list's side in the last scan (TScanStats::SrcFiles or DstFiles). Copies never ask.
bool DeleteNeedsConfirmation(const TFileActionJob& job, const TWorkSet& work, std::uint64_t sideFiles);

// One run of a file action, driven by its caller: Next() gives the file to process, Done() takes
// the outcome of its operation and brings the lists up to date. The caller may ask for further
// files before the earlier ones are done (their operations then run ahead); Done() always takes
// the outcome of the oldest file handed out and not done yet. The files come in list order
// either way: a done file leaves the list, a failed one stays, and the next one follows it.
class TFileActionRun {
public:
    struct TStep {
        TEntryId Id = 0;
        NativeString Path;   // the listed file
        NativeString Target; // copies: the counterpart path it goes to
        NativeString PathRoot, TargetRoot; // the scan roots the two lie below
        // What the scan saw of the file the step replaces (copies: at Target; Absent for a
        // Missing file's copy) or deletes (Path): checked just before the step acts.
        platform::TSeenFile Seen;

        platform::TTreePath File() const { return {PathRoot, Path}; }
        platform::TTreePath TargetFile() const { return {TargetRoot, Target}; }
    };

    // Decides the work set: every entry when selection is not needed and nothing is selected,
    // otherwise the entries selected when the walk reaches them.
    TFileActionRun(TResultListAccess& lists, TFileActionJob job);
    // Cleans up after the last deletes, if the end of the walk has not done so yet.
    ~TFileActionRun();
    TFileActionRun(const TFileActionRun&) = delete;
    TFileActionRun& operator=(const TFileActionRun&) = delete;

    // The next entry of the work set, or none when the walk is done or was cancelled.
    std::optional<TStep> Next();
    // The outcome of the operation on the oldest step handed out and not done yet.
    void Done(const platform::TFileOpResult& result);
    // Forgets the steps handed out whose operations never ran (the run was cancelled).
    void DropPending() { pending_.clear(); }
    std::size_t Pending() const { return pending_.size(); }

    bool Ended() const { return ended_; }
    // Files and bytes of the work set as it stood at the start, and files done so far.
    std::size_t WorkTotal() const { return workTotal_; }
    std::uint64_t WorkBytes() const { return workBytes_; }
    std::size_t FilesDone() const { return filesDone_; }
    const TFileActionJob& Job() const { return job_; }

private:
    NativeString Counterpart(const NativeString& path, bool pathOnSourceSide) const;
    // What the scan saw at the target of a copy of the entry `id`.
    platform::TSeenFile TargetSeen(TEntryId id, const NativeString& target) const;
    void AfterCopy(const TStep& step);
    void AfterDelete(const TStep& step);
    void CleanUpFolder();

    TResultListAccess& lists_;
    const TFileActionJob job_;
    bool allEntries_ = false;
    std::size_t index_ = 0; // where the walk goes on when no handed-out step is still listed
    std::deque<TStep> pending_;
    bool ended_ = false;
    std::size_t workTotal_ = 0, filesDone_ = 0;
    std::uint64_t workBytes_ = 0;
    // The folder of the last deleted files, cleaned up when the deletes move on to another
    // folder and when the run ends: once per folder, not once per file.
    NativeString cleanUp_;
    bool cleanUpOnSourceSide_ = false;
    // The trees the clean-up went through, source side first: opened once per run.
    std::shared_ptr<trees::TTreeAccess> cleanUpTrees_[2];
    bool cleanUpTried_[2] = {false, false};
};

// The clean-up after deletes in `folder` (below the scan root of its side): removes it when
// the deletes left it empty, then each parent they left empty, up to the root, which always
// stays. Nothing else is looked into or removed: folders that were empty before stay. Files
// are never touched, no link is followed, and the clean-up stops at a folder that the scan of
// `job` did not look at (hidden ones while hidden files are left out, excluded ones, all below
// the root without subfolders), at a mount point and, with the job's OneFileSystem, at a folder
// on another file system than the root's. Through `tree` when given (the tree of that side's
// root), else through the tree that trees::TreeAccessFor gives for it.
void RemoveEmptyFolders(const TFileActionJob& job, bool onSourceSide, const NativeString& folder,
                        trees::TTreeAccess* tree = nullptr);
