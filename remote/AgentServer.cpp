#include "remote/AgentServer.h"

#include "engine/FolderAccess.h"
#include "remote/AgentProtocol.h"
#include "remote/ChildProcess.h"
#include "platform/ContentHash.h"
#include "platform/Thread.h"
#include "platform/Trash.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace remote {
namespace {

using namespace agent;
using platform::NativeString;

constexpr unsigned kWorkers = 4;
// The threads of a walk that list the folders the walk sends next, besides the one sending.
constexpr unsigned kWalkListers = 3;
// The answer to a request that needs a thread of its own where the system gives none.
constexpr const char* kNoThread = "the agent could not start a thread for it (a limit of processes)";
// The folders listed ahead of the one the walk sends, at most.
constexpr std::size_t kWalkAhead = 64;
// The listings a walk gathers into one write once they are ready.
constexpr std::size_t kWalkWriteBytes = std::size_t{256} << 10;
// The bytes of a copy to this machine held before the connection's reader waits for the disk.
constexpr std::size_t kWriteQueueBytes = std::size_t{8} << 20;

// The parent folder and the last name of a path below the root.
std::pair<std::string, std::string> SplitLast(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

platform::TFileOpResult Refused(const char* what) {
    platform::TFileOpResult r;
    r.Status = platform::TFileOpStatus::Failed;
    r.Step = platform::TFileOpStep::CheckPaths;
    r.Error = EINVAL;
    r.Reason = what;
    return r;
}

// A walk or a read in progress: what stops it, and (a read) what it may still send.
struct TOutbound {
    std::atomic<bool> Cancel{false};
    std::mutex Mutex;
    std::condition_variable Changed;
    std::uint64_t Credit = kReadWindow;
};

// The bytes of a copy to this machine as the client sends them, taken by the copy's thread.
class TInbound {
public:
    // Reader side. Waits while much is queued, unless the copy no longer reads.
    void Push(std::string bytes) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return closed_ || chunks_.Bytes() < kWriteQueueBytes; });
        if (closed_ || ended_) return;
        chunks_.Push(std::move(bytes));
        changed_.notify_all();
    }
    void End(int error) {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        error_ = error;
        changed_.notify_all();
    }
    // Copy side.
    std::int64_t Read(void* buf, std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !chunks_.Empty() || ended_; });
        if (chunks_.Empty()) return error_ == 0 ? 0 : -1;
        const std::size_t n = chunks_.Take(buf, count);
        changed_.notify_all();
        return static_cast<std::int64_t>(n);
    }
    int Error() {
        std::lock_guard lock(mutex_);
        return error_;
    }
    // The copy has ended: whatever comes later is dropped.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        chunks_ = {};
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    TChunks chunks_;
    bool ended_ = false, closed_ = false;
    int error_ = 0;
};

class TServer {
public:
    TServer(int in, int out, NativeString root)
        : in_(in), out_(out), root_(platform::WithTrailingSep(std::move(root))),
          rootId_(platform::FolderIdentity(root_)) {}

    int Run() {
        if (const std::string hello = Hello(); !WriteAllTo(out_, hello.data(), hello.size())) return 0;
        char hello[kHelloBytes];
        if (!ReadExactFrom(in_, hello, sizeof hello)) return 0;
        std::uint32_t version = 0;
        if (CheckHello(hello, version) != THelloCheck::Good) {
            std::fputs("twinfold-cli serve: the other side does not speak the agent protocol\n", stderr);
            return 2;
        }
        if (version != kProtocolVersion) {
            std::fprintf(stderr, "twinfold-cli serve: %s\n", VersionMessage(kProtocolVersion, version, true).c_str());
            return 2;
        }
        platform::RaiseOpenFileLimit();
        // Fewer workers where the system gives no more; without any, Queue runs each job itself.
        platform::StartThreads(workers_, kWorkers, [this] { Work(); });
        ReadRequests();
        Shutdown();
        return 0;
    }

private:
    void ReadRequests() {
        for (;;) {
            char headBytes[kHeadBytes];
            if (!ReadExactFrom(in_, headBytes, sizeof headBytes)) return;
            THead head;
            if (!ParseHead(headBytes, head)) return Refuse(0, "a frame of a length out of range");
            std::string body(head.BodyBytes, '\0');
            if (!ReadExactFrom(in_, body.data(), body.size())) return;
            if (!Dispatch(head, std::move(body))) return;
        }
    }

