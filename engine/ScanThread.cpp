#include "engine/ScanThread.h"

#include "platform/Thread.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

using platform::TDirEntry;
using platform::TEntryKind;
using platform::TFindData;
using platform::TFolder;
using platform::TReadFile;

namespace {

// Blocks of the content test. Larger than a page-cache read-ahead window, small enough to
// stay in the CPU caches while both buffers are compared.
constexpr std::size_t kBlockSize = 256 * 1024;

constexpr unsigned kMaxAutoThreads = 4;

// Days from 1 January 1970 to a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kDays1899To1970 = 25569;

// Where both files have a hole at `pos`, both read as zeros up to the nearer hole end: that
// part is equal without reading it. Returns the position to go on from.
std::uint64_t SkipCommonHole(TReadFile& a, TReadFile& b, std::uint64_t pos) {
    const std::uint64_t endA = a.HoleEnd(pos);
    if (endA == pos) return pos;
    const std::uint64_t end = std::min(endA, b.HoleEnd(pos));
    if (end == pos || !a.Seek(end) || !b.Seek(end)) return pos;
    return end;
}

bool EqualBlocks(TReadFile& a, TReadFile& b, char* bufA, char* bufB) {
    if (a.Length() != b.Length()) return false;
    const std::uint64_t length = a.Length();
    const bool sparse = a.MaySparse() && b.MaySparse();
    std::uint64_t pos = 0;
    while (pos < length) {
        if (sparse && (pos = SkipCommonHole(a, b, pos)) >= length) break;
        const std::uint64_t remaining = length - pos;
        const std::size_t block = remaining < kBlockSize ? static_cast<std::size_t>(remaining) : kBlockSize;
        if (a.Read(bufA, block) != static_cast<std::int64_t>(block)) return false;
        if (b.Read(bufB, block) != static_cast<std::int64_t>(block)) return false;
        if (std::memcmp(bufA, bufB, block) != 0) return false;
        pos += block;
    }
    return true;
}

} // namespace

TScanThread::TScanThread(TScanSink& sink) : sink_(sink) {}

TScanThread::~TScanThread() {
    Terminate();
    WaitFor();
}

