#include "engine/FileActionExecutor.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <memory>

std::string RootChangedText(const TFileActionJob& job, const NativeString& root) {
    NativeString shown = root;
    while (shown.size() > 1 && shown.back() == platform::kPathSep) shown.pop_back();
    return std::string(root == job.ScanSrcRoot ? "the source folder '" : "the destination folder '") +
           platform::Utf8FromNative(shown) + "' is no longer the folder that was compared";
}

TFileOpSequence::TFileOpSequence(const TFileActionJob& job) : job_(job) {
    platform::TFileOpResult ignored;
    for (const NativeString* root : {&job.ScanSrcRoot, &job.ScanDstRoot})
        if (!root->empty()) TreeOf(*root, platform::TFileOpStep::CheckPaths, ignored);
    // The folders compared, as the scan saw them; else those that the roots name now.
    for (TTree& tree : trees_) {
        if (!tree.Access || !tree.Access->IsLocal()) continue;
        const std::optional<platform::TFolderId>& scanned = tree.Root == job.ScanSrcRoot ? job.Roots.Src : job.Roots.Dst;
        tree.Compared = scanned ? scanned : platform::FolderIdentity(tree.Root);
    }
    folders_ = NewFolders();
}

std::unique_ptr<platform::TFolderCache> TFileOpSequence::NewFolders() const {
    auto folders = std::make_unique<platform::TFolderCache>();
    for (const TTree& tree : trees_)
        if (tree.Compared) folders->KeepRoot(tree.Root, *tree.Compared);
    return folders;
}

bool TFileOpSequence::RootsStillCompared(const TFileActionRun::TStep& step, const TDone& done) {
    for (const NativeString* root : {&step.PathRoot, &step.TargetRoot}) {
        if (rootChange_ || root->empty()) break;
        const auto it = std::find_if(trees_.begin(), trees_.end(), [&](const TTree& t) { return t.Root == *root; });
        if (it == trees_.end() || !it->Compared || platform::FolderIdentity(*root) == it->Compared) continue;
        platform::TFileOpResult changed;
        changed.Status = platform::TFileOpStatus::Failed;
        changed.Step = platform::TFileOpStep::CheckRoot;
        changed.Error = platform::kRootChangedError;
        changed.Reason = RootChangedText(job_, *root);
        rootChange_ = std::move(changed);
    }
    if (!rootChange_) return true;
    Flush(); // the copies before this file go first
    done(*rootChange_);
    return false;
}

TFileOpSequence::TDone TFileOpSequence::Watched(TDone done) {
    return [this, done = std::move(done)](platform::TFileOpResult result) {
        if (result.Status == platform::TFileOpStatus::Failed && result.Step == platform::TFileOpStep::CheckRoot &&
            !rootChange_)
            rootChange_ = result;
        done(std::move(result));
    };
}

trees::TTreeAccess* TFileOpSequence::TreeOf(const NativeString& root, platform::TFileOpStep step,
                                           platform::TFileOpResult& result) {
    auto it = std::find_if(trees_.begin(), trees_.end(), [&](const TTree& t) { return t.Root == root; });
    if (it == trees_.end()) {
        TTree tree;
        tree.Root = root;
        tree.Access = trees::TreeAccessFor(root, tree.Reason);
        trees_.push_back(std::move(tree));
        it = trees_.end() - 1;
    }
    if (it->Access) return it->Access.get();
    result.Status = platform::TFileOpStatus::Failed;
    result.Step = step;
    result.Error = ENOTCONN;
    result.Reason = "Cannot reach '" + platform::Utf8FromNative(root) + "': " + it->Reason;
    return nullptr;
}

