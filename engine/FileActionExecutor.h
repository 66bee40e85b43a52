// Runs a file action's run to its end on the calling thread: the copies batched and put in
// place together (platform::TCopyBatch), the deletes one by one, each outcome handed back in
// list order. What the command line uses; the window drives the same run from its own worker.
#pragma once

#include "engine/FileActions.h"

#include <atomic>
#include <functional>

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

enum class TRunEnd : std::uint8_t { Completed, Cancelled };

// Processes the work set of `run` until it is done or cancelled.
TRunEnd ExecuteFileActionRun(TFileActionRun& run, const TFileActionHooks& hooks);
