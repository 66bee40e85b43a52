// The scan worker: walks both trees, classifies every pair and hands results to a sink.
#pragma once

#include "engine/Comparison.h"
#include "engine/FolderAccess.h"
#include "engine/LookupQueue.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_set>

class TScanThread : public TScanOptions {
public:
    explicit TScanThread(TScanSink& sink);
    ~TScanThread(); // asks a running scan to stop and waits for it
    TScanThread(const TScanThread&) = delete;
    TScanThread& operator=(const TScanThread&) = delete;

    // Runs Execute on a worker thread at low priority, then OnScanDone on that thread. False,
    // and nothing run, when the system gives no thread.
    bool Start();
    // Runs the whole scan in the calling thread.
    void Execute();
    void Terminate() { terminated_.store(true, std::memory_order_relaxed); }
    bool Terminated() const { return terminated_.load(std::memory_order_relaxed); }
    void WaitFor();

    // Called on the worker thread when Execute has returned (Start only).
    std::function<void()> OnScanDone;

    // Threads for the lookups (the walking thread included); 0 picks a number from the machine.
    unsigned LookupThreads = 0;
    // Records the walk may run ahead of the hand-over; bounds memory. The folders those
    // records hold open are bounded apart from it, by the process's limit of open files.
    std::size_t QueueCapacity = 4096;
    // Whether the walk removes the temporary files that killed copies left in the folders it
    // lists (platform::RemoveStaleTemp), here or, through its agent, on another machine; off for
    // a run that must change nothing.
    bool SweepStaleTemps = true;

    // A root's tree and its scan already under way (started with this scan's root and scope),
    // used in place of opening the tree when Execute runs: a tree read ahead while the other
    // side's connection was still being made. Taken by the next Execute only.
    void UseStartedScan(bool source, std::shared_ptr<trees::TTreeAccess> tree, std::unique_ptr<trees::TTreeScan> scan);

    // Files looked at so far, for progress displays on other threads.
    std::uint64_t FilesCompared() const { return filesCompared_.load(std::memory_order_relaxed); }
    // Folders and files the last scan could not read or left out on purpose (two names of one
    // file, a root met again below a root), and roots it refused: each was reported through
    // TScanSink::ScanProblem. Not 0: the comparison is incomplete.
    std::uint64_t ProblemCount() const { return problems_.load(std::memory_order_relaxed); }

    bool IsExcluded(const NativeString& path) const;
    // Source time minus destination time in whole seconds, each side's hour offset added: the
    // difference of the two instants, so that a daylight-saving change between the two dates
    // does not enter it. A time that cannot be converted counts as 1 January 1900, local time.
    std::int64_t TimeDiffSeconds(platform::TFileTime src, platform::TFileTime dst) const;
    static TDateTimeParts LocalWriteTime(platform::TFileTime t);
    static bool FilesEqual(const NativeString& a, const NativeString& b);

private:
    // What the lookups decided for one file, before it is handed over in walk order.
    // SameFile: the two sides are one file, one of them a link to it.
    enum class TOutcome : std::uint8_t {
        Skipped = 0, Nothing, SrcMiss, SrcNewer, DstNewer, Dups, Conflict, DstMiss, Problem, SameFile
    };
    enum class TContent : std::uint8_t { Equal, Differ, Failed };
    using TDirs = std::shared_ptr<const TFolderPair>;

    // Refuses two roots that are one folder, or one inside the other while subfolders are
    // walked; true when the scan may go on.
    bool RootsAllowed();
    void ScanRoot(bool fromSource);
    // Queues a folder, its files and its subfolders. `newCounterpart`: the counterpart folder's
    // parent was open, so a failure to open the counterpart is reported here.
    void ScanFolder(NativeString folder, const TDirs& dirs, bool fromSource, bool newCounterpart);
    void WalkSubfolders(const NativeString& folder, const std::vector<platform::TDirEntry>& entries,
                        const TDirs& dirs, bool fromSource);
    // Whether the walk enters the subfolder `e` (full path `sub`) of a folder it lists.
    bool Enters(const platform::TDirEntry& e, const NativeString& sub) const;
    // Whether `e` is a file system's trash at the top of the folder `dirs` lists, or at the top
    // of its counterpart: no folder of the tree on either side.
    static bool IsTopTrash(const platform::TDirEntry& e, const TFolderPair& dirs);
    // Whether the walk enters the subfolder `sub` opened as `dir`, with its counterpart: not
    // when either is one of the roots again, nor when the two are one folder (both reported),
    // nor when the walk of the machine where either lies left it out, nor with OneFileSystem
    // when either lies on another mount than its root.
    bool MayEnter(const NativeString& sub, const trees::TFolderAccess& dir, const trees::TFolderAccess& counterpart,
                  bool fromSource);
    // Removes the temporary files that killed copies left among `entries` of a local folder.
    static void RemoveStaleTemps(const trees::TFolderAccess& dir, const std::vector<platform::TDirEntry>& entries);
    // Has the subfolders that the walk enters next read ahead: on the source side with their
    // counterparts, which the lookups search.
    void ReadAhead(const NativeString& folder, const std::vector<platform::TDirEntry>& entries, bool fromSource);
    // Queues the files of one folder that pass the include masks, the hidden rule and the
    // exclusion test, once each however many masks they match, in walk order.
    void QueueFiles(const NativeString& folder, const std::vector<platform::TDirEntry>& entries,
                    const TDirs& dirs, bool fromSource);
    void QueueFolder(TSide side, const NativeString& folder);
    // Queues the report of a folder that could not be opened or listed, once per path.
    void QueueFolderProblem(const NativeString& folder, int error, std::string reason = {});
    TWalkRecord& NewRecord();
    using TFolderPtr = std::unique_ptr<trees::TFolderAccess>;
    TDirs MakePair(TFolderPtr dir, TFolderPtr counterpart);
    // Opens the trees of both roots; false (the problem reported) when one cannot be reached.
    bool OpenTrees();
    // Keeps the folders held open by waiting records within the budget: hands over the oldest
    // records (which lets their folders go) until there is room or nothing waits.
    void WaitForFolderBudget();
    // Opens or lists a folder, waiting out a lack of resources: the records that wait are handed
    // over first, as they hold folders open, then it tries again after ever longer pauses.
    template <class Open> TFolderPtr OpenWaiting(Open open);
    bool ListWaiting(const trees::TFolderAccess& dir, std::vector<platform::TDirEntry>& out, int& error);

