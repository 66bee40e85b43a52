#include "engine/ScanThread.h"

#include "engine/Exclusion.h"
#include "engine/RemoteRoot.h"
#include "platform/FileOps.h"
#include "platform/Thread.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

using trees::TFolderAccess;
using platform::TDirEntry;
using platform::TEntryKind;
using platform::TFindData;
using platform::TReadFile;

namespace {

// Blocks of the content test. Larger than a page-cache read-ahead window, small enough to
// stay in the CPU caches while both buffers are compared.
constexpr std::size_t kBlockSize = 256 * 1024;

constexpr unsigned kMaxAutoThreads = 4;
// Threads that read folders ahead of the walk: on a cold disk each waits for one folder, and
// the disk serves several at once.
constexpr unsigned kReadAheadThreads = 8;

// Folder pairs that waiting records may hold open (two handles each), and the handles kept
// free for everything else of the process.
constexpr std::size_t kMinPairs = 2, kMaxPairs = 4096, kReservedHandles = 32;

// Days from 1 January 1970 to a civil date (proleptic Gregorian calendar).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kDays1899To1970 = 25569;
constexpr std::int64_t kUnixEpochIn1601Seconds = 11644473600LL;
// 1 January 30828 UTC as a file time: the first that the system's conversion refuses.
constexpr platform::TFileTime kFileTimeLimit = (DaysFromCivil(30828, 1, 1) + 134774) * 86400LL * 10'000'000LL;
static_assert(kFileTimeLimit == 9223149888000000000LL);

// Where both files have a hole at `pos`, both read as zeros up to the nearer hole end: that
// part is equal without reading it. Returns the position to go on from.
std::uint64_t SkipCommonHole(TReadFile& a, TReadFile& b, std::uint64_t pos) {
    const std::uint64_t endA = a.HoleEnd(pos);
    if (endA == pos) return pos;
    const std::uint64_t end = std::min(endA, b.HoleEnd(pos));
    if (end == pos || !a.Seek(end) || !b.Seek(end)) return pos;
    return end;
}

// How a comparison of two files' blocks ended: a read that failed is no difference.
enum class TBlocks : std::uint8_t { Equal, Differ, FailedA, FailedB };

// Compares two files block by block: a local file's holes are skipped where both have one, a
// file on another machine is read as it comes.
template <class TReader> TBlocks EqualBlocks(TReader& a, TReader& b, char* bufA, char* bufB) {
    if (a.Length() != b.Length()) return TBlocks::Differ;
    const std::uint64_t length = a.Length();
    bool sparse = false;
    if constexpr (std::is_same_v<TReader, TReadFile>) sparse = a.MaySparse() && b.MaySparse();
    std::uint64_t pos = 0;
    while (pos < length) {
        if constexpr (std::is_same_v<TReader, TReadFile>) {
            if (sparse && (pos = SkipCommonHole(a, b, pos)) >= length) break;
        }
        const std::uint64_t remaining = length - pos;
        const std::size_t block = remaining < kBlockSize ? static_cast<std::size_t>(remaining) : kBlockSize;
        // A short read without an error: the file changed while it was read.
        const std::int64_t gotA = a.Read(bufA, block);
        if (gotA < 0) return TBlocks::FailedA;
        const std::int64_t gotB = b.Read(bufB, block);
        if (gotB < 0) return TBlocks::FailedB;
        if (gotA != static_cast<std::int64_t>(block) || gotB != gotA) return TBlocks::Differ;
        if (std::memcmp(bufA, bufB, block) != 0) return TBlocks::Differ;
        pos += block;
    }
    return TBlocks::Equal;
}

} // namespace

TScanThread::TScanThread(TScanSink& sink) : sink_(sink), utcOffset_(platform::CurrentUtcOffsetSeconds()) {}

TScanThread::~TScanThread() {
    Terminate();
    WaitFor();
}

bool TScanThread::Start() {
    return platform::StartThread(thread_, [this] {
        platform::SetBackgroundPriority();
        Execute();
        if (OnScanDone) OnScanDone();
    });
}

void TScanThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void TScanThread::Execute() {
    stats_ = TScanStats();
    problems_.store(0, std::memory_order_relaxed);
    reportedFolders_.clear();
    utcOffset_ = platform::CurrentUtcOffsetSeconds();
    try {
        SrcRoot = platform::WithTrailingSep(SrcRoot);
        DstRoot = platform::WithTrailingSep(DstRoot);
        unsigned threads = LookupThreads;
        if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxAutoThreads);
        // The read-ahead's handles come out of those of the walk, whose budget stays as it was.
        readAhead_.reset();
        const bool treesOpen = OpenTrees();
        if (DoSubs && treesOpen && srcTree_->IsLocal() && dstTree_->IsLocal()) readAhead_ = std::make_unique<platform::TFolderReadAhead>(std::vector<NativeString>{SrcRoot, DstRoot}, kReadAheadThreads);
        // Two handles per folder pair; the lookups' content tests hold two files each.
        const std::size_t limit = platform::OpenFileLimit();
        const std::size_t reserved =
            kReservedHandles + 2 * std::size_t{threads} + (readAhead_ ? readAhead_->Handles() : 0);
        pairBudget_ = limit == SIZE_MAX ? kMaxPairs
                                        : std::clamp<std::size_t>((limit > reserved ? limit - reserved : 0) / 4,
                                                                  kMinPairs, kMaxPairs);
        queue_ = std::make_unique<TLookupQueue>(threads - 1, std::max<std::size_t>(QueueCapacity, 1),
                                                [this](TWalkRecord& r) { return Decide(r); });
        if (treesOpen && RootsAllowed()) {
            ScanRoot(true);
            ScanRoot(false);
        }
        HandReady(true);
    } catch (const std::exception& e) {
        // An error ends the scan early; what was handed over stays, and the comparison is
        // incomplete.
        StoppedBy(e);
    } catch (...) {
        StoppedBy(std::runtime_error("unknown error"));
    }
    try {
        stats_.SrcTZ = SrcTZ;
        stats_.DstTZ = DstTZ;
        stats_.Threshold = Threshold;
        sink_.ScanStatistics(stats_);
    } catch (...) {
    }
    queue_.reset();
    readAhead_.reset();
    srcScan_.reset();
    dstScan_.reset();
    srcTree_.reset();
    dstTree_.reset();
    for (std::size_t side = 0; side < 2; ++side) {
        startedScan_[side].reset();
        startedTree_[side].reset();
    }
    InclMasks.clear();
    ExclMasks.clear();
    CurrentPath.clear();
    try {
        sink_.ShowFolder(TSide::Source, CurrentPath);
        sink_.ShowFolder(TSide::Destination, CurrentPath);
    } catch (...) {
    }
}

void TScanThread::UseStartedScan(bool source, std::shared_ptr<trees::TTreeAccess> tree,
                                 std::unique_ptr<trees::TTreeScan> scan) {
    startedTree_[source ? 0 : 1] = std::move(tree);
    startedScan_[source ? 0 : 1] = std::move(scan);
}

bool TScanThread::OpenTrees() {
    const trees::TWalkScope scope{DoSubs, DoHidden, OneFileSystem, SweepStaleTemps};
    for (const bool source : {true, false}) {
        const NativeString& root = source ? SrcRoot : DstRoot;
        const std::size_t side = source ? 0 : 1;
        if (startedTree_[side] && startedScan_[side]) {
            (source ? srcScan_ : dstScan_) = std::move(startedScan_[side]);
            (source ? srcTree_ : dstTree_) = std::move(startedTree_[side]);
            continue;
        }
        std::string reason;
        std::shared_ptr<trees::TTreeAccess> tree = trees::TreeAccessFor(root, reason);
        if (!tree) {
            ReportProblem(root, EIO, reason.empty() ? platform::ErrorText(EIO) : reason);
            return false;
        }
        (source ? srcScan_ : dstScan_) = tree->StartScan(root, scope, &terminated_);
        (source ? srcTree_ : dstTree_) = std::move(tree);
    }
    return true;
}

bool TScanThread::RootsAllowed() {
    // Where a root lies on another machine, only what the two roots' text says can be told.
    const platform::TFolderRelation relation = srcTree_->IsLocal() && dstTree_->IsLocal()
                                                   ? platform::RelateFolders(SrcRoot, DstRoot)
                                                   : RelateRemoteRoots(SrcRoot, DstRoot);
    if (relation == platform::TFolderRelation::Apart) return true;
    if (relation == platform::TFolderRelation::Same) {
        ReportProblem(DstRoot, EINVAL, "the source and the destination are the same folder");
        return false;
    }
    if (!DoSubs) return true; // only the files directly in the two roots are compared
    ReportProblem(relation == platform::TFolderRelation::SecondInside ? DstRoot : SrcRoot, EINVAL,
                  relation == platform::TFolderRelation::SecondInside
                      ? "the destination folder lies inside the source folder"
                      : "the source folder lies inside the destination folder");
    return false;
}

TWalkRecord& TScanThread::NewRecord() {
    while (queue_->Full()) {
        queue_->Wake();
        queue_->WaitHead();
        HandReady(false);
    }
    return queue_->Next();
}

TScanThread::TDirs TScanThread::MakePair(TFolderPtr dir, TFolderPtr counterpart) {
    openPairs_.fetch_add(1, std::memory_order_relaxed);
    return TDirs(new TFolderPair{std::move(dir), std::move(counterpart)}, [this](const TFolderPair* pair) {
        delete pair;
        openPairs_.fetch_sub(1, std::memory_order_relaxed);
    });
}

void TScanThread::WaitForFolderBudget() {
    while (openPairs_.load(std::memory_order_relaxed) >= pairBudget_ && !queue_->Empty() && !Terminated()) {
        queue_->Wake();
        queue_->WaitHead();
        HandReady(false);
    }
}