void TScanThread::Start() {
    thread_ = std::thread([this] {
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
    try {
        SrcRoot = platform::WithTrailingSep(SrcRoot);
        DstRoot = platform::WithTrailingSep(DstRoot);
        unsigned threads = LookupThreads;
        if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxAutoThreads);
        queue_ = std::make_unique<TLookupQueue>(threads - 1, std::max<std::size_t>(QueueCapacity, 1),
                                                [this](TWalkRecord& r) { return Decide(r); });
        ScanSrcFolder(SrcRoot, std::make_shared<const TFolderPair>(
                                   TFolderPair{TFolder::Open(SrcRoot), TFolder::OpenForLookup(DstRoot)}));
        ScanDstFolder(DstRoot, std::make_shared<const TFolderPair>(
                                   TFolderPair{TFolder::Open(DstRoot), TFolder::OpenForLookup(SrcRoot)}));
        HandReady(true);
    } catch (...) {
        // An error ends the scan early; what was handed over stays.
    }
    try {
        stats_.SrcTZ = SrcTZ;
        stats_.DstTZ = DstTZ;
        stats_.Threshold = Threshold;
        sink_.ScanStatistics(stats_);
    } catch (...) {
    }
    queue_.reset();
    InclMasks.clear();
    ExclMasks.clear();
    CurrentPath.clear();
    try {
        sink_.ShowFolder(TSide::Source, CurrentPath);
        sink_.ShowFolder(TSide::Destination, CurrentPath);
    } catch (...) {
    }
}

TWalkRecord& TScanThread::NewRecord() {
    while (queue_->Full()) {
        queue_->Wake();
        queue_->WaitHead();
        HandReady(false);
    }
    return queue_->Next();
}

void TScanThread::QueueFolder(TSide side, const NativeString& folder) {
    TWalkRecord& r = NewRecord();
    r.IsFolder = true;
    r.FromSource = side == TSide::Source;
    r.Path = folder;
    r.Outcome.store(0, std::memory_order_relaxed);
    queue_->Publish();
}

void TScanThread::QueueFiles(const NativeString& folder, const std::vector<TDirEntry>& entries, const TDirs& dirs,
                             bool fromSource) {
    // A destination file only needs to know whether its counterpart exists: one listing of the
    // counterpart folder answers that for all of them. Without it, each is looked up.
    bool haveNames = false;
    bool namesTried = fromSource;
    for (const NativeString& mask : InclMasks) {
        const std::vector<TDirEntry>* candidates = &entries;
#ifdef _WIN32
        // The directory search matches the mask itself, with the rules Windows users know.
        if (mask != platform::Native("*")) {
            dirs->Dir.Search(mask, searched_); // finds nothing when the search fails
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
            walkPath_.assign(folder).append(e.Name);
            if (IsExcluded(walkPath_)) continue;
            if (!namesTried) {
                namesTried = true;
                haveNames = dirs->Counterpart.ListExistingNames(existing_);
            }
            TWalkRecord& r = NewRecord();
            r.IsFolder = false;
            r.FromSource = fromSource;
            r.Path = walkPath_; // making room may have handed records over and moved CurrentPath
            r.NameStart = static_cast<std::uint32_t>(folder.size());
            r.Dirs = dirs;
            if (!fromSource && (haveNames || !dirs->Counterpart.IsOpen())) {
                const bool found = haveNames && platform::ContainsName(existing_, e.Name);
                r.Outcome.store(static_cast<std::uint8_t>(found ? TOutcome::Nothing : TOutcome::DstMiss),
                                std::memory_order_relaxed);
                filesCompared_.fetch_add(1, std::memory_order_relaxed);
            }
            queue_->Publish();
        }
    }
}

void TScanThread::ScanSrcFolder(NativeString folder, const TDirs& dirs) {
    folder = platform::WithTrailingSep(std::move(folder));
    CurrentPath = folder;
    QueueFolder(TSide::Source, folder);

    std::vector<TDirEntry> entries;
    if (!dirs->Dir.List(entries)) return;
    QueueFiles(folder, entries, dirs, true);
    queue_->Wake();
    HandReady(false);
    WalkSubfolders(folder, entries, dirs, &TScanThread::ScanSrcFolder);
}

void TScanThread::ScanDstFolder(NativeString folder, const TDirs& dirs) {
    folder = platform::WithTrailingSep(std::move(folder));
    CurrentPath = folder;
    QueueFolder(TSide::Destination, folder);

    std::vector<TDirEntry> entries;
    if (Terminated() || !dirs->Dir.List(entries)) return;
    QueueFiles(folder, entries, dirs, false);
    queue_->Wake();
    HandReady(false);
    WalkSubfolders(folder, entries, dirs, &TScanThread::ScanDstFolder);
}

void TScanThread::WalkSubfolders(const NativeString& folder, const std::vector<TDirEntry>& entries,
                                 const TDirs& dirs, TWalk walk) {
    if (!DoSubs) return;
    for (const TDirEntry& e : entries) {
        if (Terminated()) break;
        if (e.Kind != TEntryKind::Directory) continue;
        CurrentPath = folder + e.Name;
        if (IsExcluded(CurrentPath)) continue;
        if (e.Hidden && !DoHidden) continue;
        auto sub = std::make_shared<const TFolderPair>(
            TFolderPair{dirs->Dir.OpenChild(e.Name), dirs->Counterpart.OpenChildForLookup(e.Name)});
        (this->*walk)(CurrentPath, sub);
    }
}

std::uint8_t TScanThread::Decide(TWalkRecord& r) {
    if (Terminated()) return static_cast<std::uint8_t>(TOutcome::Skipped);
    filesCompared_.fetch_add(1, std::memory_order_relaxed);
    const platform::NativeChar* name = r.Path.c_str() + r.NameStart;
    try {
        if (!r.FromSource) return static_cast<std::uint8_t>(CheckDstFile(r.Dirs->Counterpart, name));
        std::int64_t delta = 0;
        const TOutcome outcome = CompareSrcFile(*r.Dirs, name, delta);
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
            if (r.IsFolder) {
                sink_.ShowFolder(r.FromSource ? TSide::Source : TSide::Destination, CurrentPath);
            } else {
                const auto outcome = static_cast<TOutcome>(r.Outcome.load(std::memory_order_relaxed));
                CountPair(outcome, r.ShiftHours);
                HandOutcome(outcome);
            }
        }
        queue_->PopHead();
    }
}