bool TFileOpSequence::Copy(const TFileActionRun::TStep& step, platform::TCopyOptions options, TDone done) {
    platform::TFileOpResult result;
    if (options.Cancel != nullptr && options.Cancel->load()) {
        Flush();
        result.Status = platform::TFileOpStatus::Cancelled; // never started
        result.Error = ECANCELED;
        result.Reason = "Cancelled";
        done(std::move(result));
        return false;
    }
    if (!RootsStillCompared(step, done)) return false;
    done = Watched(std::move(done));
    trees::TTreeAccess* from = TreeOf(step.PathRoot, platform::TFileOpStep::OpenSource, result);
    trees::TTreeAccess* to = from != nullptr ? TreeOf(step.TargetRoot, platform::TFileOpStep::CreateFolder, result)
                                             : nullptr;
    if (from != nullptr && to != nullptr && (!from->IsLocal() || !to->IsLocal()))
        return CopyAcross(*from, *to, step, std::move(options), std::move(done));
    if (from == nullptr || to == nullptr) {
        Flush(); // the copies before this file go first
        done(std::move(result));
        return false;
    }
    if (remoteBatch_ != nullptr) Flush();
    options.Folders = folders_.get();
    options.Replaced = step.Seen;
    options.ReplacedToTrash = job_.UseTrash;
    result = batch_.Add(step.File(), step.TargetFile(), options);
    if (result.Ok()) {
        waiting_.push_back({step, std::move(options), std::move(done)});
        HandOn(batch_.TakeSettled());
        if (batch_.Full()) Flush();
        return true;
    }
    Flush(); // the copies before this file go first
    done(std::move(result));
    return false;
}

trees::TWriteBatch* TFileOpSequence::WriteBatchOf(const NativeString& root) {
    auto it = std::find_if(trees_.begin(), trees_.end(), [&](const TTree& t) { return t.Root == root; });
    if (it == trees_.end() || !it->Access) return nullptr;
    if (!it->BatchAsked) {
        it->BatchAsked = true;
        it->Batch = it->Access->StartWriteBatch();
    }
    return it->Batch.get();
}

trees::TWriteBatch* TFileOpSequence::UsableWriteBatchOf(const NativeString& root) {
    trees::TWriteBatch* batch = WriteBatchOf(root);
    if (batch == nullptr || !batch->Lost()) return batch;
    Flush();
    auto it = std::find_if(trees_.begin(), trees_.end(), [&](const TTree& t) { return t.Root == root; });
    it->Batch.reset();
    it->BatchAsked = false;
    return WriteBatchOf(root);
}

bool TFileOpSequence::CopyAcross(trees::TTreeAccess& from, trees::TTreeAccess& to, const TFileActionRun::TStep& step,
                                 platform::TCopyOptions options, TDone done) {
    trees::TWriteBatch* batch = UsableWriteBatchOf(step.TargetRoot);
    // The copies before this file go first, unless they wait in the same batch.
    if (batch == nullptr || remoteBatch_ != batch) Flush();
    options.Folders = to.IsLocal() ? folders_.get() : nullptr;
    options.Replaced = step.Seen;
    options.ReplacedToTrash = job_.UseTrash;
    platform::TFileOpResult result;
    trees::TSourceInfo info;
    // A source of this machine is read below its kept root, as a copy between two folders here.
    std::unique_ptr<trees::TContentReader> source =
        from.IsLocal() ? trees::OpenLocalSource(step.File(), info, result, folders_.get())
                       : from.OpenSource(step.File(), info, result);
    if (source) {
        if (batch == nullptr) {
            result = to.WriteFile(step.TargetFile(), *source, info, options);
        } else if (result = batch->Add(step.TargetFile(), *source, info, options); result.Ok()) {
            remoteBatch_ = batch;
            waiting_.push_back({step, std::move(options), std::move(done)});
            HandOn(batch->TakeSettled());
            if (batch->Full()) Flush();
            return true;
        }
    }
    Flush();
    done(std::move(result));
    return false;
}

