// Runs the file operations of a file action's run: one after the other, copies batched, each
// outcome handed back in list order. The command line runs a whole run with it on one thread.
#pragma once

#include "engine/FileActions.h"
#include "engine/FolderAccess.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The operations of one run on one thread, each outcome handed on in the order the files came.
// Each file goes through the tree of its root (trees::TreeAccessFor, once per root and run).
// Between two trees of this machine, copies complete up to their rename wait in a batch
// (platform::TCopyBatch) and are put in place together, with one flush to disk: before any later
// outcome, when the batch is full, and on Flush; those already in place with their names on disk
// are handed on as the next copies are added. Otherwise a copy is the source tree's OpenSource
// into the target tree's write batch where it has one (trees::TWriteBatch, with the same rules
// as the local batch), else into its WriteFile, one at a time. Deletes go for good or to the
// trash of the file's tree. A root that cannot be reached fails each of its files with the
// reason. The folders resolved stay for the run's next files.
//
// A run acts below the folders that were compared (TFileActionJob::Roots): each root of this
// machine is opened once and everything is resolved from it, and before each file the root's
// path is looked at (one call): when it names another folder (a mount point unmounted, a root
// renamed and replaced by a link), that file and every later one fail at CheckRoot with
// RootChangedText, and nothing more is written or deleted. The copies already complete in the
// compared folders are still put in place there, through their handles. A tree on another
// machine checks its root where it lies (its failures come at CheckRoot the same way).
class TFileOpSequence {
public:
    using TDone = std::function<void(platform::TFileOpResult)>;

    // The trees of the job's two roots are opened here.
    explicit TFileOpSequence(const TFileActionJob& job);

    // Copies the step's file to its target, once the file there is seen to be what the scan saw
    // (step.Seen); the version it replaces goes to the trash with the job's UseTrash. True when
    // the copy waits in the batch (its outcome comes with a later call), false when `done` has
    // had its outcome (a failure or cancel, a copy between trees that are not both of this
    // machine, or one never started because options.Cancel was set). The outcomes are handed on
    // in the order of the calls, and each `done` may block (while a failure is asked about):
    // nothing later is done meanwhile.
    // options.Folders is set to the sequence's own. The options are kept until the outcome: a
    // copy that the batch gives up because one before it failed is made again with them.
    bool Copy(const TFileActionRun::TStep& step, platform::TCopyOptions options, TDone done);
    // Deletes the step's file, for good or into the trash, once the waiting copies are in place
    // and their outcomes handed on.
    void Delete(const TFileActionRun::TStep& step, bool useTrash, TDone done);
    // Puts the waiting copies in place and hands on their outcomes.
    void Flush();
    // Flushes and lets go of the folders kept open for the next files (while nothing runs, no
    // folder is held open: a drive could not be unplugged); the trees stay open. May be called
    // from a `done`: the sequence holds no folder while it hands on an outcome.
    void LetGo();
    std::size_t Waiting() const { return waiting_.size(); }
    // The failure at CheckRoot that stopped the run, once a root's path named another folder.
    const std::optional<platform::TFileOpResult>& RootChange() const { return rootChange_; }

private:
    struct TWaiting {
        TFileActionRun::TStep Step;
        platform::TCopyOptions Options;
        TDone Done;
    };
    struct TTree {
        NativeString Root;
        // A root of this machine: the folder that was compared, which the root's path must name.
        std::optional<platform::TFolderId> Compared;
        std::shared_ptr<trees::TTreeAccess> Access; // null when it cannot be reached
        std::string Reason;                         // why not
        std::unique_ptr<trees::TWriteBatch> Batch;  // ends before Access
        bool BatchAsked = false;
    };
    // The tree of `root`, opened on first use; `result` says why not when it is unreachable.
    trees::TTreeAccess* TreeOf(const NativeString& root, platform::TFileOpStep step, platform::TFileOpResult& result);
    // Whether the roots of `step` still name the folders that were compared; false with the
    // failure given to `done` (the waiting copies' outcomes first) when not.
    bool RootsStillCompared(const TFileActionRun::TStep& step, const TDone& done);
    // `done`, noting a failure at CheckRoot that the tree gave itself.
    TDone Watched(TDone done);
    // A new folder cache that keeps the compared roots.
    std::unique_ptr<platform::TFolderCache> NewFolders() const;
    // The write batch of the (open) tree of `root`, started on first use; null when it has none.
    trees::TWriteBatch* WriteBatchOf(const NativeString& root);
    // The same, a new one when the connection of the last was lost (its copies committed first).
    trees::TWriteBatch* UsableWriteBatchOf(const NativeString& root);
    // Hands on the outcomes that the batch gave before its commit, to the first waiting copies.
    void HandOn(std::vector<platform::TFileOpResult> settled);
    // A copy into a tree of another machine: into its write batch where it has one.
    bool CopyAcross(trees::TTreeAccess& from, trees::TTreeAccess& to, const TFileActionRun::TStep& step,
                    platform::TCopyOptions options, TDone done);

    // The job: its roots name a root that changed, its UseTrash holds for replaced versions too.
    TFileActionJob job_;
    std::vector<TTree> trees_;
    std::unique_ptr<platform::TFolderCache> folders_;
    std::optional<platform::TFileOpResult> rootChange_;
    platform::TCopyBatch batch_;
    trees::TWriteBatch* remoteBatch_ = nullptr; // the batch the waiting copies are in; null: batch_
    std::deque<TWaiting> waiting_;
};

struct TFileActionHooks {
    // Set from any thread (a signal handler included) to stop: a copy stops within its chunk
    // and leaves its target untouched; the copies complete before it are put in place.
    const std::atomic<bool>* Cancel = nullptr;
    // The file about to be processed.
    std::function<void(const TFileActionRun::TStep&)> Starting;
    // Bytes of the run's copies so far, the file at hand included; after every chunk.
    std::function<void(std::uint64_t bytesDone)> Progress;
    // The outcome of each file, in list order, before the lists follow it.
    std::function<void(const TFileActionRun::TStep&, const platform::TFileOpResult&)> Finished;
    // No file operation: every file counts as done and the lists follow as if it were. For a
    // plan of what a run would do (with the job's CleanUpEmptyFolders off, nothing changes).
    bool Simulate = false;
    // For tests: handed to every copy (TCopyOptions::FaultHook).
    std::function<int(platform::TFileOpStep)> CopyFaultHook;
};

enum class TRunEnd : std::uint8_t {
    Completed,
    Cancelled,
    RootChanged, // a root's path no longer named the folder that was compared: the run stopped
};

// "the destination folder '…' is no longer the folder that was compared" (or the source
// folder): why a run stopped at `root`, one of the job's roots.
std::string RootChangedText(const TFileActionJob& job, const NativeString& root);

// Processes the work set of `run` until it is done or cancelled.
TRunEnd ExecuteFileActionRun(TFileActionRun& run, const TFileActionHooks& hooks);