    // False when the request cannot be taken: the connection ends then.
    bool Dispatch(const THead& head, std::string body) {
        const std::uint32_t id = head.Id;
        TReader r(body);
        switch (head.Kind) {
        case TKind::Walk: {
            trees::TWalkScope scope;
            scope.Subfolders = r.U8() != 0;
            scope.HiddenFolders = r.U8() != 0;
            scope.OneFileSystem = r.U8() != 0;
            scope.SweepStaleTemps = r.U8() != 0;
            if (!r.Done()) break;
            auto walk = Outbound(id);
            Detach(id, [this, id, scope, walk] { Walk(id, scope, *walk); });
            return true;
        }
        case TKind::Lookup:
        case TKind::Hash: {
            std::string path = r.Text();
            if (!r.Done()) break;
            const bool hash = head.Kind == TKind::Hash;
            Queue([this, id, hash, path = std::move(path)] { hash ? Hash(id, path) : Lookup(id, path); });
            return true;
        }
        case TKind::Read: {
            std::string path = r.Text();
            const bool forCopy = r.U8() != 0;
            if (!r.Done()) break;
            auto read = Outbound(id);
            Detach(id, [this, id, forCopy, read, path = std::move(path)] { Read(id, path, forCopy, *read); });
            return true;
        }
        case TKind::Write: {
            std::string path = r.Text();
            platform::TCopySource info;
            info.Size = r.U64();
            info.WriteTimeNs = r.I64();
            info.AccessTimeNs = r.I64();
            info.Mode = r.U32();
            TReplacing replacing{r.Seen(), r.U8() != 0};
            if (!r.Done()) break;
            auto inbound = std::make_shared<TInbound>();
            {
                std::lock_guard lock(streamsMutex_);
                inbound_[id] = inbound;
            }
            Detach(id, [this, id, info, replacing, inbound, path = std::move(path)]() mutable {
                Write(id, path, info, replacing, *inbound);
            });
            return true;
        }
        case TKind::WriteWaiting: {
            TBatchStep step;
            step.Id = id;
            step.Path = r.Text();
            step.Info.Size = r.U64();
            step.Info.WriteTimeNs = r.I64();
            step.Info.AccessTimeNs = r.I64();
            step.Info.Mode = r.U32();
            step.Replacing = {r.Seen(), r.U8() != 0};
            if (!r.Done()) break;
            step.Inbound = std::make_shared<TInbound>();
            {
                std::lock_guard lock(streamsMutex_);
                inbound_[id] = step.Inbound;
            }
            QueueBatchStep(std::move(step));
            return true;
        }
        case TKind::EndWrites: {
            TBatchStep step;
            step.Id = id;
            step.End = true;
            step.Keep = r.U8() != 0;
            if (!r.Done()) break;
            QueueBatchStep(std::move(step));
            return true;
        }
        case TKind::Data:
        case TKind::DataEnd: {
            std::shared_ptr<TInbound> inbound;
            {
                std::lock_guard lock(streamsMutex_);
                if (const auto it = inbound_.find(id); it != inbound_.end()) inbound = it->second;
            }
            if (head.Kind == TKind::DataEnd) {
                const int error = r.I32();
                if (!r.Done()) break;
                if (inbound) inbound->End(error);
            } else if (inbound) {
                inbound->Push(std::move(body));
            }
            return true;
        }
        case TKind::Delete: {
            std::string path = r.Text();
            const bool toTrash = r.U8() != 0;
            const platform::TSeenFile seen = r.Seen();
            if (!r.Done()) break;
            Queue([this, id, toTrash, seen, path = std::move(path)] { Delete(id, path, toTrash, seen); });
            return true;
        }
        case TKind::CleanUp: {
            std::string path = r.Text();
            trees::TCleanUpReach reach;
            reach.DoSubs = r.U8() != 0;
            reach.DoHidden = r.U8() != 0;
            const std::uint32_t masks = r.U32();
            for (std::uint32_t i = 0; i < masks && r.Ok(); ++i) reach.ExclMasks.push_back(r.Text());
            reach.OtherRoot = r.Text();
            std::string clientRoot = r.Text();
            reach.OneFileSystem = r.U8() != 0;
            if (!r.Done()) break;
            Queue([this, id, reach = std::move(reach), path = std::move(path), clientRoot = std::move(clientRoot)] {
                CleanUp(id, path, reach, clientRoot);
            });
            return true;
        }
        case TKind::Cancel:
        case TKind::Credit: {
            const std::uint32_t credit = head.Kind == TKind::Credit ? r.U32() : 0;
            if (!r.Done()) break;
            std::shared_ptr<TOutbound> out;
            {
                std::lock_guard lock(streamsMutex_);
                if (const auto it = outbound_.find(id); it != outbound_.end()) out = it->second;
            }
            if (out) {
                std::lock_guard lock(out->Mutex);
                if (head.Kind == TKind::Cancel) out->Cancel = true;
                out->Credit += credit;
                out->Changed.notify_all();
            }
            return true;
        }
        default:
            Refuse(id, "a request of an unknown kind (" + std::to_string(static_cast<int>(head.Kind)) + ")");
            return false;
        }
        Refuse(id, "a request that is not well formed");
        return false;
    }

