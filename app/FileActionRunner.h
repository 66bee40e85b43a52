// Runs a copy or delete action over a result list: the file operations on a worker thread, the
// list updates on the UI thread, with a progress dialog, Cancel, and a message for each failure.
#pragma once

#include "engine/FileActions.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QProgressDialog;
class QTimer;
class QWidget;

class TFileActionRunner : public QObject {
    Q_OBJECT
public:
    TFileActionRunner(TResultListAccess& lists, QWidget* window);
    ~TFileActionRunner() override; // cancels a run and waits for the file at hand

    // Starts a run; returns at once, the run goes on from the event loop. `silent` (copies only)
    // shows neither progress nor failures.
    void Start(const TFileActionJob& job, bool silent);
    bool Running() const { return run_ != nullptr; }
    // Asks the running run to stop within the file at hand.
    void Cancel() { cancel_.store(true); }

    // Milliseconds a run must last before its progress dialog shows.
    int ProgressDelay = 400;
    // For tests: answers a failure instead of the message box (true: go on with the next file).
    std::function<bool(const QString& message)> AskToContinue;

signals:
    void Finished();

private:
    void NextStep();
    void StepDone(const platform::TFileOpResult& result);
    void Finish();
    void UpdateProgress();
    bool ContinueAfter(const TFileActionRun::TStep& step, const platform::TFileOpResult& result);
    void WorkerLoop();

    TResultListAccess& lists_;
    QWidget* window_;
    std::unique_ptr<TFileActionRun> run_;
    std::optional<TFileActionRun::TStep> step_;
    bool quiet_ = false; // neither progress nor messages (a silent copy)
    std::uint64_t bytesBefore_ = 0; // bytes of the files done
    QProgressDialog* progress_ = nullptr;
    QTimer* progressTimer_ = nullptr;

    // The worker: one file operation at a time.
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::optional<TFileActionRun::TStep> pending_;
    TFileAction pendingAction_ = TFileAction::Copy;
    std::atomic<bool> cancel_{false};
    std::atomic<std::uint64_t> bytesOfFile_{0};
};
