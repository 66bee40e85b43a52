#include "engine/FileActionExecutor.h"


#include <cerrno>
#include <deque>
#include <memory>

namespace {
// The trash is not part of this build yet: a file to be trashed stays where it is.
platform::TFileOpResult TrashNotBuilt() {
    platform::TFileOpResult result;
    result.Status = platform::TFileOpStatus::Failed;
    result.Step = platform::TFileOpStep::Trash;
    result.Error = ENOSYS;
    result.Reason = "Moving files to the trash is not available in this build";
    return result;
}
} // namespace

TRunEnd ExecuteFileActionRun(TFileActionRun& run, const TFileActionHooks& hooks) {
    const bool copy = run.Job().Action == TFileAction::Copy;
    auto cancelled = [&] { return hooks.Cancel && hooks.Cancel->load(); };
    auto finish = [&](const TFileActionRun::TStep& step, const platform::TFileOpResult& result) {
        if (hooks.Finished) hooks.Finished(step, result);
        run.Done(result);
    };

    platform::TFolderCache folders;
    // Copies complete up to their rename wait here and are put in place together, before any
    // other outcome, when the batch is full and at the end.
    platform::TCopyBatch batch;
    std::deque<TFileActionRun::TStep> waiting;
    auto commit = [&] {
        if (waiting.empty()) return;
        std::vector<platform::TFileOpResult> results = batch.Commit();
        for (std::size_t i = 0; i < waiting.size(); ++i)
            finish(waiting[i], i < results.size() ? std::move(results[i]) : platform::TFileOpResult{});
        waiting.clear();
    };

    std::uint64_t bytesBefore = 0; // of the copies done before the file at hand
    for (;;) {
        if (cancelled()) break;
        std::optional<TFileActionRun::TStep> step = run.Next();
        if (!step) break;
        if (hooks.Starting) hooks.Starting(*step);
        platform::TFileOpResult result;
        if (hooks.Simulate) {
            finish(*step, result);
            continue;
        }
        if (copy) {
            platform::TCopyOptions options;
            options.Cancel = hooks.Cancel;
            options.FaultHook = hooks.CopyFaultHook;
            options.Folders = &folders;
            std::uint64_t bytes = 0;
            options.Progress = [&](std::uint64_t done) {
                bytes = done;
                if (hooks.Progress) hooks.Progress(bytesBefore + done);
            };
            result = batch.Add(step->File(), step->TargetFile(), options);
            if (result.Ok()) {
                bytesBefore += bytes;
                waiting.push_back(std::move(*step));
                if (batch.Full()) commit();
                continue;
            }
            if (hooks.Progress) hooks.Progress(bytesBefore); // nothing of it was copied
        } else {
            result = run.Job().UseTrash ? TrashNotBuilt() : platform::DeleteOneFile(step->File(), &folders);
        }
        commit(); // the copies before this file go first
        finish(*step, result);
        if (result.Status == platform::TFileOpStatus::Cancelled) {
            run.DropPending();
            return TRunEnd::Cancelled;
        }
    }
    // What is complete is put in place, also after a cancel between files.
    commit();
    run.DropPending();
    return cancelled() ? TRunEnd::Cancelled : TRunEnd::Completed;
}