namespace {
// Pauses before the next try after a lack of resources: a millisecond at first, then longer,
// about two seconds in all.
constexpr int kResourceTries = 24;
void PauseForResources(int attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 << std::min(attempt, 7), 100)));
}
} // namespace

template <class Open> TScanThread::TFolderPtr TScanThread::OpenWaiting(Open open) {
    TFolderPtr folder = open();
    for (int attempt = 0; !folder->IsOpen() && platform::IsResourceError(folder->Error()) && attempt < kResourceTries &&
                          !Terminated();
         ++attempt) {
        if (attempt == 0) HandReady(true);
        else PauseForResources(attempt);
        folder = open();
    }
    return folder;
}

bool TScanThread::ListWaiting(const TFolderAccess& dir, std::vector<TDirEntry>& out, int& error) {
    for (int attempt = 0;; ++attempt) {
        error = 0;
        if (dir.List(out, &error)) return true;
        if (!platform::IsResourceError(error) || attempt >= kResourceTries || Terminated()) return false;
        if (attempt == 0) HandReady(true);
        else PauseForResources(attempt);
    }
}

void TScanThread::QueueFolder(TSide side, const NativeString& folder) {
    TWalkRecord& r = NewRecord();
    r.IsFolder = true;
    r.IsProblem = false;
    r.FromSource = side == TSide::Source;
    r.Path = folder;
    r.Outcome.store(0, std::memory_order_relaxed);
    queue_->Publish();
}

void TScanThread::QueueFolderProblem(const NativeString& folder, int error, std::string reason) {
    if (std::find(reportedFolders_.begin(), reportedFolders_.end(), folder) != reportedFolders_.end()) return;
    reportedFolders_.push_back(folder);
    TWalkRecord& r = NewRecord();
    r.IsFolder = false;
    r.IsProblem = true;
    r.Path = folder;
    r.Error = error;
    r.Reason = std::move(reason);
    r.Outcome.store(0, std::memory_order_relaxed);
    queue_->Publish();
}

void TScanThread::QueueFiles(const NativeString& folder, const std::vector<TDirEntry>& entries, const TDirs& dirs,
                             bool fromSource) {
    // A destination file only needs to know whether its counterpart exists: one listing of the
    // counterpart folder answers that for all of them. Without it, each is looked up.
    bool haveNames = false;
    bool namesTried = fromSource;
    // A counterpart folder that could not be opened leaves every file here undecided.
    const bool counterpartFailed = dirs->Counterpart->Failed();
    // With several masks a name may match more than one; it is queued for the first.
    const bool severalMasks = InclMasks.size() > 1;
    queued_.clear();
    for (const NativeString& mask : InclMasks) {
        const std::vector<TDirEntry>* candidates = &entries;
#ifdef _WIN32
        // The directory search matches the mask itself, with the rules Windows users know.
        if (mask != platform::Native("*")) {
            dirs->Dir->Search(mask, searched_); // finds nothing when the search fails
            candidates = &searched_;
        }
#endif
        for (const TDirEntry& e : *candidates) {
            if (Terminated()) return;
            if (e.Hidden && !DoHidden) continue;
            if (e.Kind != TEntryKind::File) continue;
#ifndef _WIN32
            if (!MatchNamePattern(e.Name, mask)) continue;
#endif
            // The copy's own temporary files are no files of the tree: a copy may be writing
            // one, or a killed copy left it behind.
            if (platform::IsOwnTempName(e.Name)) continue;
            walkPath_.assign(folder).append(e.Name);
            if (IsExcluded(walkPath_)) continue;
            if (severalMasks && !queued_.insert(e.Name).second) continue;
            if (!namesTried && !counterpartFailed) {
                namesTried = true;
                haveNames = dirs->Counterpart->ListExistingNames(existing_);
            }
            TWalkRecord& r = NewRecord();
            r.IsFolder = false;
            r.IsProblem = false;
            r.FromSource = fromSource;
            r.ProblemAtCounterpart = false;
            r.ProblemInFolder = false;
            r.Error = 0;
            r.Path = walkPath_; // making room may have handed records over and moved CurrentPath
            r.NameStart = static_cast<std::uint32_t>(folder.size());
            r.Dirs = dirs;
            r.Own = {};
            r.Counterpart = {};
            if (counterpartFailed) {
                r.Outcome.store(static_cast<std::uint8_t>(TOutcome::Skipped), std::memory_order_relaxed);
            } else if (!fromSource && (haveNames || !dirs->Counterpart->IsOpen())) {
                const bool found = haveNames && platform::ContainsName(existing_, e.Name);
                if (!found) SeeListedFile(r);
                r.Outcome.store(static_cast<std::uint8_t>(found ? TOutcome::Nothing : TOutcome::DstMiss),
                                std::memory_order_relaxed);
                filesCompared_.fetch_add(1, std::memory_order_relaxed);
            }
            queue_->Publish();
        }
    }
}

