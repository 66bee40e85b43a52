#include "engine/FileActionExecutor.h"

#include "platform/Trash.h"

bool TFileOpSequence::Copy(const TFileActionRun::TStep& step, platform::TCopyOptions options, TDone done) {
    options.Folders = &folders_;
    platform::TFileOpResult result = batch_.Add(step.File(), step.TargetFile(), options);
    if (result.Ok()) {
        waiting_.push_back(std::move(done));
        if (batch_.Full()) Flush();
        return true;
    }
    Flush(); // the copies before this file go first
    done(std::move(result));
    return false;
}

void TFileOpSequence::Delete(const TFileActionRun::TStep& step, bool useTrash, TDone done) {
    platform::TFileOpResult result = useTrash ? platform::TrashOneFile(step.File(), platform::TTrashOptions{&folders_, {}})
                                              : platform::DeleteOneFile(step.File(), &folders_);
    Flush();
    done(std::move(result));
}

void TFileOpSequence::Flush() {
    if (waiting_.empty()) return;
    std::vector<platform::TFileOpResult> results = batch_.Commit();
    std::vector<TDone> waiting = std::move(waiting_);
    waiting_.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i)
        waiting[i](i < results.size() ? std::move(results[i]) : platform::TFileOpResult{});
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

    TFileOpSequence operations;
    std::uint64_t bytesBefore = 0; // of the copies done before the file at hand
    while (!stopped && !cancelled()) {
        std::optional<TFileActionRun::TStep> step = run.Next();
        if (!step) break;
        if (hooks.Starting) hooks.Starting(*step);
        if (hooks.Simulate) {
            finisher(*step)(platform::TFileOpResult{});
        } else if (copy) {
            platform::TCopyOptions options;
            options.Cancel = hooks.Cancel;
            options.FaultHook = hooks.CopyFaultHook;
            std::uint64_t bytes = 0;
            options.Progress = [&](std::uint64_t done) {
                bytes = done;
                if (hooks.Progress) hooks.Progress(bytesBefore + done);
            };
            if (operations.Copy(*step, options, finisher(*step))) bytesBefore += bytes;
            else if (hooks.Progress) hooks.Progress(bytesBefore); // nothing of it was copied
        } else {
            operations.Delete(*step, run.Job().UseTrash, finisher(*step));
        }
    }
    // What is complete is put in place, also after a cancel.
    operations.Flush();
    run.DropPending();
    return stopped || cancelled() ? TRunEnd::Cancelled : TRunEnd::Completed;
}
