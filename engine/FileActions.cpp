#include "engine/FileActions.h"

#include "engine/FolderAccess.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <vector>

using platform::kPathSep;
using platform::WithTrailingSep;

TFileActionJob FileActionJob(TListNumber list, TFileAction action, const NativeString& scanSrcRoot,
                             const NativeString& scanDstRoot, bool selectionNeeded, const TScanReach& reach) {
    TFileActionJob job;
    job.List = list;
    job.Action = action;
    job.ScanSrcRoot = WithTrailingSep(scanSrcRoot);
    job.ScanDstRoot = WithTrailingSep(scanDstRoot);
    job.SelectionNeeded = selectionNeeded;
    job.DoSubs = reach.DoSubs;
    job.DoHidden = reach.DoHidden;
    job.ExclMasks = reach.ExclMasks;
    job.OneFileSystem = reach.OneFileSystem;
    return job;
}

TWorkSet WorkSetOf(const TResultListAccess& lists, const TFileActionJob& job) {
    TWorkSet work;
    work.AllEntries = !job.SelectionNeeded && lists.SelectedCount(job.List) == 0;
    const std::size_t count = lists.EntryCount(job.List);
    for (std::size_t i = 0; i < count; ++i) {
        const TEntryId id = lists.EntryAt(job.List, i);
        if (!work.AllEntries && !lists.IsSelected(job.List, id)) continue;
        ++work.Files;
        work.Bytes += lists.EntrySize(job.List, id);
    }
    return work;
}

std::size_t LargeDeleteThreshold(std::uint64_t sideFiles) {
    constexpr std::uint64_t kMost = 100, kLeast = 10;
    return static_cast<std::size_t>(std::max(kLeast, std::min(kMost, sideFiles / 10)));
}

bool DeleteNeedsConfirmation(const TFileActionJob& job, const TWorkSet& work, std::uint64_t sideFiles) {
    if (job.Action != TFileAction::Delete || work.Files == 0) return false;
    if (work.AllEntries && ListCategory(job.List) == ListCategory(srcConflict)) return true;
    return work.Files > LargeDeleteThreshold(sideFiles);
}

TFileActionRun::TFileActionRun(TResultListAccess& lists, TFileActionJob job) : lists_(lists), job_(std::move(job)) {
    const TWorkSet work = WorkSetOf(lists_, job_);
    allEntries_ = work.AllEntries;
    workTotal_ = work.Files;
    workBytes_ = work.Bytes;
}

TFileActionRun::~TFileActionRun() { CleanUpFolder(); }

NativeString TFileActionRun::Counterpart(const NativeString& path, bool pathOnSourceSide) const {
    const NativeString& own = pathOnSourceSide ? job_.ScanSrcRoot : job_.ScanDstRoot;
    const NativeString& other = pathOnSourceSide ? job_.ScanDstRoot : job_.ScanSrcRoot;
    return other + path.substr(own.size());
}

platform::TSeenFile TFileActionRun::TargetSeen(TEntryId id, const NativeString& target) const {
    // A Missing file had nothing at its counterpart; a Newer entry carries its counterpart's;
    // the other lists list their counterpart in the paired list.
    if (ListCategory(job_.List) == ListCategory(srcMiss)) return {platform::TSeenFile::TKind::Absent};
    if (ListCategory(job_.List) == ListCategory(srcNewer)) return lists_.CounterpartSeen(job_.List, id);
    const auto pairList = static_cast<TListNumber>(IsSourceList(job_.List) ? job_.List + 1 : job_.List - 1);
    if (const auto pairId = lists_.FindFile(pairList, target))
        return lists_.EntrySeen(pairList, *pairId);
    return {};
}

std::optional<TFileActionRun::TStep> TFileActionRun::Next() {
    if (ended_) return std::nullopt;
    // Go on after the newest step handed out, found again by its identity: entries before it
    // may have come or gone meanwhile.
    std::size_t index = index_;
    if (!pending_.empty())
        if (const auto at = lists_.IndexOf(job_.List, pending_.back().Id)) index = *at + 1;
    // The count is read anew for every entry: a running scan may still be adding.
    for (; index < lists_.EntryCount(job_.List); ++index) {
        const TEntryId id = lists_.EntryAt(job_.List, index);
        if (!allEntries_ && !lists_.IsSelected(job_.List, id)) continue;
        TStep step;
        step.Id = id;
        step.Path = lists_.EntryPath(job_.List, id);
        const bool fromSource = IsSourceList(job_.List);
        step.PathRoot = fromSource ? job_.ScanSrcRoot : job_.ScanDstRoot;
        if (job_.Action == TFileAction::Copy) {
            step.Target = Counterpart(step.Path, fromSource);
            step.TargetRoot = fromSource ? job_.ScanDstRoot : job_.ScanSrcRoot;
            step.Seen = TargetSeen(id, step.Target);
        } else {
            step.Seen = lists_.EntrySeen(job_.List, id);
        }
        pending_.push_back(step);
        return step;
    }
    if (pending_.empty()) {
        ended_ = true;
        CleanUpFolder();
    }
    return std::nullopt;
}