void TScanThread::ScanRoot(bool fromSource) {
    // A root that does not exist makes its side empty; one that cannot be read is a problem.
    trees::TTreeScan& own = fromSource ? *srcScan_ : *dstScan_;
    trees::TTreeScan& other = fromSource ? *dstScan_ : *srcScan_;
    TFolderPtr dir = OpenWaiting([&] { return own.OpenRoot(false); });
    // The folder compared is the one opened here, whatever the root's path names later.
    if (const platform::TFolder* local = dir->LocalFolder()) (fromSource ? stats_.Roots.Src : stats_.Roots.Dst) = local->Identity();
    TFolderPtr counterpart = OpenWaiting([&] { return other.OpenRoot(true); });
    platform::TFolderPlace& ownPlace = fromSource ? srcPlace_ : dstPlace_;
    platform::TFolderPlace& otherPlace = fromSource ? dstPlace_ : srcPlace_;
    ownPlace = otherPlace = {};
    if (dir->LocalFolder() && !dir->LocalFolder()->Place(ownPlace)) ownPlace = {};
    if (counterpart->LocalFolder() && !counterpart->LocalFolder()->Place(otherPlace)) otherPlace = {};
    ScanFolder(fromSource ? SrcRoot : DstRoot, MakePair(std::move(dir), std::move(counterpart)), fromSource, true);
}

void TScanThread::ScanFolder(NativeString folder, const TDirs& dirs, bool fromSource, bool newCounterpart) {
    folder = platform::WithTrailingSep(std::move(folder));
    CurrentPath = folder;
    QueueFolder(fromSource ? TSide::Source : TSide::Destination, folder);
    if (Terminated()) return;
    if (!dirs->Dir->IsOpen()) {
        if (dirs->Dir->Failed()) QueueFolderProblem(folder, dirs->Dir->Error(), dirs->Dir->Reason());
        return; // gone since its parent was listed, or a root that does not exist
    }
    if (newCounterpart && dirs->Counterpart->Failed())
        QueueFolderProblem(CounterpartOf(folder, fromSource), dirs->Counterpart->Error(), dirs->Counterpart->Reason());

    std::vector<TDirEntry> entries;
    int error = 0;
    if (!ListWaiting(*dirs->Dir, entries, error)) {
        if (!platform::IsNotThereError(error)) QueueFolderProblem(folder, error);
        return;
    }
    ReadAhead(folder, entries, fromSource);
    if (SweepStaleTemps) RemoveStaleTemps(*dirs->Dir, entries);
    QueueFiles(folder, entries, dirs, fromSource);
    queue_->Wake();
    HandReady(false);
    WalkSubfolders(folder, entries, dirs, fromSource);
}

void TScanThread::WalkSubfolders(const NativeString& folder, const std::vector<TDirEntry>& entries,
                                 const TDirs& dirs, bool fromSource) {
    if (!DoSubs) return;
    for (const TDirEntry& e : entries) {
        if (Terminated()) break;
        if (e.Kind != TEntryKind::Directory) continue;
        NativeString sub = folder + e.Name;
        if (!Enters(e, sub) || IsTopTrash(e, *dirs)) continue;
        WaitForFolderBudget();
        TFolderPtr dir = OpenWaiting([&] { return dirs->Dir->OpenChild(e.Name, false); });
        // A folder that is not open leaves its counterpart unopened: no file of it is looked up.
        TFolderPtr counterpart = dir->IsOpen() ? OpenWaiting([&] { return dirs->Counterpart->OpenChild(e.Name, true); })
                                               : std::make_unique<trees::TUnopenedFolder>();
        if (!MayEnter(sub, *dir, *counterpart, fromSource)) continue;
        ScanFolder(std::move(sub), MakePair(std::move(dir), std::move(counterpart)), fromSource,
                   dirs->Counterpart->IsOpen());
    }
}

bool TScanThread::Enters(const TDirEntry& e, const NativeString& sub) const {
    return e.Kind == TEntryKind::Directory && !IsExcluded(sub) && (!e.Hidden || DoHidden);
}

bool TScanThread::IsTopTrash(const TDirEntry& e, const TFolderPair& dirs) {
    if (!platform::IsTopTrashName(e.Name)) return false;
    for (const trees::TFolderAccess* folder : {dirs.Dir.get(), dirs.Counterpart.get()}) {
        platform::TFolderPlace place;
        if (folder->LocalFolder() && folder->LocalFolder()->Place(place) && place.MountTop) return true;
    }
    return false;
}

