// The ordered queue between the walk and its lookup threads: the walk appends records, the
// threads decide them in any order, and the walk hands them over strictly in walk order.
#pragma once

#include "engine/FolderAccess.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// The two folders a file record is looked up in: its own and the counterpart on the other side.
struct TFolderPair {
    std::unique_ptr<trees::TFolderAccess> Dir;
    std::unique_ptr<trees::TFolderAccess> Counterpart;
};

// One step of the walk: a folder entered, a folder that could not be read, or a file whose
// outcome the lookups decide.
struct TWalkRecord {
    static constexpr std::uint8_t kPending = 0xFF;
    bool IsFolder = false;
    bool IsProblem = false;  // the folder at Path could not be opened or listed: see Error
    bool FromSource = true;
    bool ProblemAtCounterpart = false; // a file's problem concerns its counterpart, not itself
    bool ProblemInFolder = false;      // ... and the folder that holds it, which cannot be searched
    int Error = 0;                     // the error number of a problem
    std::string Reason;                // ... and its words, when the number alone does not say it
    std::int8_t ShiftHours = 0;              // set with the outcome: see TScanStats
    std::uint32_t NameStart = 0;             // where the file name starts in Path
    platform::NativeString Path;             // full path of the file, or the folder path
    std::shared_ptr<const TFolderPair> Dirs; // file records only
    // What the lookups saw of the file and of its counterpart: handed with the entries, for the
    // check before a file action replaces or deletes them.
    struct TSeen {
        bool Known = false;
        std::uint64_t Size = 0;
        std::int64_t WriteTime = 0;
        std::uint64_t Device = 0, Inode = 0; // 0 where the tree does not tell
    } Own, Counterpart;
    std::atomic<std::uint8_t> Outcome{kPending};
};

class TLookupQueue {
public:
    using TDecide = std::function<std::uint8_t(TWalkRecord&)>;

    // `threads` lookup threads besides the walk's own (0: the walk decides every record itself),
    // or as many of them as the system gives.
    TLookupQueue(unsigned threads, std::size_t capacity, TDecide decide);
    ~TLookupQueue();
    TLookupQueue(const TLookupQueue&) = delete;
    TLookupQueue& operator=(const TLookupQueue&) = delete;

    // Walk side only. The slot for the next record; call Publish when it is filled. The queue
    // must not be full. A record whose Outcome is set before Publish needs no decision.
    TWalkRecord& Next();
    void Publish();
    // Wakes the lookup threads for what was published since the last call.
    void Wake();

    bool Full() const { return tail_ - head_ == capacity_; }
    bool Empty() const { return tail_ == head_; }
    // The oldest record, decided or not; the queue must not be empty.
    TWalkRecord& Head() { return slots_[head_ % capacity_]; }
    // Drops the oldest record (decided, or never to be decided once lookups are stopped).
    void PopHead();
    // Decides one undecided record in the calling thread; false when none is left to take.
    bool HelpOne();
    // Blocks until the oldest record is decided, deciding records meanwhile where it can.
    void WaitHead();

private:
    void WorkerLoop();

    const std::size_t capacity_;
    const TDecide decide_;
    // The records in walk order; the walk owns them but for the decision of an undecided one,
    // which the deciding thread makes between claiming it and storing its outcome.
    std::unique_ptr<TWalkRecord[]> slots_;
    std::uint64_t head_ = 0, tail_ = 0;
    // The numbers of the records that wait for a decision, in walk order. A slot here is
    // reused only after its record was decided and handed over, so after it was read.
    std::unique_ptr<std::uint64_t[]> work_;
    std::atomic<std::uint64_t> workTail_{0}; // written by the walk
    std::atomic<std::uint64_t> claim_{0};    // next entry of work_ to decide
    std::atomic<std::uint64_t> woken_{0};    // workTail_ at the last wake
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;
};
