// The scan worker: walks both trees, classifies every pair and hands results to a sink.
#pragma once

#include "engine/Comparison.h"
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

    // Files looked at so far, for progress displays on other threads.
    std::uint64_t FilesCompared() const { return filesCompared_.load(std::memory_order_relaxed); }

    bool IsExcluded(const NativeString& path) const;
    std::int64_t TimeDiffSeconds(const TDateTimeParts& src, const TDateTimeParts& dst) const;
    static TDateTimeParts LocalWriteTime(platform::TFileTime t);
    static bool FilesEqual(const NativeString& a, const NativeString& b);

private:
    void ScanSrcFolder(NativeString folder, const platform::TFolder& dir,
                       const platform::TFolder& counterpartDir);
    void ScanDstFolder(NativeString folder, const platform::TFolder& dir,
                       const platform::TFolder& counterpartDir);
    void CompareSrcFile(const platform::TFolder& dir, const platform::TFolder& counterpartDir,
                        const NativeString& name);
    void CheckDstFile(const platform::TFolder& counterpartDir, const NativeString& name);
    void Hand(TListNumber list) { sink_.AddEntry(list, CurrentPath); }
    NativeString CounterpartPath(const NativeString& ownRoot, const NativeString& otherRoot) const;
    bool ContentsEqual(const platform::TFolder& dirA, const platform::TFolder& dirB,
                       const NativeString& name);

    NativeString CurrentPath;
    TScanSink& sink_;
    std::atomic<bool> terminated_{false};
    std::atomic<std::uint64_t> filesCompared_{0};
    std::unique_ptr<char[]> bufA_, bufB_;
    std::thread thread_;
};
