#include "app/ScanHandOver.h"

#include "engine/RemoteRoot.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

namespace {

// The UI thread is asked for a delivery once this many results are ready, so that fast scans
// fill the lists without waiting for the refresh timer.
constexpr std::size_t kPokeAt = 2048;
// The helper is woken once this many results wait (or when the queue is full), and looks by
// itself every kHelperLook otherwise: waking it for every result would cost the worker more
// than the lookups it saves.
constexpr std::size_t kWakeAt = 256;
constexpr auto kHelperLook = std::chrono::milliseconds(20);
// A batch this long or longer is looked up in parts on several threads, at most kLookupParts,
// each part at least kLookupPart results long: one thread's lookups, one system call each, fall
// behind a scan whose own lookups run on every core.
constexpr std::size_t kLookupPart = 256;
constexpr std::size_t kLookupParts = 4;
// The helper hands its results on in slices of this many.
constexpr std::size_t kLookupSlice = 4096;

// Looks up files in walk order, keeping the last few folders open: a scan's results come folder
// by folder, and the two sides' folders in turn (a pair's source and destination entries follow
// each other), so most lookups are of one name in a folder that is open already.
class TDetailsLookup {
public:
    TFileDetails Of(const NativeString& path) {
        const auto cut = path.find_last_of(platform::kPathSep);
        if (cut == NativeString::npos) return DetailsOfFile(path);
        const platform::TFolder& folder = FolderOf(platform::NativeStringView(path.data(), cut + 1));
        if (!folder.IsOpen()) return DetailsOfFile(path);
        platform::TFindData fd;
        return folder.Lookup(path.c_str() + cut + 1, fd) ? DetailsOf(fd) : TFileDetails{};
    }

private:
    struct TOpenFolder {
        NativeString Path;
        platform::TFolder Folder;
        std::uint64_t Used = 0; // 0: the slot is free
    };
    static constexpr std::size_t kFolders = 4;

    // The folder open, from the slots or opened in place of the one used longest ago.
    const platform::TFolder& FolderOf(platform::NativeStringView path) {
        ++clock_;
        TOpenFolder* oldest = &folders_[0];
        for (TOpenFolder& f : folders_) {
            if (f.Used != 0 && f.Path == path) {
                f.Used = clock_;
                return f.Folder;
            }
            if (f.Used < oldest->Used) oldest = &f;
        }
        oldest->Folder = {}; // closed before the next one opens
        oldest->Path.assign(path);
        // A folder on another machine is not looked up here (its files' details come with them,
        // when the scan saw them).
        if (!IsRemoteRoot(oldest->Path)) oldest->Folder = platform::TFolder::OpenForLookup(oldest->Path);
        oldest->Used = clock_;
        return oldest->Folder;
    }

    std::array<TOpenFolder, kFolders> folders_;
    std::uint64_t clock_ = 0;
};

// Looks up the details of a batch in walk order; long batches in consecutive parts on threads of
// their own, each with its own open folders.
template <typename TQueuedFile> void LookUpBatch(std::span<TQueuedFile> batch, TDetailsLookup& lookup) {
    const std::size_t parts = std::min({kLookupParts, batch.size() / kLookupPart,
                                        static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()))});
    if (parts <= 1) {
        for (TQueuedFile& q : batch)
            if (!q.Known) q.File.Details = lookup.Of(q.File.Path);
        return;
    }
    const std::size_t step = (batch.size() + parts - 1) / parts;
    auto lookUpPart = [&batch, step](std::size_t part, TDetailsLookup& in) {
        for (std::size_t i = part * step; i < std::min(batch.size(), (part + 1) * step); ++i)
            if (!batch[i].Known) batch[i].File.Details = in.Of(batch[i].File.Path);
    };
    std::vector<std::thread> others;
    others.reserve(parts - 1);
    std::size_t part = 1;
    for (; part < parts; ++part) {
        std::thread t;
        if (!platform::StartThread(t, [&lookUpPart, part] {
                TDetailsLookup own;
                lookUpPart(part, own);
            }))
            break;
        others.push_back(std::move(t));
    }
    // The parts that got no thread are looked up here.
    lookUpPart(0, lookup);
    for (; part < parts; ++part) lookUpPart(part, lookup);
    for (std::thread& t : others) t.join();
}

} // namespace