bool TScanThread::MayEnter(const NativeString& sub, const TFolderAccess& dir, const TFolderAccess& counterpart,
                           bool fromSource) {
    const platform::TFolderPlace& ownRoot = fromSource ? srcPlace_ : dstPlace_;
    const platform::TFolderPlace& otherRoot = fromSource ? dstPlace_ : srcPlace_;
    // Which root a folder is, reached again below a root (a bind mount of it): empty when none.
    auto rootItIs = [&](const platform::TFolderPlace& place) -> const char* {
        if (place.Id == platform::TFolderId{0, 0}) return "";
        if (place.Id == srcPlace_.Id) return "source";
        if (place.Id == dstPlace_.Id) return "destination";
        return "";
    };
    platform::TFolderPlace own, other;
    const bool ownKnown = dir.LocalFolder() && dir.LocalFolder()->Place(own);
    const bool otherKnown =
        counterpart.IsOpen() && counterpart.LocalFolder() && counterpart.LocalFolder()->Place(other);
    const std::string again = " folder itself, reached again through a mount; not entered";
    if (ownKnown && *rootItIs(own) != 0) {
        QueueFolderProblem(platform::WithTrailingSep(sub), 0, std::string("is the ") + rootItIs(own) + again);
        return false;
    }
    if (otherKnown && *rootItIs(other) != 0) {
        QueueFolderProblem(platform::WithTrailingSep(sub), 0,
                           "pairs with '" + platform::Utf8FromNative(CounterpartOf(sub, fromSource)) +
                               "', which is the " + rootItIs(other) + again);
        return false;
    }
    // A folder that is its own counterpart (one side's folder mounted on the other's): each of
    // its files would pair with itself, one entry seen through two paths, and deleting the
    // "duplicate" would take the only copy. Said once, by the source side's walk.
    if (ownKnown && otherKnown && own.Id != platform::TFolderId{0, 0} && own.Id == other.Id) {
        if (fromSource)
            QueueFolderProblem(platform::WithTrailingSep(sub), 0,
                               "is the same folder as '" +
                                   platform::Utf8FromNative(CounterpartOf(sub, fromSource)) +
                                   "', reached through a mount; not entered");
        return false;
    }
    // What the other machine's walk left out by the same rules (its mounts, its trash).
    if (dir.LeftOutWhereItLies() || counterpart.LeftOutWhereItLies()) return false;
    if (!OneFileSystem) return true;
    return !(ownKnown && platform::OffRootFileSystem(own, ownRoot)) &&
           !(otherKnown && platform::OffRootFileSystem(other, otherRoot));
}

void TScanThread::RemoveStaleTemps(const TFolderAccess& dir, const std::vector<TDirEntry>& entries) {
    const platform::TFolder* folder = dir.LocalFolder();
    if (folder == nullptr) return;
    for (const TDirEntry& e : entries)
        if (e.Kind == TEntryKind::File && platform::IsOwnTempName(e.Name)) platform::RemoveStaleTemp(*folder, e.Name);
}

void TScanThread::ReadAhead(const NativeString& folder, const std::vector<TDirEntry>& entries, bool fromSource) {
    if (!readAhead_) return;
    const NativeString& root = fromSource ? SrcRoot : DstRoot;
    const NativeString rel = folder.substr(std::min(root.size(), folder.size()));
    std::vector<platform::TFolderReadAhead::TFolderRef> ahead;
    for (const TDirEntry& e : entries) {
        if (e.Kind != TEntryKind::Directory || !Enters(e, folder + e.Name)) continue;
        ahead.emplace_back(fromSource ? 0 : 1, rel + e.Name);
        if (fromSource) ahead.emplace_back(1, rel + e.Name);
    }
    readAhead_->Ahead(std::move(ahead));
}

std::uint8_t TScanThread::Decide(TWalkRecord& r) {
    if (Terminated()) return static_cast<std::uint8_t>(TOutcome::Skipped);
    filesCompared_.fetch_add(1, std::memory_order_relaxed);
    const platform::NativeChar* name = r.Path.c_str() + r.NameStart;
    try {
        if (!r.FromSource) return static_cast<std::uint8_t>(CheckDstFile(r, name));
        std::int64_t delta = 0;
        const TOutcome outcome = CompareSrcFile(r, name, delta);
        r.ShiftHours = 0;
        if (outcome == TOutcome::SrcNewer || outcome == TOutcome::DstNewer)
            r.ShiftHours = static_cast<std::int8_t>(TScanStats::WholeHours(delta, Threshold));
        return static_cast<std::uint8_t>(outcome);
    } catch (...) {
        lookupFailed_ = true;
        return static_cast<std::uint8_t>(TOutcome::Skipped);
    }
}