void TFileOpSequence::HandOn(std::vector<platform::TFileOpResult> settled) {
    // Taken out of the waiting copies first: the sequence is as it should be while they are
    // handed on.
    std::vector<TWaiting> handed;
    for (std::size_t i = 0; i < settled.size() && !waiting_.empty(); ++i) {
        handed.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    for (std::size_t i = 0; i < handed.size(); ++i) handed[i].Done(std::move(settled[i]));
}

void TFileOpSequence::Delete(const TFileActionRun::TStep& step, bool useTrash, TDone done) {
    if (!RootsStillCompared(step, done)) return;
    done = Watched(std::move(done));
    Flush();
    platform::TFileOpResult result;
    if (trees::TTreeAccess* tree = TreeOf(step.PathRoot, platform::TFileOpStep::Delete, result))
        result = tree->DeleteFile(step.File(), useTrash, tree->IsLocal() ? folders_.get() : nullptr, step.Seen);
    done(std::move(result));
}

void TFileOpSequence::LetGo() {
    Flush();
    folders_ = NewFolders();
}

void TFileOpSequence::Flush() {
    if (waiting_.empty()) {
        // Every copy has had its outcome: the batch only keeps their records.
        if (remoteBatch_ == nullptr && batch_.Pending() > 0) batch_.Commit();
        remoteBatch_ = nullptr;
        return;
    }
    std::vector<platform::TFileOpResult> results =
        remoteBatch_ != nullptr ? remoteBatch_->Commit() : batch_.Commit();
    remoteBatch_ = nullptr;
    std::vector<TWaiting> waiting(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    const std::size_t answered = std::min(results.size(), waiting.size());
    if (answered == 0) { // a batch always answers its first copy; should it not, none went in place
        platform::TFileOpResult lost;
        lost.Status = platform::TFileOpStatus::Failed;
        lost.Step = platform::TFileOpStep::Rename;
        lost.Error = EIO;
        lost.Reason = "The copy was not put in place: " + platform::ErrorText(EIO);
        for (TWaiting& w : waiting) w.Done(lost);
        return;
    }
    bool cancelled = false;
    for (std::size_t i = 0; i < answered; ++i) {
        cancelled = cancelled || results[i].Status == platform::TFileOpStatus::Cancelled;
        waiting[i].Done(std::move(results[i]));
    }
    // The batch gave up the copies after one that failed, untouched: they are made again, in
    // their order. After a cancel they have no outcome: the run drops them.
    if (cancelled) return;
    for (std::size_t i = answered; i < waiting.size(); ++i)
        Copy(waiting[i].Step, std::move(waiting[i].Options), std::move(waiting[i].Done));
    if (answered < waiting.size()) Flush();
}

TRunEnd ExecuteFileActionRun(TFileActionRun& run, const TFileActionHooks& hooks) {
    const bool copy = run.Job().Action == TFileAction::Copy;
    auto cancelled = [&] { return hooks.Cancel && hooks.Cancel->load(); };
    bool stopped = false; // a file's operation was cancelled
    auto finisher = [&](const TFileActionRun::TStep& step) {
        return [&, step](platform::TFileOpResult result) {
            if (hooks.Finished) hooks.Finished(step, result);
            if (result.Status == platform::TFileOpStatus::Cancelled) stopped = true;
            run.Done(result);
        };
    };

    TFileOpSequence operations(run.Job());
    // Bytes of the run's copies: each copy adds what it reports (a small copy reports when its
    // data is whole, perhaps after later files have started) and takes it back when it fails.
    std::uint64_t bytesCopied = 0;
    while (!stopped && !cancelled() && !operations.RootChange()) {
        std::optional<TFileActionRun::TStep> step = run.Next();
        if (!step) break;
        if (hooks.Starting) hooks.Starting(*step);
        if (hooks.Simulate) {
            finisher(*step)(platform::TFileOpResult{});
        } else if (copy) {
            platform::TCopyOptions options;
            options.Cancel = hooks.Cancel;
            options.FaultHook = hooks.CopyFaultHook;
            const auto reported = std::make_shared<std::uint64_t>(0); // by this copy
            options.Progress = [&, reported](std::uint64_t done) {
                bytesCopied += done - *reported;
                *reported = done;
                if (hooks.Progress) hooks.Progress(bytesCopied);
            };
            auto finish = finisher(*step);
            operations.Copy(*step, std::move(options),
                            [&, reported, finish = std::move(finish)](platform::TFileOpResult result) {
                                if (!result.Ok() && *reported != 0) { // nothing of it was copied
                                    bytesCopied -= *reported;
                                    *reported = 0;
                                    if (hooks.Progress) hooks.Progress(bytesCopied);
                                }
                                finish(std::move(result));
                            });
        } else {
            operations.Delete(*step, run.Job().UseTrash, finisher(*step));
        }
    }
    // What is complete is put in place, also after a cancel.
    operations.Flush();
    run.DropPending();
    if (operations.RootChange()) return TRunEnd::RootChanged;
    return stopped || cancelled() ? TRunEnd::Cancelled : TRunEnd::Completed;
}