TScanHandOver::TScanHandOver(const TLists& lists, QObject* parent) : QObject(parent), lists_(lists) {
    refresh_.setTimerType(Qt::CoarseTimer);
    connect(&refresh_, &QTimer::timeout, this, &TScanHandOver::Deliver);
}

TScanHandOver::~TScanHandOver() { Abandon(); }

bool TScanHandOver::Begin() {
    StopHelper();
    {
        std::lock_guard lock(mutex_);
        queued_.clear();
        inFlight_ = 0;
        ready_.clear();
        backlog_ = 0;
        folders_ = {};
        workerDone_ = false;
        deliverQueued_ = false;
        abandoned_ = false;
        pendingStats_ = {};
        pendingProblems_.clear();
    }
    stats_ = {};
    problems_.clear();
    taken_.clear();
    takenAt_ = 0;
    finishing_ = false;
    if (!platform::StartThread(helper_, [this] { LookUpDetails(); })) return false;
    refresh_.start(RefreshInterval);
    return true;
}

void TScanHandOver::Abandon() {
    refresh_.stop();
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        queued_.clear();
        ready_.clear();
        pendingProblems_.clear();
    }
    room_.notify_all();
    work_.notify_all();
    StopHelper();
}

void TScanHandOver::StopHelper() {
    if (helper_.joinable()) helper_.join();
}

// --- Worker side ----------------------------------------------------------------------------

void TScanHandOver::ShowFolder(TSide side, const NativeString& path) {
    std::lock_guard lock(mutex_);
    TFolderSlot& slot = folders_[static_cast<std::size_t>(side)];
    slot.Path = path;
    slot.Changed = true;
}

void TScanHandOver::AddEntry(TListNumber list, const NativeString& path) { Queue({list, {path, {}}}); }

// The details are those the scan saw: no lookup here (a file on another machine has none), and
// what a file action checks before it replaces or deletes the file.
void TScanHandOver::AddFoundEntry(TListNumber list, const NativeString& path, const TFoundFile& found) {
    platform::TFindData fd;
    fd.Size = found.Size;
    fd.WriteTime = found.WriteTime;
    fd.Device = found.Device;
    fd.Inode = found.Inode;
    TFileDetails details = DetailsOf(fd);
    if (const TFoundFile* c = found.Counterpart)
        details.Counterpart = {platform::TSeenFile::TKind::File, c->Size, c->WriteTime, c->Device, c->Inode};
    Queue({list, {path, std::move(details)}, true});
}

void TScanHandOver::Queue(TQueued queued) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return abandoned_ || Waiting() < Capacity; });
    if (abandoned_) return;
    queued_.push_back(std::move(queued));
    if (HelperHasWork()) work_.notify_one();
}

void TScanHandOver::ScanProblem(const TScanProblem& problem) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    pendingProblems_.push_back(problem);
}

void TScanHandOver::ScanStatistics(const TScanStats& stats) {
    std::lock_guard lock(mutex_);
    pendingStats_ = stats;
}

void TScanHandOver::ScanDone() {
    {
        std::lock_guard lock(mutex_);
        workerDone_ = true;
    }
    work_.notify_one();
}

// --- Helper thread --------------------------------------------------------------------------

bool TScanHandOver::HelperHasWork() const {
    return !queued_.empty() && (queued_.size() >= std::min(kWakeAt, Capacity) || Waiting() >= Capacity);
}