NativeString TScanThread::CounterpartPath() const { return DstRoot + CurrentPath.substr(SrcRoot.size()); }

TScanThread::TOutcome TScanThread::CompareSrcFile(const TFolderPair& dirs, const platform::NativeChar* name,
                                                  std::int64_t& delta) const {
    TFindData counterpart;
    if (!dirs.Counterpart.Lookup(name, counterpart)) return TOutcome::SrcMiss;
    TFindData self;
    if (!dirs.Dir.Lookup(name, self)) return TOutcome::Nothing; // gone since the folder was listed

    delta = TimeDiffSeconds(LocalWriteTime(self.WriteTime), LocalWriteTime(counterpart.WriteTime));
    const bool sameTime = (delta < 0 ? -delta : delta) <= Threshold;
    if (self.Size == counterpart.Size) {
        const bool same = ByContent ? self.Regular && counterpart.Regular && ContentsEqual(dirs, name) : sameTime;
        if (same) return TOutcome::Dups;
    } else if (sameTime) {
        return TOutcome::Conflict;
    }
    return delta >= 0 ? TOutcome::SrcNewer : TOutcome::DstNewer;
}

TScanThread::TOutcome TScanThread::CheckDstFile(const TFolder& counterpartDir, const platform::NativeChar* name) {
    TFindData counterpart;
    return counterpartDir.Lookup(name, counterpart) ? TOutcome::Nothing : TOutcome::DstMiss;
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
void TScanThread::HandOutcome(TOutcome outcome) {
    switch (outcome) {
    case TOutcome::Skipped:
    case TOutcome::Nothing: return;
    case TOutcome::SrcMiss: Hand(srcMiss); return;
    case TOutcome::DstMiss: Hand(dstMiss); return;
    case TOutcome::SrcNewer: Hand(srcNewer); return;
    case TOutcome::DstNewer:
        CurrentPath = CounterpartPath();
        Hand(dstNewer);
        return;
    case TOutcome::Dups:
    case TOutcome::Conflict: {
        const TListNumber first = outcome == TOutcome::Dups ? srcDups : srcConflict;
        Hand(first);
        CurrentPath = CounterpartPath();
        Hand(static_cast<TListNumber>(first + 1));
        return;
    }
    }
}

bool TScanThread::IsExcluded(const NativeString& path) const {
    for (const NativeString& mask : ExclMasks)
        if (MatchMask(path, mask)) return true;
    return false;
}

std::int64_t TScanThread::TimeDiffSeconds(const TDateTimeParts& src, const TDateTimeParts& dst) const {
    auto seconds = [](const TDateTimeParts& t, std::int32_t offset) {
        return t.Days * 86400 + (static_cast<std::int64_t>(t.Hour) + offset) * 3600 +
               static_cast<std::int64_t>(t.Minute) * 60 + t.Second;
    };
    return seconds(src, SrcTZ) - seconds(dst, DstTZ);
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

bool TScanThread::ContentsEqual(const TFolderPair& dirs, const platform::NativeChar* name) {
    // One pair of buffers per lookup thread, kept for the thread's life.
    thread_local std::unique_ptr<char[]> bufA, bufB;
    TReadFile a, b;
    if (!a.OpenLookedUp(dirs.Dir, name) || !b.OpenLookedUp(dirs.Counterpart, name)) return false;
    if (!bufA) {
        bufA = std::make_unique<char[]>(kBlockSize);
        bufB = std::make_unique<char[]>(kBlockSize);
    }
    return EqualBlocks(a, b, bufA.get(), bufB.get());
}

bool TScanThread::FilesEqual(const NativeString& pathA, const NativeString& pathB) {
    TReadFile a, b;
    if (!a.Open(pathA) || !b.Open(pathB)) return false;
    auto bufA = std::make_unique<char[]>(kBlockSize);
    auto bufB = std::make_unique<char[]>(kBlockSize);
    return EqualBlocks(a, b, bufA.get(), bufB.get());
}