void TScanThread::HandReady(bool wait) {
    while (!queue_->Empty()) {
        TWalkRecord& r = queue_->Head();
        if (r.Outcome.load(std::memory_order_acquire) == TWalkRecord::kPending) {
            if (!wait) return;
            queue_->Wake();
            queue_->WaitHead();
        }
        if (lookupFailed_) throw std::runtime_error("a lookup failed");
        if (!Terminated()) {
            CurrentPath = r.Path;
            if (r.IsProblem) {
                ReportProblem(r.Path, r.Error, std::move(r.Reason));
            } else if (r.IsFolder) {
                sink_.ShowFolder(r.FromSource ? TSide::Source : TSide::Destination, CurrentPath);
            } else {
                const auto outcome = static_cast<TOutcome>(r.Outcome.load(std::memory_order_relaxed));
                if (outcome == TOutcome::Problem) {
                    NativeString path = r.ProblemInFolder ? r.Path.substr(0, r.NameStart) : r.Path;
                    if (r.ProblemAtCounterpart) path = CounterpartOf(path, r.FromSource);
                    // A folder that cannot be searched is reported once, not for each file.
                    if (!r.ProblemInFolder || std::find(reportedFolders_.begin(), reportedFolders_.end(), path) ==
                                                  reportedFolders_.end()) {
                        if (r.ProblemInFolder) reportedFolders_.push_back(path);
                        ReportProblem(path, r.Error, {});
                    }
                } else if (outcome == TOutcome::SameFile) {
                    ReportProblem(r.Path, 0,
                                  "is the same file as '" + platform::Utf8FromNative(CounterpartOf(r.Path, true)) +
                                      "' (a link to it); left out");
                } else {
                    if (outcome != TOutcome::Skipped) ++(r.FromSource ? stats_.SrcFiles : stats_.DstFiles);
                    CountPair(outcome, r.ShiftHours);
                    HandOutcome(outcome, r);
                }
            }
        }
        queue_->PopHead();
    }
}

void TScanThread::StoppedBy(const std::exception& e) {
    int error = EIO;
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) error = system->code().value();
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) error = ENOMEM;
    try {
        ReportProblem(CurrentPath.empty() ? SrcRoot : CurrentPath, error, std::string("the scan stopped: ") + e.what());
    } catch (...) {
        problems_.fetch_add(1, std::memory_order_relaxed);
    }
}

void TScanThread::ReportProblem(const NativeString& path, int error, std::string reason) {
    problems_.fetch_add(1, std::memory_order_relaxed);
    if (reason.empty()) reason = platform::ErrorText(error);
    sink_.ScanProblem(TScanProblem{path, error, std::move(reason)});
}

NativeString TScanThread::CounterpartPath() const { return CounterpartOf(CurrentPath, true); }

NativeString TScanThread::CounterpartOf(const NativeString& path, bool fromSource) const {
    const NativeString& from = fromSource ? SrcRoot : DstRoot;
    const NativeString& to = fromSource ? DstRoot : SrcRoot;
    return to + path.substr(std::min(from.size(), path.size()));
}

namespace {
// Keeps what a lookup saw of a file.
void Remember(TWalkRecord::TSeen& seen, const TFindData& found) {
    seen = {true, found.Size, found.WriteTime, found.Device, found.Inode};
}

// Looks `name` up in `dir`, trying again while resources are short.
int LookupWaiting(const TFolderAccess& dir, const platform::NativeChar* name, TFindData& out) {
    int error = dir.LookupError(name, out);
    for (int attempt = 1; platform::IsResourceError(error) && attempt <= kResourceTries; ++attempt) {
        PauseForResources(attempt);
        error = dir.LookupError(name, out);
    }
    return error;
}

// Whether the entry `name` of a folder of this machine is itself a link.
bool IsLinkIn(const TFolderAccess& dir, const platform::NativeChar* name) {
    return dir.LocalFolder() != nullptr && dir.LocalFolder()->IsLink(name);
}

bool OpenReadWaiting(TReadFile& file, const platform::TFolder& dir, const platform::NativeChar* name) {
    for (int attempt = 1;; ++attempt) {
        if (file.OpenLookedUp(dir, name)) return true;
        if (!platform::IsResourceError(file.Error()) || attempt > kResourceTries) return false;
        PauseForResources(attempt);
    }
}
} // namespace

TScanThread::TOutcome TScanThread::Problem(TWalkRecord& r, int error, bool atCounterpart) {
    r.Error = error;
    r.ProblemAtCounterpart = atCounterpart;
    r.ProblemInFolder = false;
    return TOutcome::Problem;
}

TScanThread::TOutcome TScanThread::LookupProblem(TWalkRecord& r, int error, bool atCounterpart) {
    Problem(r, error, atCounterpart);
    const TFolderAccess& dir = atCounterpart ? *r.Dirs->Counterpart : *r.Dirs->Dir;
    r.ProblemInFolder = error == EACCES && !dir.CanSearch();
    return TOutcome::Problem;
}