void TFileActionRun::Done(const platform::TFileOpResult& result) {
    if (pending_.empty()) return;
    const TStep step = std::move(pending_.front());
    pending_.pop_front();
    const std::optional<std::size_t> at = lists_.IndexOf(job_.List, step.Id);
    if (result.Status == platform::TFileOpStatus::Cancelled) {
        ended_ = true;
        pending_.clear();
        CleanUpFolder();
        return;
    }
    if (!result.Ok() && result.Step == platform::TFileOpStep::CheckRoot) {
        // A root's path names another folder now: nothing more is done there, no clean-up either.
        ended_ = true;
        pending_.clear();
        cleanUp_.clear();
        return;
    }
    if (!result.Ok()) {
        // The entry stays; when it has gone meanwhile, the one now in its place is next.
        index_ = at ? *at + 1 : index_;
        return;
    }
    ++filesDone_;
    if (!at) return; // the list no longer holds it: nothing to move
    if (job_.Action == TFileAction::Copy) AfterCopy(step);
    lists_.RemoveFile(job_.List, step.Id);
    index_ = *at; // the entry that moved into its place is next
    if (job_.Action == TFileAction::Delete) AfterDelete(step);
}

// The pair becomes duplicates: the file and its copy, which has the file's size and time.
void TFileActionRun::AfterCopy(const TStep& step) {
    const bool fromSource = IsSourceList(job_.List);
    // A copy out of a Conflict list settles the pair: its other half leaves the other list, so
    // that no file is listed twice.
    if (ListCategory(job_.List) == ListCategory(srcConflict)) {
        const auto other = static_cast<TListNumber>(fromSource ? dstConflict : srcConflict);
        if (const auto id = lists_.FindFile(other, step.Target)) lists_.RemoveFile(other, *id);
    }
    lists_.AddFileLike(srcDups, fromSource ? step.Path : step.Target, job_.List, step.Id);
    lists_.AddFileLike(dstDups, fromSource ? step.Target : step.Path, job_.List, step.Id);
}

void TFileActionRun::AfterDelete(const TStep& step) {
    const bool fromSource = IsSourceList(job_.List);
    const NativeString counterpart = Counterpart(step.Path, fromSource);
    const auto pairList = static_cast<TListNumber>(fromSource ? job_.List + 1 : job_.List - 1);
    if (const auto id = lists_.FindFile(pairList, counterpart)) {
        lists_.AddFileLike(fromSource ? dstMiss : srcMiss, counterpart, pairList, *id);
        lists_.RemoveFile(pairList, *id);
    }
    const std::size_t cut = step.Path.find_last_of(kPathSep);
    if (cut == NativeString::npos) return;
    if (step.Path.compare(0, cut + 1, cleanUp_) == 0 && cleanUp_.size() == cut + 1) return; // the same folder
    CleanUpFolder();
    cleanUp_ = step.Path.substr(0, cut + 1);
    cleanUpOnSourceSide_ = fromSource;
}

void TFileActionRun::CleanUpFolder() {
    if (cleanUp_.empty()) return;
    if (job_.CleanUpEmptyFolders) {
        const int side = cleanUpOnSourceSide_ ? 0 : 1;
        if (!cleanUpTried_[side]) {
            cleanUpTried_[side] = true;
            std::string reason;
            cleanUpTrees_[side] = trees::TreeAccessFor(cleanUpOnSourceSide_ ? job_.ScanSrcRoot : job_.ScanDstRoot, reason);
        }
        // A tree that cannot be reached keeps its folders: nothing is removed; so does a root of
        // this machine whose path no longer names the folder that was compared.
        const std::optional<platform::TFolderId>& compared = cleanUpOnSourceSide_ ? job_.Roots.Src : job_.Roots.Dst;
        if (cleanUpTrees_[side] && cleanUpTrees_[side]->IsLocal() && compared &&
            platform::FolderIdentity(cleanUpOnSourceSide_ ? job_.ScanSrcRoot : job_.ScanDstRoot) != compared)
            cleanUpTrees_[side].reset();
        if (cleanUpTrees_[side]) RemoveEmptyFolders(job_, cleanUpOnSourceSide_, cleanUp_, cleanUpTrees_[side].get());
    }
    cleanUp_.clear();
}

void RemoveEmptyFolders(const TFileActionJob& job, bool onSourceSide, const NativeString& folder,
                        trees::TTreeAccess* tree) {
    const NativeString& root = onSourceSide ? job.ScanSrcRoot : job.ScanDstRoot;
    // Below the root the scan looked into subfolders only with DoSubs; it left out hidden
    // folders without DoHidden and every folder the exclude masks match (by its full path).
    trees::TCleanUpReach reach;
    reach.DoSubs = job.DoSubs;
    reach.DoHidden = job.DoHidden;
    reach.ExclMasks = job.ExclMasks;
    reach.OneFileSystem = job.OneFileSystem;
    reach.OtherRoot = onSourceSide ? job.ScanDstRoot : job.ScanSrcRoot;
    if (tree != nullptr) {
        tree->RemoveEmptyFolders(platform::TTreePath{root, WithTrailingSep(folder)}, reach);
        return;
    }
    std::string reason;
    // A tree that cannot be reached now keeps its folders: nothing is removed.
    if (const std::shared_ptr<trees::TTreeAccess> found = trees::TreeAccessFor(root, reason))
        found->RemoveEmptyFolders(platform::TTreePath{root, WithTrailingSep(folder)}, reach);
}
