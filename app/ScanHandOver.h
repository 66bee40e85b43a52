// TScanHandOver: the scan's sink on the worker thread and its delivery on the UI thread. The
// worker queues results in walk order; a helper thread looks up each file's size and time; the
// UI thread takes them in batches and adds them to the result lists, and shows the folders
// being walked about ten times a second. The queue is bounded: a worker ahead of the window
// waits for room.
#pragma once

#include "app/FileListModel.h"
#include "engine/Comparison.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TScanHandOver : public QObject, public TScanSink {
    Q_OBJECT
public:
    using TLists = std::array<TFileListModel*, kListCount>;

    TScanHandOver(const TLists& lists, QObject* parent = nullptr);
    ~TScanHandOver() override;

    // Results that may wait between the worker and the lists before the worker waits.
    std::size_t Capacity = 16384;
    // The folder panels refresh this often while a scan runs (milliseconds).
    int RefreshInterval = 100;

    // UI thread. Called with the folder last entered on one side (empty at the end).
    std::function<void(TSide, const NativeString&)> OnFolder;
    // UI thread. Called once the worker has ended and every result is in its list.
    std::function<void()> OnDone;

    // UI thread: a scan begins; the queue is emptied and the refresh starts. False, and nothing
    // started, when the system gives no thread for the details' lookups.
    bool Begin();
    // UI thread: adds what is ready to the lists, a bounded part per call so that the event
    // loop turns in between (the rest follows at once), and shows the latest folders.
    void Deliver();
    // Results added to the lists by one call of Deliver at the most.
    std::size_t DeliverAtMost = 4096;
    // UI thread: no more deliveries; a worker that waits for room is released and whatever it
    // hands over afterwards is dropped (the window goes away).
    void Abandon();

    // Worker thread: the scan has ended; OnDone follows on the UI thread after the last results.
    void ScanDone();

    // The statistics of the last scan (valid once OnDone has run).
    const TScanStats& Stats() const { return stats_; }
    // The folders and files the last scan could not read, in walk order; they come over with the
    // results and are complete once OnDone has run.
    const std::vector<TScanProblem>& Problems() const { return problems_; }

    // TScanSink, on the worker thread.
    void ShowFolder(TSide side, const NativeString& path) override;
    void AddEntry(TListNumber list, const NativeString& path) override;
    void AddFoundEntry(TListNumber list, const NativeString& path, const TFoundFile& found) override;
    void ScanProblem(const TScanProblem& problem) override;
    void ScanStatistics(const TScanStats& stats) override;

private:
    struct TQueued {
        TListNumber List;
        TNewFileEntry File;
        bool Known = false; // the details came with the entry (a file on another machine)
    };
    void Queue(TQueued queued); // worker thread
    struct TFolderSlot {
        NativeString Path;
        bool Changed = false;
    };

    void LookUpDetails(); // the helper thread
    bool HelperHasWork() const; // with mutex_ held
    std::size_t Waiting() const { return queued_.size() + inFlight_ + ready_.size() + backlog_; } // mutex_ held
    void Finish();
    void StopHelper();
    // Asks for one Deliver through the event queue unless one is asked for already (mutex_ held),
    // so that a busy window never piles up deliveries in one turn of its event loop.
    void QueueDeliverLocked();

    TLists lists_;
    QTimer refresh_;
    std::thread helper_;

    std::mutex mutex_;
    std::condition_variable room_;     // for the worker: the queue has room again
    std::condition_variable work_;     // for the helper: results to look up, or the end
    std::vector<TQueued> queued_;      // from the worker, without details yet
    std::size_t inFlight_ = 0;         // taken by the helper for lookups
    std::vector<TQueued> ready_;       // with details, for the UI thread
    std::size_t backlog_ = 0;          // taken by the UI thread, not in the lists yet
    std::array<TFolderSlot, 2> folders_;
    bool workerDone_ = false;
    bool deliverQueued_ = false;
    bool abandoned_ = false;
    TScanStats pendingStats_;
    std::vector<TScanProblem> pendingProblems_; // from the worker, not taken by the UI thread yet
    // (everything from mutex_ to here is guarded by mutex_)

    std::vector<TQueued> taken_;       // UI thread: results taken, from takenAt_ on not delivered
    std::size_t takenAt_ = 0;          // UI thread
    bool finishing_ = false;           // UI thread: the helper has ended
    std::array<std::vector<TNewFileEntry>, kListCount> batches_; // UI thread
    TScanStats stats_;                 // UI thread
    std::vector<TScanProblem> problems_; // UI thread
};
