// TScanHandOver: the scan's sink on the worker thread and its delivery on the UI thread. The
// worker queues results (with their file details) in walk order into a bounded queue; the UI
// thread takes them in batches and adds them to the result lists, and shows the folders being
// walked about ten times a second.
#pragma once

#include "app/FileListModel.h"
#include "engine/Comparison.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class TScanHandOver : public QObject, public TScanSink {
    Q_OBJECT
public:
    using TLists = std::array<TFileListModel*, kListCount>;

    TScanHandOver(const TLists& lists, QObject* parent = nullptr);
    ~TScanHandOver() override;

    // Results the worker may queue before it waits for the UI thread.
    std::size_t Capacity = 16384;
    // The folder panels refresh this often while a scan runs (milliseconds).
    int RefreshInterval = 100;

    // UI thread. Called with the folder last entered on one side (empty at the end).
    std::function<void(TSide, const NativeString&)> OnFolder;
    // UI thread. Called once the worker has ended and every result is in its list.
    std::function<void()> OnDone;

    // UI thread: a scan begins; the queue is emptied and the refresh starts.
    void Begin();
    // UI thread: adds what the worker queued so far to the lists and shows the latest folders.
    void Deliver();
    // UI thread: no more deliveries; a worker that waits for room is released and whatever it
    // hands over afterwards is dropped (the window goes away).
    void Abandon();

    // Worker thread: the scan has ended; OnDone follows on the UI thread after the last results.
    void ScanDone();

    // The statistics of the last scan (valid once OnDone has run).
    const TScanStats& Stats() const { return stats_; }

    // TScanSink, on the worker thread.
    void ShowFolder(TSide side, const NativeString& path) override;
    void AddEntry(TListNumber list, const NativeString& path) override;
    void ScanStatistics(const TScanStats& stats) override;

private:
    struct TQueued {
        TListNumber List;
        TNewFileEntry File;
    };
    struct TFolderSlot {
        NativeString Path;
        bool Changed = false;
    };

    void Poke();
    void Finish();

    TLists lists_;
    QTimer refresh_;

    std::mutex mutex_;
    std::condition_variable room_;
    std::vector<TQueued> queued_;      // guarded by mutex_
    std::array<TFolderSlot, 2> folders_; // guarded by mutex_
    bool pokePending_ = false;         // guarded by mutex_
    bool abandoned_ = false;           // guarded by mutex_
    TScanStats pendingStats_;          // guarded by mutex_

    std::vector<TQueued> taken_;       // UI thread
    std::array<std::vector<TNewFileEntry>, kListCount> batches_; // UI thread
    TScanStats stats_;                 // UI thread
};
