#include "app/ScanHandOver.h"

#include <algorithm>

namespace {
// The worker asks for a delivery once this many results wait, so that fast scans fill the
// lists without waiting for the refresh timer.
constexpr std::size_t kPokeAt = 2048;
} // namespace

TScanHandOver::TScanHandOver(const TLists& lists, QObject* parent) : QObject(parent), lists_(lists) {
    refresh_.setTimerType(Qt::CoarseTimer);
    connect(&refresh_, &QTimer::timeout, this, &TScanHandOver::Deliver);
}

TScanHandOver::~TScanHandOver() { Abandon(); }

void TScanHandOver::Begin() {
    {
        std::lock_guard lock(mutex_);
        queued_.clear();
        folders_ = {};
        pokePending_ = false;
        abandoned_ = false;
        pendingStats_ = {};
    }
    stats_ = {};
    refresh_.start(RefreshInterval);
}

void TScanHandOver::Abandon() {
    refresh_.stop();
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    queued_.clear();
    room_.notify_all();
}

// --- Worker side ----------------------------------------------------------------------------

void TScanHandOver::ShowFolder(TSide side, const NativeString& path) {
    std::lock_guard lock(mutex_);
    TFolderSlot& slot = folders_[static_cast<std::size_t>(side)];
    slot.Path = path;
    slot.Changed = true;
}

void TScanHandOver::AddEntry(TListNumber list, const NativeString& path) {
    // The details are looked up here, off the UI thread.
    TQueued q{list, {path, DetailsOfFile(path)}};
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return abandoned_ || queued_.size() < Capacity; });
    if (abandoned_) return;
    queued_.push_back(std::move(q));
    if (queued_.size() >= std::min(kPokeAt, Capacity) && !pokePending_) {
        pokePending_ = true;
        lock.unlock();
        Poke();
    }
}

void TScanHandOver::ScanStatistics(const TScanStats& stats) {
    std::lock_guard lock(mutex_);
    pendingStats_ = stats;
}

void TScanHandOver::Poke() { QMetaObject::invokeMethod(this, &TScanHandOver::Deliver, Qt::QueuedConnection); }

void TScanHandOver::ScanDone() { QMetaObject::invokeMethod(this, &TScanHandOver::Finish, Qt::QueuedConnection); }

// --- UI side --------------------------------------------------------------------------------

void TScanHandOver::Deliver() {
    std::array<TFolderSlot, 2> folders;
    {
        std::lock_guard lock(mutex_);
        if (abandoned_) return;
        taken_.swap(queued_);
        pokePending_ = false;
        for (std::size_t side = 0; side < folders.size(); ++side) {
            folders[side] = folders_[side];
            folders_[side].Changed = false;
        }
        room_.notify_all();
    }
    // Each list takes its part of the batch in one step, in walk order.
    for (TQueued& q : taken_) batches_[static_cast<std::size_t>(q.List)].push_back(std::move(q.File));
    taken_.clear();
    for (std::size_t list = 0; list < batches_.size(); ++list) {
        if (batches_[list].empty()) continue;
        lists_[list]->AddFiles(batches_[list]);
        batches_[list].clear();
    }
    if (taken_.capacity() > Capacity) std::vector<TQueued>().swap(taken_);
    for (std::size_t side = 0; side < folders.size(); ++side)
        if (folders[side].Changed && OnFolder) OnFolder(static_cast<TSide>(side), folders[side].Path);
}

void TScanHandOver::Finish() {
    {
        std::lock_guard lock(mutex_);
        if (abandoned_) return;
    }
    Deliver();
    refresh_.stop();
    {
        std::lock_guard lock(mutex_);
        stats_ = pendingStats_;
    }
    if (OnDone) OnDone();
}