    // Run by the lookup threads.
    std::uint8_t Decide(TWalkRecord& r);
    TOutcome CompareSrcFile(TWalkRecord& r, const platform::NativeChar* name, std::int64_t& delta) const;
    static TOutcome CheckDstFile(TWalkRecord& r, const platform::NativeChar* name);
    // What a lookup sees of a listed file of another machine, kept to go with its entry.
    static void SeeListedFile(TWalkRecord& r);
    static TContent ContentsEqual(TWalkRecord& r, const platform::NativeChar* name);
    // The content test where a file lies on another machine: by the hashes each side computes,
    // else by the bytes of both.
    static TContent RemoteContentsEqual(TWalkRecord& r, const platform::NativeChar* name, char* bufA, char* bufB);
    static TOutcome Problem(TWalkRecord& r, int error, bool atCounterpart);
    // A lookup's failure; a folder that cannot be searched is the problem then, not the file.
    static TOutcome LookupProblem(TWalkRecord& r, int error, bool atCounterpart);

    // Hands over the decided records at the head of the queue; with `wait`, all of them.
    void HandReady(bool wait);
    void HandOutcome(TOutcome outcome, const TWalkRecord& r);
    void CountPair(TOutcome outcome, int shiftHours);
    // Hands on an entry with what the scan saw of it (and, for a Newer list, of its counterpart).
    void Hand(TListNumber list, const TWalkRecord::TSeen& seen, const TWalkRecord::TSeen* counterpart = nullptr);
    void ReportProblem(const NativeString& path, int error, std::string reason);
    // Reports the error that ended the scan early as a problem, so that the comparison counts
    // as incomplete.
    void StoppedBy(const std::exception& e);
    NativeString CounterpartPath() const;
    // The path on the other side that `path` (on the source side when `fromSource`) pairs with.
    NativeString CounterpartOf(const NativeString& path, bool fromSource) const;
    // The time on one clock for both sides, in seconds since 30 December 1899.
    std::int64_t ClockSeconds(platform::TFileTime t) const;

    NativeString CurrentPath;
    TScanSink& sink_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> lookupFailed_{false};
    std::atomic<std::uint64_t> filesCompared_{0};
    std::atomic<std::uint64_t> problems_{0};
    std::atomic<std::size_t> openPairs_{0}; // folder pairs alive, held by the walk or by records
    std::size_t pairBudget_ = 0;
    std::int32_t utcOffset_ = 0; // local time's offset from UTC when the scan started
    std::unique_ptr<TLookupQueue> queue_;
    std::unique_ptr<platform::TFolderReadAhead> readAhead_; // with subfolders, both trees local
    std::shared_ptr<trees::TTreeAccess> srcTree_, dstTree_;
    std::unique_ptr<trees::TTreeScan> srcScan_, dstScan_;
    // Given by UseStartedScan for the next Execute.
    std::shared_ptr<trees::TTreeAccess> startedTree_[2];
    std::unique_ptr<trees::TTreeScan> startedScan_[2];
    TScanStats stats_;
    NativeString walkPath_;              // the walk's own path while it queues files
    std::vector<NativeString> existing_; // names of a destination folder's counterpart
    std::unordered_set<NativeString> queued_; // names queued in this folder, with several masks
    std::vector<NativeString> reportedFolders_; // folders already reported as unreadable
    // Where the two roots lie (trees on this machine; Id 0 where unknown), set as the walk starts.
    platform::TFolderPlace srcPlace_, dstPlace_;
#ifdef _WIN32
    std::vector<platform::TDirEntry> searched_; // what the directory search found for one mask
#endif
    std::thread thread_;
};
