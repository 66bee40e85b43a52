#include "engine/FileActionExecutor.h"

#include "platform/Trash.h"

#include <deque>
#include <memory>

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
            result = run.Job().UseTrash ? platform::TrashOneFile(step->File(), platform::TTrashOptions{&folders, {}})
                                        : platform::DeleteOneFile(step->File(), &folders);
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