    void Refuse(std::uint32_t id, const std::string& what) {
        std::fprintf(stderr, "twinfold-cli serve: %s\n", what.c_str());
        Send(TKind::Refused, id, TWriter().Text(what).Bytes());
    }

    bool Send(TKind kind, std::uint32_t id, std::string_view body) {
        const std::string frame = Frame(kind, id, body);
        std::lock_guard lock(outMutex_);
        if (outLost_) return false;
        if (!WriteAllTo(out_, frame.data(), frame.size())) outLost_ = true;
        return !outLost_;
    }

    // Frames already made, written at once.
    bool SendFrames(std::string_view frames) {
        std::lock_guard lock(outMutex_);
        if (outLost_) return false;
        if (!WriteAllTo(out_, frames.data(), frames.size())) outLost_ = true;
        return !outLost_;
    }

    std::shared_ptr<TOutbound> Outbound(std::uint32_t id) {
        auto out = std::make_shared<TOutbound>();
        std::lock_guard lock(streamsMutex_);
        outbound_[id] = out;
        return out;
    }

    void Forget(std::uint32_t id) {
        std::lock_guard lock(streamsMutex_);
        outbound_.erase(id);
        inbound_.erase(id);
    }

    // Runs the job of request `id` on a thread of its own; Shutdown waits for all of them. Where
    // the system gives no thread the request is refused (its job waits for what this thread
    // reads, or would hold up every other request).
    void Detach(std::uint32_t id, std::function<void()> job) {
        {
            std::lock_guard lock(detachedMutex_);
            ++detached_;
        }
        std::thread thread;
        if (platform::StartThread(thread, [this, job = std::move(job)] {
                job();
                std::lock_guard lock(detachedMutex_);
                if (--detached_ == 0) detachedEnded_.notify_all();
            })) {
            thread.detach();
            return;
        }
        {
            std::lock_guard lock(detachedMutex_);
            if (--detached_ == 0) detachedEnded_.notify_all();
        }
        Forget(id);
        Refuse(id, kNoThread);
    }