void TScanHandOver::LookUpDetails() {
    TDetailsLookup lookup;
    std::vector<TQueued> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait_for(lock, kHelperLook, [this] { return abandoned_ || workerDone_ || HelperHasWork(); });
        if (abandoned_) return;
        if (queued_.empty() && !workerDone_) continue;
        if (queued_.empty()) break; // the worker is done and everything is looked up
        batch.swap(queued_);
        inFlight_ = batch.size();
        // A long batch goes over in slices, each ready for the window as soon as it is looked
        // up: the worker, which waits while the queue is full, goes on before the whole batch is.
        for (std::size_t from = 0, count = 0; from < batch.size(); from += count) {
            count = std::min(kLookupSlice, batch.size() - from);
            lock.unlock();
            LookUpBatch(std::span<TQueued>(batch).subspan(from, count), lookup);
            lock.lock();
            if (abandoned_) return;
            inFlight_ -= count;
            const auto slice = batch.begin() + static_cast<std::ptrdiff_t>(from);
            std::move(slice, slice + static_cast<std::ptrdiff_t>(count), std::back_inserter(ready_));
            // Ask for a delivery when enough is ready, or when the worker waits for room.
            const bool full = ready_.size() >= std::min(kPokeAt, Capacity) || Waiting() >= Capacity;
            if (full) QueueDeliverLocked();
        }
        batch.clear();
    }
    QMetaObject::invokeMethod(this, &TScanHandOver::Finish, Qt::QueuedConnection);
}

// --- UI side --------------------------------------------------------------------------------

void TScanHandOver::QueueDeliverLocked() {
    if (deliverQueued_) return;
    deliverQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            {
                std::lock_guard lock(mutex_);
                deliverQueued_ = false;
            }
            Deliver();
        },
        Qt::QueuedConnection);
}

void TScanHandOver::Deliver() {
    std::array<TFolderSlot, 2> folders;
    {
        std::lock_guard lock(mutex_);
        if (abandoned_) return;
        if (taken_.empty())
            taken_.swap(ready_);
        else
            std::move(ready_.begin(), ready_.end(), std::back_inserter(taken_));
        ready_.clear();
        backlog_ = taken_.size() - takenAt_;
        if (!pendingProblems_.empty()) {
            std::move(pendingProblems_.begin(), pendingProblems_.end(), std::back_inserter(problems_));
            pendingProblems_.clear();
        }
        for (std::size_t side = 0; side < folders.size(); ++side) {
            folders[side] = folders_[side];
            folders_[side].Changed = false;
        }
    }
    // Each list takes its part of the batch in one step, in walk order.
    const std::size_t end = std::min(taken_.size(), takenAt_ + DeliverAtMost);
    for (; takenAt_ < end; ++takenAt_) {
        TQueued& q = taken_[takenAt_];
        batches_[static_cast<std::size_t>(q.List)].push_back(std::move(q.File));
    }
    for (std::size_t list = 0; list < batches_.size(); ++list) {
        if (batches_[list].empty()) continue;
        lists_[list]->AddFiles(batches_[list]);
        batches_[list].clear();
    }
    const bool more = takenAt_ < taken_.size();
    {
        std::lock_guard lock(mutex_);
        backlog_ = taken_.size() - takenAt_;
        if (more) QueueDeliverLocked(); // the rest after the events that wait
    }
    room_.notify_all();
    for (std::size_t side = 0; side < folders.size(); ++side)
        if (folders[side].Changed && OnFolder) OnFolder(static_cast<TSide>(side), folders[side].Path);
    if (more) return;
    taken_.clear();
    takenAt_ = 0;
    if (taken_.capacity() > Capacity) std::vector<TQueued>().swap(taken_);
    if (finishing_) {
        finishing_ = false;
        refresh_.stop();
        {
            std::lock_guard lock(mutex_);
            stats_ = pendingStats_;
        }
        if (OnDone) OnDone();
    }
}

// Posted by the helper as its last act: once everything is delivered, the scan is over.
void TScanHandOver::Finish() {
    {
        std::lock_guard lock(mutex_);
        if (abandoned_) return;
    }
    StopHelper();
    finishing_ = true;
    Deliver();
}
