// Runs a copy or delete action over a result list: the file operations on a worker thread, the
// list updates on the UI thread, with a progress dialog, Cancel, and a message for each failure.
#pragma once

#include "engine/FileActions.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What copies could not keep of their sources (TFileOpResult::Note): one note and the number of
// copies that came with it.
struct TCopyNote {
    std::string Text; // English, as the core gives it
    std::size_t Copies = 0;
};

class QMessageBox;
class QProgressDialog;
class QTimer;
class QWidget;

class TFileActionRunner : public QObject {
    Q_OBJECT
public:
    TFileActionRunner(TResultListAccess& lists, QWidget* window);
    ~TFileActionRunner() override; // cancels a run and waits for the file at hand

    // Starts a run; returns at once, the run goes on from the event loop. `silent` (copies only)
    // shows neither progress nor failures. Where the system gives no thread for the worker, it
    // says so and starts nothing.
    void Start(const TFileActionJob& job, bool silent);
    bool Running() const { return run_ != nullptr; }
    // Asks the running run to stop within the file at hand; a failure's open question is
    // answered with Cancel.
    void Cancel();
    // The notes of the copies of the last run, each distinct one once, in the order they first
    // came; kept after the run until the next one starts.
    const std::vector<TCopyNote>& CopyNotes() const { return copyNotes_; }

    // Milliseconds a run must last before its progress dialog shows.
    int ProgressDelay = 400;
    // Files the worker may be given ahead of the list updates: twice a full batch of copies
    // (platform::TCopyBatch::kBatchFiles), so that a batch fills before the worker runs dry.
    std::size_t Lookahead = 2048;
    // For tests: answers a failure instead of the message box (true: go on with the next file).
    std::function<bool(const QString& message)> AskToContinue;
    // Bytes a copy moves between two looks at Cancel and two progress reports.
    std::size_t ChunkBytes = platform::TCopyOptions{}.ChunkBytes;
    // For tests: handed to every copy (TCopyOptions::FaultHook), called on the worker thread.
    std::function<int(platform::TFileOpStep)> CopyFaultHook;

signals:
    void Finished();

private:
    struct TJob {
        TFileActionRun::TStep Step;
        std::shared_ptr<const TFileActionJob> Run; // its roots: the trees the worker opens
        TFileAction Action = TFileAction::Copy;
        bool UseTrash = false; // a delete moves the file to the trash
        bool PauseOnFailure = false;
        unsigned Generation = 0;
    };
    void Feed();
    void StepDone(unsigned generation, const platform::TFileOpResult& result);
    // The outcome of the oldest step handed out goes to the run; the run goes on or ends.
    void Proceed(const platform::TFileOpResult& result);
    void StopAtChangedRoot(const platform::TFileOpResult& result);
    // Counts the note of a copy that was done but could not keep everything.
    void KeepNote(const platform::TFileOpResult& result);
    // Takes the answers the worker has left since the last call, up to a failure that is asked about.
    void DrainResults();
    void Finish();
    void UpdateProgress();
    // Asks whether to go on after a failed step; the run waits for Answered.
    void Ask(const TFileActionRun::TStep& step, const platform::TFileOpResult& result);
    void Answered(bool goOn);
    void Resume();
    void WorkerLoop();
    // Starts the worker unless it runs; false when the system gives no thread for it.
    bool StartWorker();

    TResultListAccess& lists_;
    QWidget* window_;
    std::unique_ptr<TFileActionRun> run_;
    std::shared_ptr<const TFileActionJob> runJob_;
    std::deque<TFileActionRun::TStep> inFlight_; // handed to the worker, oldest first
    bool quiet_ = false;      // neither progress nor messages (a silent copy)
    std::vector<TCopyNote> copyNotes_;
    unsigned generation_ = 0; // of the run, so that late answers of an earlier one are dropped
    QProgressDialog* progress_ = nullptr;
    // The failure the user is asked about, and the question while it is open; the answers after
    // it wait in answers_.
    struct TFailure {
        NativeString Path;
        platform::TFileOpResult Result;
    };
    std::optional<TFailure> failure_;
    QMessageBox* question_ = nullptr;
    std::deque<std::pair<unsigned, platform::TFileOpResult>> answers_;
    QTimer* progressTimer_ = nullptr;

    // The worker: the operations in the order given, through the core's sequence of a run
    // (TFileOpSequence). After a failure that the user is asked about, it waits for the answer.
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool paused_ = false;
    std::deque<TJob> queue_;
    // Answers for the UI thread, handed over in batches: the worker wakes the window when a
    // batch is full, when it has nothing more to do, after a failure, or after a short while.
    std::vector<std::pair<unsigned, platform::TFileOpResult>> results_;
    bool drainPosted_ = false;
    std::chrono::steady_clock::time_point lastPost_;
    std::atomic<bool> cancel_{false};
    std::atomic<std::uint64_t> bytesCopied_{0}; // of the run: the copies made and the one at hand
};