TScanThread::TOutcome TScanThread::CompareSrcFile(TWalkRecord& r, const platform::NativeChar* name,
                                                  std::int64_t& delta) const {
    const TFolderPair& dirs = *r.Dirs;
    // The file itself first: in a folder that may be read but not searched, the listing shows
    // names whose files cannot be examined, and no such name is missing on the other side.
    TFindData self;
    int error = LookupWaiting(*dirs.Dir, name, self);
    if (error != 0) return platform::IsNotThereError(error) ? TOutcome::Nothing : LookupProblem(r, error, false);
    if (!self.Regular) return TOutcome::Nothing; // no longer a file since the folder was listed
    Remember(r.Own, self);
    TFindData counterpart;
    error = LookupWaiting(*dirs.Counterpart, name, counterpart);
    if (error != 0) return platform::IsNotThereError(error) ? TOutcome::SrcMiss : LookupProblem(r, error, true);
    // Only a regular file pairs with a regular file: a folder, FIFO, socket or device of that
    // name is no counterpart.
    if (!counterpart.Regular) return TOutcome::SrcMiss;
    Remember(r.Counterpart, counterpart);
    // Two names of one file where one is a link to it: no pair of two files, and deleting one
    // side would take the only copy. Two hard links of one file stay a pair: either name keeps
    // the data.
    if (self.Inode != 0 && self.Device == counterpart.Device && self.Inode == counterpart.Inode &&
        (IsLinkIn(*dirs.Dir, name) || IsLinkIn(*dirs.Counterpart, name)))
        return TOutcome::SameFile;

    delta = TimeDiffSeconds(self.WriteTime, counterpart.WriteTime);
    const bool sameTime = (delta < 0 ? -delta : delta) <= Threshold;
    if (self.Size == counterpart.Size) {
        if (ByContent) {
            const TContent content = ContentsEqual(r, name);
            if (content == TContent::Failed) return TOutcome::Problem;
            if (content == TContent::Equal) return TOutcome::Dups;
        } else if (sameTime) {
            return TOutcome::Dups;
        }
    } else if (sameTime) {
        return TOutcome::Conflict;
    }
    return delta >= 0 ? TOutcome::SrcNewer : TOutcome::DstNewer;
}

TScanThread::TOutcome TScanThread::CheckDstFile(TWalkRecord& r, const platform::NativeChar* name) {
    TFindData counterpart;
    const int error = LookupWaiting(*r.Dirs->Counterpart, name, counterpart);
    if (error == 0 && counterpart.Regular) return TOutcome::Nothing;
    if (error != 0 && !platform::IsNotThereError(error)) return LookupProblem(r, error, true);
    SeeListedFile(r);
    return TOutcome::DstMiss;
}

void TScanThread::SeeListedFile(TWalkRecord& r) {
    TFindData self;
    if (LookupWaiting(*r.Dirs->Dir, r.Path.c_str() + r.NameStart, self) == 0) Remember(r.Own, self);
}

void TScanThread::CountPair(TOutcome outcome, int shiftHours) {
    switch (outcome) {
    case TOutcome::SrcNewer:
    case TOutcome::DstNewer: stats_.Count(true, shiftHours); break;
    case TOutcome::Dups:
    case TOutcome::Conflict: stats_.Count(false, 0); break;
    default: break;
    }
}

// CurrentPath holds the path of the file the outcome was decided for.
void TScanThread::HandOutcome(TOutcome outcome, const TWalkRecord& r) {
    switch (outcome) {
    case TOutcome::Skipped:
    case TOutcome::Nothing:
    case TOutcome::Problem:
    case TOutcome::SameFile: return;
    case TOutcome::SrcMiss: Hand(srcMiss, r.Own); return;
    case TOutcome::DstMiss: Hand(dstMiss, r.Own); return;
    case TOutcome::SrcNewer: Hand(srcNewer, r.Own, &r.Counterpart); return;
    case TOutcome::DstNewer:
        CurrentPath = CounterpartPath();
        Hand(dstNewer, r.Counterpart, &r.Own);
        return;
    case TOutcome::Dups:
    case TOutcome::Conflict: {
        const TListNumber first = outcome == TOutcome::Dups ? srcDups : srcConflict;
        Hand(first, r.Own);
        CurrentPath = CounterpartPath();
        Hand(static_cast<TListNumber>(first + 1), r.Counterpart);
        return;
    }
    }
}

void TScanThread::Hand(TListNumber list, const TWalkRecord::TSeen& seen, const TWalkRecord::TSeen* counterpart) {
    if (!seen.Known) return sink_.AddEntry(list, CurrentPath);
    TFoundFile own{seen.Size, seen.WriteTime, seen.Device, seen.Inode};
    TFoundFile other;
    if (counterpart != nullptr && counterpart->Known) {
        other = {counterpart->Size, counterpart->WriteTime, counterpart->Device, counterpart->Inode};
        own.Counterpart = &other;
    }
    sink_.AddFoundEntry(list, CurrentPath, own);
}

bool TScanThread::IsExcluded(const NativeString& path) const { return IsExcludedPath(path, ExclMasks); }

std::int64_t TScanThread::ClockSeconds(platform::TFileTime t) const {
    // Times before 1601 or past the year 30827 cannot be converted, as on Windows.
    if (t < 0 || t >= kFileTimeLimit) return 2 * 86400;
    const std::int64_t unixSeconds = t / 10'000'000LL - kUnixEpochIn1601Seconds;
    // One offset for every file, as the system's conversion with the current bias has it.
    return unixSeconds + kDays1899To1970 * 86400 + utcOffset_;
}

