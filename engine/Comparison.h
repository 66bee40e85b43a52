// The comparison model: list numbers, the scan options and the sink that receives results.
#pragma once

#include "engine/Masks.h"
#include "platform/FileSystem.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The eight result lists. Even numbers are source lists; number / 2 is the category
// (Missing, Newer, Duplicates, Conflict); number % 2 is the status panel of the list.
enum TListNumber : int {
    srcMiss = 0,
    dstMiss = 1,
    srcNewer = 2,
    dstNewer = 3,
    srcDups = 4,
    dstDups = 5,
    srcConflict = 6,
    dstConflict = 7,
};
inline constexpr int kListCount = 8;

inline constexpr std::array<std::string_view, kListCount> kListNames = {
    "srcMiss", "dstMiss", "srcNewer", "dstNewer", "srcDups", "dstDups", "srcConflict", "dstConflict"};

inline constexpr bool IsSourceList(int list) { return list % 2 == 0; }
inline constexpr int ListCategory(int list) { return list / 2; }
inline constexpr int ListPanel(int list) { return list % 2; }

enum class TSide : std::uint8_t { Source = 0, Destination = 1 };

// What one scan compares. Written before the scan starts, only read while it runs.
struct TScanOptions {
    NativeString SrcRoot;   // ends in the path separator once the scan has started
    NativeString DstRoot;
    TMaskList InclMasks;    // include masks, matched against names in each folder
    TMaskList ExclMasks;    // exclude masks, matched against full paths
    bool ByContent = true;  // same-size pairs judged by content (true) or by time (false)
    bool DoSubs = true;
    bool DoHidden = false;
    // Enter no folder that lies on another file system than its root, nor a mount point of the
    // same one (a bind mount): trees on this machine.
    bool OneFileSystem = false;
    std::int32_t Threshold = 2; // seconds that still count as the same time
    std::int32_t SrcTZ = 0;     // hours added to every source time
    std::int32_t DstTZ = 0;     // hours added to every destination time
};

// The folders that the scan compared, by their identity as it opened the two roots (a link at a
// root followed): a run acts below these folders only. None where not known (a root on another
// machine, or one that the scan could not open).
struct TComparedRoots {
    std::optional<platform::TFolderId> Src, Dst;
};

// Counts that a scan gathers beside its results: how many pairs it compared, how many of them
// went to a Newer list, and of those how many differ by a whole, non-zero number of hours.
struct TScanStats {
    static constexpr int kMaxShift = 26;
    std::uint64_t PairsCompared = 0;
    std::uint64_t NewerPairs = 0;
    std::array<std::uint64_t, 2 * kMaxShift + 1> NewerByHours{}; // index hours + kMaxShift
    std::int32_t SrcTZ = 0, DstTZ = 0, Threshold = 0;          // what the scan ran with
    // The files the scan looked at on each side (those it could not read not counted).
    std::uint64_t SrcFiles = 0, DstFiles = 0;
    TComparedRoots Roots; // the folders compared, for the runs that act on the results

    // The whole number of hours (-26..26, not 0) that `delta` seconds lie within `threshold`
    // seconds of, or 0 when there is none.
    static int WholeHours(std::int64_t delta, std::int32_t threshold);
    void Count(bool newer, int shiftHours);
};

// A shift of the clock of one side against the other, and the offset that cancels it.
struct TTimeShift {
    int Hours = 0;               // source time minus destination time
    std::uint64_t Shifted = 0;   // newer pairs that differ by exactly Hours
    std::uint64_t Newer = 0;     // all newer pairs
    bool ChangeDestination = true; // set DstTZ (else SrcTZ) ...
    std::int32_t NewOffset = 0;    // ... to this
};

// A shift when at least 20 pairs went to Newer and 90 % or more of them differ by the same
// whole number of hours, and an offset of one side can cancel it within -26..26 hours.
std::optional<TTimeShift> DetectTimeShift(const TScanStats& stats);

// Something a scan could not see: a folder it could not list, a counterpart it could not look up,
// a file it could not read for the content test. The file or folder concerned is put into no
// list on its account, and the scan counts as incomplete. With Error 0 it is something the
// scan left out on purpose, as comparing it would be wrong (two names of one file, a folder
// that is a root again): Reason says what, after the path ("is the same file as ...").
struct TScanProblem {
    NativeString Path;  // full path of the folder or file
    int Error = 0;      // the system's error number (errno; the Windows error code on Windows)
    std::string Reason; // the system's text for it, in English
};

// What the scan saw of a file, handed over with its entry: the details the lists show, and what
// a file action checks just before it replaces or deletes the file (a file on another machine
// cannot be looked up by the receiver at all).
struct TFoundFile {
    std::uint64_t Size = 0;
    std::int64_t WriteTime = 0;          // as platform::TFindData::WriteTime
    std::uint64_t Device = 0, Inode = 0; // as platform::TFindData; 0 when unknown
    // An entry of a Newer list: what the scan saw of its counterpart, the older file that a copy
    // of the entry would replace (valid during the call only); null for the other lists.
    const TFoundFile* Counterpart = nullptr;
};

// Receives a scan's results and the folders it enters, in walk order, on the scanning thread.
class TScanSink {
public:
    virtual ~TScanSink() = default;
    // The folder just entered on one side; an empty path when the scan has ended.
    virtual void ShowFolder(TSide side, const NativeString& path) = 0;
    // One result entry: the full path of a file for one list.
    virtual void AddEntry(TListNumber list, const NativeString& path) = 0;
    // The same with what the scan saw of the file (every file the lookups saw).
    virtual void AddFoundEntry(TListNumber list, const NativeString& path, const TFoundFile& found) {
        static_cast<void>(found);
        AddEntry(list, path);
    }
    // A folder or file that could not be read; the scan goes on. In walk order with the results.
    virtual void ScanProblem(const TScanProblem&) {}
    // The counts of the scan, once, after its last result.
    virtual void ScanStatistics(const TScanStats&) {}
};

// A local date-time split as the time difference uses it: whole days since 30 December 1899,
// and the time of day in whole seconds.
struct TDateTimeParts {
    std::int64_t Days = 2; // 1 January 1900
    int Hour = 0, Minute = 0, Second = 0;
    bool operator==(const TDateTimeParts&) const = default;
};
