// The scan worker: walks both trees, classifies every pair and hands results to a sink.
#pragma once

#include "engine/Comparison.h"
#include "engine/LookupQueue.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TScanThread : public TScanOptions {
public:
    explicit TScanThread(TScanSink& sink);
    ~TScanThread(); // asks a running scan to stop and waits for it
    TScanThread(const TScanThread&) = delete;
    TScanThread& operator=(const TScanThread&) = delete;

    // Runs Execute on a worker thread at low priority, then OnScanDone on that thread.
    void Start();
    // Runs the whole scan in the calling thread.
    void Execute();
    void Terminate() { terminated_.store(true, std::memory_order_relaxed); }
    bool Terminated() const { return terminated_.load(std::memory_order_relaxed); }
    void WaitFor();

    // Called on the worker thread when Execute has returned (Start only).
    std::function<void()> OnScanDone;

    // Threads for the lookups (the walking thread included); 0 picks a number from the machine.
    unsigned LookupThreads = 0;
    // Records the walk may run ahead of the hand-over; bounds memory and open folders.
    std::size_t QueueCapacity = 4096;

    // Files looked at so far, for progress displays on other threads.
    std::uint64_t FilesCompared() const { return filesCompared_.load(std::memory_order_relaxed); }

    bool IsExcluded(const NativeString& path) const;
    std::int64_t TimeDiffSeconds(const TDateTimeParts& src, const TDateTimeParts& dst) const;
    static TDateTimeParts LocalWriteTime(platform::TFileTime t);
    static bool FilesEqual(const NativeString& a, const NativeString& b);

private:
    // What the lookups decided for one file, before it is handed over in walk order.
    enum class TOutcome : std::uint8_t { Skipped = 0, Nothing, SrcMiss, SrcNewer, DstNewer, Dups, Conflict, DstMiss };
    using TDirs = std::shared_ptr<const TFolderPair>;
    using TWalk = void (TScanThread::*)(NativeString, const TDirs&);

    void ScanSrcFolder(NativeString folder, const TDirs& dirs);
    void ScanDstFolder(NativeString folder, const TDirs& dirs);
    void WalkSubfolders(const NativeString& folder, const std::vector<platform::TDirEntry>& entries,
                        const TDirs& dirs, TWalk walk);
    // Queues the files of one folder that pass the include masks, the hidden rule and the
    // exclusion test, once per matching mask, in walk order.
    void QueueFiles(const NativeString& folder, const std::vector<platform::TDirEntry>& entries,
                    const TDirs& dirs, bool fromSource);
    void QueueFolder(TSide side, const NativeString& folder);
    TWalkRecord& NewRecord();

    // Run by the lookup threads.
    std::uint8_t Decide(TWalkRecord& r);
    TOutcome CompareSrcFile(const TFolderPair& dirs, const platform::NativeChar* name, std::int64_t& delta) const;
    static TOutcome CheckDstFile(const platform::TFolder& counterpartDir, const platform::NativeChar* name);
    static bool ContentsEqual(const TFolderPair& dirs, const platform::NativeChar* name);

    // Hands over the decided records at the head of the queue; with `wait`, all of them.
    void HandReady(bool wait);
    void HandOutcome(TOutcome outcome);
    void CountPair(TOutcome outcome, int shiftHours);
    void Hand(TListNumber list) { sink_.AddEntry(list, CurrentPath); }
    NativeString CounterpartPath() const;

    NativeString CurrentPath;
    TScanSink& sink_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> lookupFailed_{false};
    std::atomic<std::uint64_t> filesCompared_{0};
    std::unique_ptr<TLookupQueue> queue_;
    TScanStats stats_;
    NativeString walkPath_;              // the walk's own path while it queues files
    std::vector<NativeString> existing_; // names of a destination folder's counterpart
#ifdef _WIN32
    std::vector<platform::TDirEntry> searched_; // what the directory search found for one mask
#endif
    std::thread thread_;
};