    void Queue(std::function<void()> job) {
        if (workers_.empty()) return job();
        {
            std::lock_guard lock(tasksMutex_);
            tasks_.push_back(std::move(job));
        }
        tasksChanged_.notify_one();
    }

    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(tasksMutex_);
                tasksChanged_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                job = std::move(tasks_.front());
                tasks_.pop_front();
            }
            job();
        }
    }

    void Shutdown() {
        // The client is gone: copies to this machine lose their source (their targets stay as
        // they were), walks and reads stop, and what is queued is answered to nobody. The
        // waiting copies' thread learns it first, so that a copy failing for it puts none of
        // them in place.
        {
            std::lock_guard lock(batchMutex_);
            batchStopping_ = true;
        }
        batchChanged_.notify_all();
        {
            std::lock_guard lock(streamsMutex_);
            for (auto& [id, in] : inbound_) in->End(ECONNRESET);
            for (auto& [id, out] : outbound_) {
                std::lock_guard outLock(out->Mutex);
                out->Cancel = true;
                out->Changed.notify_all();
            }
        }
        {
            std::lock_guard lock(outMutex_);
            outLost_ = true;
        }
        {
            std::lock_guard lock(tasksMutex_);
            stopping_ = true;
            tasks_.clear();
        }
        tasksChanged_.notify_all();
        // The copies that wait for the client's word are given up: their targets stay as they
        // were (those that the batch had already put in place stay in place, whole).
        if (batchThread_.joinable()) batchThread_.join();
        for (std::thread& t : workers_) t.join();
        std::unique_lock lock(detachedMutex_);
        detachedEnded_.wait(lock, [this] { return detached_ == 0; });
    }

    NativeString Full(const std::string& path) const { return root_ + path; }

    // Whether the root's path still names the folder that this agent was started on (and the
    // client compared through it); a copy, delete or clean-up is refused at CheckRoot otherwise.
    bool RootChanged(platform::TFileOpResult& result) const {
        if (!rootId_ || platform::FolderIdentity(root_) == rootId_) return false;
        result.Status = platform::TFileOpStatus::Failed;
        result.Step = platform::TFileOpStep::CheckRoot;
        result.Error = platform::kRootChangedError;
        NativeString shown = root_;
        while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
        result.Reason = "the folder '" + std::string(shown) + "' is no longer the folder that was compared";
        return true;
    }

    // The folder `path` below the root, opened from it folder by folder without following a link;
    // the last one for listing or only for lookups.
    platform::TFolder OpenFolder(const std::string& path, bool forLookup) const {
        if (path.empty()) return forLookup ? platform::TFolder::OpenForLookup(root_) : platform::TFolder::Open(root_);
        platform::TFolder folder = platform::TFolder::OpenForLookup(root_);
        for (std::size_t start = 0;;) {
            const std::size_t end = path.find('/', start);
            const std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const bool last = end == std::string::npos;
            folder = last && !forLookup ? folder.OpenChild(name) : folder.OpenChildForLookup(name);
            if (last) return folder;
            start = end + 1;
        }
    }

    static std::uint8_t LookupFlags(const platform::TFolder& forLookup) {
        if (!forLookup.IsOpen()) return 0;
        return kListingLookupOpens | (forLookup.CanSearch() ? kListingSearchable : 0);
    }

    // A folder of a walk: where it lies, and once listed the body of its listing and the folders
    // below it that the walk enters, in the order listed.
    struct TWalkFolder {
        enum class TState { Queued, Listing, Listed };
        std::vector<std::uint32_t> Order; // the index of each folder on the way from the root
        std::shared_ptr<const platform::TFolder> Parent; // none for the root
        std::string Name, Path;
        bool LeftOut = false; // a trash at the top of a mount: not entered, not even opened
        TState State = TState::Queued;
        std::string Body;
        std::vector<std::shared_ptr<TWalkFolder>> Children;
    };
    using TWalkFolderPtr = std::shared_ptr<TWalkFolder>;

    // The folders of one walk waiting to be listed, the first in the walk's order on top, and the
    // count of those listed but not yet sent.
    struct TWalkQueue {
        static bool Later(const TWalkFolderPtr& a, const TWalkFolderPtr& b) { return b->Order < a->Order; }
        std::mutex Mutex;
        std::condition_variable Changed;
        std::vector<TWalkFolderPtr> Heap; // a heap by Later
        std::size_t Ahead = 0;
        bool Stop = false;
    };

    // What a walk enters and does on its way; the place of its root, for the one-file-system
    // rule, when it can be told.
    struct TWalkRules {
        trees::TWalkScope Scope;
        std::optional<platform::TFolderPlace> RootPlace;
    };

    // Sends the listing of every folder of the tree depth first, each folder's subfolders in the
    // order listed. A few threads list the folders that come next while this one sends.
    void Walk(std::uint32_t id, const trees::TWalkScope& scope, TOutbound& state) {
        TWalkRules rules{scope, std::nullopt};
        if (platform::TFolderPlace place; platform::TFolder::OpenForLookup(root_).Place(place)) rules.RootPlace = place;
        TWalkQueue queue;
        auto root = std::make_shared<TWalkFolder>();
        {
            std::lock_guard lock(queue.Mutex);
            queue.Heap.push_back(root);
        }
        // As many listers as the system gives: a folder no lister took is listed here.
        std::vector<std::thread> listers;
        if (scope.Subfolders) platform::StartThreads(listers, kWalkListers, [&] { ListAhead(queue, rules); });
        std::string out;
        auto flush = [&] {
            const bool sent = out.empty() || SendFrames(out);
            out.clear();
            return sent;
        };
        std::vector<TWalkFolderPtr> next{root};
        bool sent = true;
        while (!next.empty() && !state.Cancel && !outLost_) {
            const TWalkFolderPtr folder = std::move(next.back());
            next.pop_back();
            if (!TakeListed(queue, *folder, rules, [&] { return flush(); })) {
                sent = false;
                break;
            }
            out += Frame(TKind::Listing, id, folder->Body);
            folder->Body = std::string();
            if (out.size() >= kWalkWriteBytes && !flush()) {
                sent = false;
                break;
            }
            for (auto it = folder->Children.rbegin(); it != folder->Children.rend(); ++it) next.push_back(*it);
            folder->Children.clear();
        }
        if (sent) flush();
        {
            std::lock_guard lock(queue.Mutex);
            queue.Stop = true;
        }
        queue.Changed.notify_all();
        for (std::thread& t : listers) t.join();
        Send(TKind::WalkEnd, id, {});
        Forget(id);
    }

    // Waits until `folder` is listed, or lists it here when no lister has taken it; `beforeWait`
    // (sending what is gathered) runs before waiting. False when `beforeWait` fails.
    bool TakeListed(TWalkQueue& queue, TWalkFolder& folder, const TWalkRules& rules,
                    const std::function<bool()>& beforeWait) {
        std::unique_lock lock(queue.Mutex);
        if (folder.State == TWalkFolder::TState::Queued) {
            folder.State = TWalkFolder::TState::Listing;
            lock.unlock();
            ListWalkFolder(folder, rules);
            lock.lock();
            Listed(queue, folder, false);
            return true;
        }
        if (folder.State == TWalkFolder::TState::Listing) {
            lock.unlock();
            if (!beforeWait()) return false;
            lock.lock();
            queue.Changed.wait(lock, [&] { return folder.State == TWalkFolder::TState::Listed; });
        }
        --queue.Ahead;
        queue.Changed.notify_all();
        return true;
    }

    // With the queue's lock held: `folder` is listed, its subfolders wait to be.
    static void Listed(TWalkQueue& queue, TWalkFolder& folder, bool ahead) {
        folder.State = TWalkFolder::TState::Listed;
        if (ahead) ++queue.Ahead;
        for (const TWalkFolderPtr& child : folder.Children) {
            queue.Heap.push_back(child);
            std::push_heap(queue.Heap.begin(), queue.Heap.end(), TWalkQueue::Later);
        }
        queue.Changed.notify_all();
    }

    // A lister: takes the first folder in the walk's order that waits, while few are ahead.
    void ListAhead(TWalkQueue& queue, const TWalkRules& rules) {
        std::unique_lock lock(queue.Mutex);
        for (;;) {
            queue.Changed.wait(lock, [&] { return queue.Stop || (!queue.Heap.empty() && queue.Ahead < kWalkAhead); });
            if (queue.Stop) return;
            std::pop_heap(queue.Heap.begin(), queue.Heap.end(), TWalkQueue::Later);
            const TWalkFolderPtr folder = std::move(queue.Heap.back());
            queue.Heap.pop_back();
            if (folder->State != TWalkFolder::TState::Queued) continue; // the sender took it
            folder->State = TWalkFolder::TState::Listing;
            lock.unlock();
            ListWalkFolder(*folder, rules);
            lock.lock();
            Listed(queue, *folder, true);
        }
    }

    // Lists `folder`: the body of its listing, and its subfolders that the walk enters. The walk
    // keeps to the rules of a scan here: a folder on another mount (with one file system) and a
    // file system's trash at the top of a mount are sent as left out, and the temporary files
    // of killed copies are swept when the scan may change things.
    void ListWalkFolder(TWalkFolder& job, const TWalkRules& rules) const {
        const bool isRoot = job.Parent == nullptr;
        TWriter w;
        w.Text(job.Path);
        auto leftOut = [&] {
            w.I32(0).Text({}).U8(kListingLeftOut).U32(0);
            job.Body = w.Bytes();
            job.Parent.reset();
        };
        if (job.LeftOut) return leftOut();
        auto folder = std::make_shared<platform::TFolder>(isRoot ? platform::TFolder::Open(root_)
                                                                 : job.Parent->OpenChild(job.Name));
        platform::TFolderPlace place;
        const bool placeKnown = folder->IsOpen() && folder->Place(place);
        if (!isRoot && rules.Scope.OneFileSystem && placeKnown && rules.RootPlace &&
            platform::OffRootFileSystem(place, *rules.RootPlace))
            return leftOut();
        // A folder that could not be opened for listing, opened for lookups: the flags of its
        // listing.
        const auto lookupOpen = [&] {
            return LookupFlags(isRoot ? platform::TFolder::OpenForLookup(root_)
                                      : job.Parent->OpenChildForLookup(job.Name));
        };
        std::vector<platform::TDirEntry> entries;
        int error = folder->Error();
        if (folder->IsOpen() && !folder->List(entries, &error)) entries.clear();
        else if (folder->IsOpen()) error = 0;
        if (error != 0) {
            std::uint8_t flags = 0;
            if (folder->IsOpen()) flags = kListingLookupOpens | (folder->CanSearch() ? kListingSearchable : 0);
            else if (!platform::IsNotThereError(error)) flags = lookupOpen();
            w.I32(error).Text({}).U8(flags).U32(0);
            job.Body = w.Bytes();
            job.Parent.reset();
            return;
        }
        if (rules.Scope.SweepStaleTemps)
            std::erase_if(entries, [&](const platform::TDirEntry& e) {
                return e.Kind == platform::TEntryKind::File && platform::IsOwnTempName(e.Name) &&
                       platform::RemoveStaleTemp(*folder, e.Name);
            });
        w.I32(0).Text({}).U8(kListingSearchable | kListingLookupOpens).U32(static_cast<std::uint32_t>(entries.size()));
        for (const platform::TDirEntry& e : entries) {
            platform::TFindData target;
            const int lookup = folder->LookupError(e.Name.c_str(), target);
            const bool exists = lookup == 0, failed = lookup != 0 && !platform::IsNotThereError(lookup);
            w.Text(e.Name).U8(static_cast<std::uint8_t>(e.Kind));
            w.U8(static_cast<std::uint8_t>((e.Hidden ? kEntryHidden : 0) | (exists ? kEntryExists : 0) |
                                           (failed ? kEntryLookupFailed : 0)));
            if (failed) w.I32(lookup);
            w.FindData(exists ? target : platform::TFindData{});
        }
        job.Body = w.Bytes();
        job.Parent.reset();
        if (!rules.Scope.Subfolders) return;
        for (platform::TDirEntry& e : entries) {
            if (e.Kind != platform::TEntryKind::Directory || (e.Hidden && !rules.Scope.HiddenFolders)) continue;
            auto child = std::make_shared<TWalkFolder>();
            child->LeftOut = placeKnown && place.MountTop && platform::IsTopTrashName(e.Name);
            child->Order = job.Order;
            child->Order.push_back(static_cast<std::uint32_t>(job.Children.size()));
            child->Parent = folder;
            child->Path = job.Path.empty() ? e.Name : job.Path + "/" + e.Name;
            child->Name = std::move(e.Name);
            job.Children.push_back(std::move(child));
        }
    }

    void Lookup(std::uint32_t id, const std::string& path) {
        platform::TFindData found;
        int error = EINVAL;
        if (!path.empty() && IsSafeRelativePath(path)) {
            const auto [parent, name] = SplitLast(path);
            error = OpenFolder(parent, true).LookupError(name.c_str(), found);
        }
        Send(TKind::LookupReply, id, TWriter().I32(error).FindData(error == 0 ? found : platform::TFindData{}).Bytes());
    }

    void Hash(std::uint32_t id, const std::string& path) {
        std::uint64_t low = 0, high = 0;
        int error = EINVAL;
        if (!path.empty() && IsSafeRelativePath(path)) {
            const auto [parent, name] = SplitLast(path);
            platform::TReadFile file;
            error = file.OpenLookedUp(OpenFolder(parent, true), name.c_str())
                        ? platform::HashFileContent(file, low, high)
                        : file.Error();
        }
        Send(TKind::HashReply, id, TWriter().I32(error).U64(low).U64(high).Bytes());
    }

    void Read(std::uint32_t id, const std::string& path, bool forCopy, TOutbound& state) {
        platform::TReadFile file;
        platform::TFileOpResult result;
        std::int64_t writeNs = 0, accessNs = 0;
        std::uint32_t mode = 0;
        if (path.empty() || !IsSafeRelativePath(path)) {
            result = Refused("The path does not lie below the folder it was listed in");
        } else if (forCopy) {
            result = platform::OpenTreeFileForCopy(platform::TTreePath{root_, Full(path)}, file, writeNs, accessNs, mode);
        } else {
            const auto [parent, name] = SplitLast(path);
            if (!file.OpenLookedUp(OpenFolder(parent, true), name.c_str())) {
                result.Status = platform::TFileOpStatus::Failed;
                result.Step = platform::TFileOpStep::OpenSource;
                result.Error = file.Error();
                result.Reason = "Cannot open the file: " + platform::ErrorText(file.Error());
            }
        }
        TWriter w;
        w.Result(result).U64(result.Ok() ? file.Length() : 0).I64(writeNs).I64(accessNs).U32(mode);
        if (!Send(TKind::ReadReply, id, w.Bytes()) || !result.Ok()) return Forget(id);
        std::string chunk(kDataChunk, '\0');
        int error = 0;
        for (;;) {
            std::size_t allowed = 0;
            {
                std::unique_lock lock(state.Mutex);
                state.Changed.wait(lock, [&] { return state.Cancel || state.Credit > 0; });
                if (state.Cancel) {
                    error = ECANCELED;
                    break;
                }
                allowed = static_cast<std::size_t>(std::min<std::uint64_t>(state.Credit, kDataChunk));
            }
            const std::int64_t got = file.Read(chunk.data(), allowed);
            if (got < 0) {
                error = file.Error();
                break;
            }
            if (got == 0) break;
            {
                std::lock_guard lock(state.Mutex);
                state.Credit -= static_cast<std::uint64_t>(got);
            }
            if (!Send(TKind::Data, id, std::string_view(chunk.data(), static_cast<std::size_t>(got)))) return Forget(id);
        }
        Send(TKind::DataEnd, id, TWriter().I32(error).Bytes());
        Forget(id);
    }

    // What a copy is told of the file it replaces: what the client's scan saw of it, and where
    // it goes.
    struct TReplacing {
        platform::TSeenFile Seen;
        bool ToTrash = false;
        platform::TCopyOptions Options(platform::TFolderCache* folders = nullptr) const {
            platform::TCopyOptions options;
            options.Folders = folders;
            options.Replaced = Seen;
            options.ReplacedToTrash = ToTrash;
            return options;
        }
    };

    void Write(std::uint32_t id, const std::string& path, platform::TCopySource source, const TReplacing& replacing,
               TInbound& inbound) {
        platform::TFileOpResult result;
        if (path.empty() || !IsSafeRelativePath(path)) {
            result = Refused("The path does not lie below the folder it was listed in");
        } else if (!RootChanged(result)) {
            source.Read = [&inbound](void* buf, std::size_t count) { return inbound.Read(buf, count); };
            source.Error = [&inbound] { return inbound.Error(); };
            result = platform::WriteOneFile(source, platform::TTreePath{root_, Full(path)}, replacing.Options());
        }
        inbound.Close();
        Forget(id);
        Send(TKind::OpResult, id, TWriter().Result(result).Bytes());
    }

    // A copy that waits for the client's commit, or (End) that commit.
    struct TBatchStep {
        std::uint32_t Id = 0;
        bool End = false, Keep = false;
        std::string Path;
        platform::TCopySource Info;
        TReplacing Replacing;
        std::shared_ptr<TInbound> Inbound;
    };

    bool BatchStopping() {
        std::lock_guard lock(batchMutex_);
        return batchStopping_;
    }

    void QueueBatchStep(TBatchStep step) {
        bool started = false;
        {
            std::lock_guard lock(batchMutex_);
            started = batchThread_.joinable() || platform::StartThread(batchThread_, [this] { WriteBatched(); });
            if (started) batchSteps_.push_back(std::move(step));
        }
        if (started) return batchChanged_.notify_all();
        // Without the batch's thread no copy waits: each fails, and nothing is left to end.
        if (step.End) return void(Send(TKind::WritesEnded, step.Id, {}));
        step.Inbound->Close();
        Forget(step.Id);
        const platform::TFileOpResult failed{platform::TFileOpStatus::Failed, platform::TFileOpStep::None, EAGAIN,
                                             kNoThread};
        Send(TKind::OpResult, step.Id, TWriter().Result(failed).Bytes());
    }

    // The waiting copies, made one after the other in the order they came, each up to its
    // rename, in a batch that puts them in place with one flush for many; each is answered once
    // it is in place with its name on disk. The copies after one that failed are given up
    // until the client's EndWrites.
    void WriteBatched() {
        // The folders (and trash folders) of the batch's copies, resolved once for many until
        // the client ends its writes; used by this thread only, and ending after the batch.
        auto folders = std::make_unique<platform::TFolderCache>();
        auto batch = std::make_unique<platform::TCopyBatch>();
        std::deque<std::uint32_t> added; // the copies waiting in `batch`, not answered yet
        bool failed = false;
        auto answer = [&](std::vector<platform::TFileOpResult> results) {
            for (platform::TFileOpResult& result : results) {
                Send(TKind::OpResult, added.front(), TWriter().Result(result).Bytes());
                added.pop_front();
            }
        };
        auto commit = [&] {
            answer(batch->Commit());
            // None left over where every copy streamed its bytes here; should one be, it is
            // given up like those after a failure.
            for (const std::uint32_t id : added) Send(TKind::GivenUp, id, {});
            failed = failed || !added.empty();
            added.clear();
        };
        for (;;) {
            TBatchStep step;
            {
                std::unique_lock lock(batchMutex_);
                batchChanged_.wait(lock, [this] { return batchStopping_ || !batchSteps_.empty(); });
                if (batchStopping_) return;
                step = std::move(batchSteps_.front());
                batchSteps_.pop_front();
            }
            if (step.End) {
                if (step.Keep) {
                    commit();
                } else {
                    batch = std::make_unique<platform::TCopyBatch>();
                    for (const std::uint32_t copy : added) Send(TKind::GivenUp, copy, {});
                    added.clear();
                }
                failed = false;
                batch = std::make_unique<platform::TCopyBatch>(); // nothing waits in it: it lets go first
                folders = std::make_unique<platform::TFolderCache>();
                Send(TKind::WritesEnded, step.Id, {});
                continue;
            }
            if (failed) {
                step.Inbound->Close();
                Forget(step.Id);
                Send(TKind::GivenUp, step.Id, {});
                continue;
            }
            platform::TFileOpResult result;
            if (step.Path.empty() || !IsSafeRelativePath(step.Path)) {
                result = Refused("The path does not lie below the folder it was listed in");
            } else if (!RootChanged(result)) {
                TInbound& inbound = *step.Inbound;
                step.Info.Read = [&inbound](void* buf, std::size_t count) { return inbound.Read(buf, count); };
                step.Info.Error = [&inbound] { return inbound.Error(); };
                result = batch->Add(step.Info, platform::TTreePath{root_, Full(step.Path)},
                                    step.Replacing.Options(folders.get()));
            }
            step.Inbound->Close();
            Forget(step.Id);
            if (!result.Ok()) {
                if (BatchStopping()) return; // the client is gone: what waits is given up
                commit(); // the copies before it are answered first
                Send(TKind::OpResult, step.Id, TWriter().Result(result).Bytes());
                failed = true;
                continue;
            }
            added.push_back(step.Id);
            answer(batch->TakeSettled());
            if (batch->Full()) commit();
        }
    }

    void Delete(std::uint32_t id, const std::string& path, bool toTrash, const platform::TSeenFile& seen) {
        platform::TFileOpResult result;
        if (path.empty() || !IsSafeRelativePath(path)) {
            result = Refused("The path does not lie below the folder it was listed in");
        } else if (!RootChanged(result)) {
            const platform::TTreePath file{root_, Full(path)};
            result = toTrash ? platform::TrashOneFile(file, platform::TTrashOptions{nullptr, {}, seen})
                             : platform::DeleteOneFile(file, nullptr, seen);
        }
        Send(TKind::OpResult, id, TWriter().Result(result).Bytes());
    }

    void CleanUp(std::uint32_t id, const std::string& path, const trees::TCleanUpReach& reach,
                 const std::string& clientRoot) {
        platform::TFileOpResult result;
        if (!IsSafeRelativePath(path)) {
            result = Refused("The path does not lie below the folder it was listed in");
        } else if (!RootChanged(result)) {
            // The reach names folders as the client does: its root, then the path below it.
            const NativeString clientBase = platform::WithTrailingSep(clientRoot);
            platform::RemoveEmptyFolders(
                platform::TTreePath{root_, Full(path)},
                [&](const NativeString& full, bool hidden) {
                    if (full.size() < root_.size()) return false; // the root itself
                    return reach.MayRemove(clientBase + full.substr(root_.size()), hidden);
                },
                reach.OneFileSystem);
        }
        Send(TKind::OpResult, id, TWriter().Result(result).Bytes());
    }

    const int in_, out_;
    const NativeString root_;
    const std::optional<platform::TFolderId> rootId_; // the root folder when the agent started

    std::mutex outMutex_;
    std::atomic<bool> outLost_{false};

    std::mutex batchMutex_;
    std::condition_variable batchChanged_;
    std::deque<TBatchStep> batchSteps_;
    bool batchStopping_ = false;
    std::thread batchThread_;
    std::mutex streamsMutex_;
    std::map<std::uint32_t, std::shared_ptr<TOutbound>> outbound_;
    std::map<std::uint32_t, std::shared_ptr<TInbound>> inbound_;

    std::mutex tasksMutex_;
    std::condition_variable tasksChanged_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;

    std::mutex detachedMutex_;
    std::condition_variable detachedEnded_;
    std::size_t detached_ = 0;
};

} // namespace

int ServeAgent(int in, int out, const platform::NativeString& root) {
    TServer server(in, out, root);
    return server.Run();
}

} // namespace remote