std::int64_t TScanThread::TimeDiffSeconds(platform::TFileTime src, platform::TFileTime dst) const {
    return ClockSeconds(src) + static_cast<std::int64_t>(SrcTZ) * 3600 -
           (ClockSeconds(dst) + static_cast<std::int64_t>(DstTZ) * 3600);
}

TDateTimeParts TScanThread::LocalWriteTime(platform::TFileTime t) {
    TDateTimeParts out; // 1 January 1900 unless the conversion succeeds
    platform::TCivilTime c;
    if (!platform::FileTimeToLocalCivil(t, c)) return out;
    out.Days = DaysFromCivil(c.Year, static_cast<unsigned>(c.Month), static_cast<unsigned>(c.Day)) +
               kDays1899To1970;
    out.Hour = c.Hour;
    out.Minute = c.Minute;
    out.Second = c.Second;
    return out;
}

TScanThread::TContent TScanThread::ContentsEqual(TWalkRecord& r, const platform::NativeChar* name) {
    // One pair of buffers per lookup thread, kept for the thread's life.
    static platform::TThreadBlock blocksA(kBlockSize), blocksB(kBlockSize);
    char* const bufA = blocksA.Get();
    char* const bufB = blocksB.Get();
    auto failed = [&r](int error, bool atCounterpart) {
        Problem(r, error, atCounterpart);
        return TContent::Failed;
    };
    const TFolderAccess& dirA = *r.Dirs->Dir;
    const TFolderAccess& dirB = *r.Dirs->Counterpart;
    if (!dirA.LocalFolder() || !dirB.LocalFolder()) return RemoteContentsEqual(r, name, bufA, bufB);
    TReadFile a, b;
    if (!OpenReadWaiting(a, *dirA.LocalFolder(), name)) return failed(a.Error(), false);
    if (!OpenReadWaiting(b, *dirB.LocalFolder(), name)) return failed(b.Error(), true);
    switch (EqualBlocks(a, b, bufA, bufB)) {
    case TBlocks::Equal: return TContent::Equal;
    case TBlocks::Differ: return TContent::Differ;
    case TBlocks::FailedA: return failed(a.Error(), false);
    case TBlocks::FailedB: return failed(b.Error(), true);
    }
    return TContent::Failed;
}

TScanThread::TContent TScanThread::RemoteContentsEqual(TWalkRecord& r, const platform::NativeChar* name, char* bufA,
                                                       char* bufB) {
    auto failed = [&r](int error, bool atCounterpart) {
        Problem(r, error, atCounterpart);
        return TContent::Failed;
    };
    const TFolderAccess& dirA = *r.Dirs->Dir;
    const TFolderAccess& dirB = *r.Dirs->Counterpart;
    // Each side hashes its file where it lies; the side on another machine is asked first, as
    // hashing costs a local side a read of the file all the same.
    const bool counterpartFirst = dirA.LocalFolder() != nullptr;
    const TFolderAccess& first = counterpartFirst ? dirB : dirA;
    const TFolderAccess& second = counterpartFirst ? dirA : dirB;
    trees::TContentHash hashFirst, hashSecond;
    int error = first.HashContent(name, hashFirst);
    if (error == 0) {
        error = second.HashContent(name, hashSecond);
        if (error == 0) return hashFirst == hashSecond ? TContent::Equal : TContent::Differ;
        if (error != ENOTSUP) return failed(error, !counterpartFirst);
    } else if (error != ENOTSUP) {
        return failed(error, counterpartFirst);
    }
    // Where a side cannot hash, both files' bytes are read and compared.
    int errorA = 0, errorB = 0;
    std::unique_ptr<trees::TContentReader> a = dirA.OpenRead(name, errorA);
    if (!a) return failed(errorA, false);
    std::unique_ptr<trees::TContentReader> b = dirB.OpenRead(name, errorB);
    if (!b) return failed(errorB, true);
    switch (EqualBlocks<trees::TContentReader>(*a, *b, bufA, bufB)) {
    case TBlocks::Equal: return TContent::Equal;
    case TBlocks::Differ: return TContent::Differ;
    case TBlocks::FailedA: return failed(a->Error(), false);
    case TBlocks::FailedB: return failed(b->Error(), true);
    }
    return TContent::Failed;
}

bool TScanThread::FilesEqual(const NativeString& pathA, const NativeString& pathB) {
    TReadFile a, b;
    if (!a.Open(pathA) || !b.Open(pathB)) return false;
    auto bufA = std::make_unique<char[]>(kBlockSize);
    auto bufB = std::make_unique<char[]>(kBlockSize);
    return EqualBlocks(a, b, bufA.get(), bufB.get()) == TBlocks::Equal;
}
