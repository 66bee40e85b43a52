#include "engine/ScanThread.h"

#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

using platform::TDirEntry;
using platform::TEntryKind;
using platform::TFindData;
using platform::TFolder;
using platform::TReadFile;

namespace {

// Blocks of the content test. Larger than a page-cache read-ahead window, small enough to
// stay in the CPU caches while both buffers are compared.
constexpr std::size_t kBlockSize = 256 * 1024;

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

bool EqualBlocks(TReadFile& a, TReadFile& b, char* bufA, char* bufB) {
    if (a.Length() != b.Length()) return false;
    std::uint64_t remaining = a.Length();
    while (remaining > 0) {
        const std::size_t block = remaining < kBlockSize ? static_cast<std::size_t>(remaining) : kBlockSize;
        if (a.Read(bufA, block) != static_cast<std::int64_t>(block)) return false;
        if (b.Read(bufB, block) != static_cast<std::int64_t>(block)) return false;
        if (std::memcmp(bufA, bufB, block) != 0) return false;
        remaining -= block;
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
        // The lowest priority that leaves the window responsive, as a background scan should.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        Execute();
        if (OnScanDone) OnScanDone();
    });
}

void TScanThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void TScanThread::Execute() {
    try {
        SrcRoot = platform::WithTrailingSep(SrcRoot);
        DstRoot = platform::WithTrailingSep(DstRoot);
        if (!bufA_) {
            bufA_ = std::make_unique<char[]>(kBlockSize);
            bufB_ = std::make_unique<char[]>(kBlockSize);
        }
        {
            const TFolder src = TFolder::Open(SrcRoot);
            const TFolder dstLookup = TFolder::OpenForLookup(DstRoot);
            ScanSrcFolder(SrcRoot, src, dstLookup);
        }
        {
            const TFolder dst = TFolder::Open(DstRoot);
            const TFolder srcLookup = TFolder::OpenForLookup(SrcRoot);
            ScanDstFolder(DstRoot, dst, srcLookup);
        }
    } catch (...) {
        // An error ends the scan early; what was handed over stays.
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

void TScanThread::ScanSrcFolder(NativeString folder, const TFolder& dir, const TFolder& counterpartDir) {
    folder = platform::WithTrailingSep(std::move(folder));
    CurrentPath = folder;
    sink_.ShowFolder(TSide::Source, CurrentPath);

    std::vector<TDirEntry> entries;
    if (!dir.List(entries)) return;

    for (const NativeString& mask : InclMasks) {
        for (const TDirEntry& e : entries) {
            if (Terminated()) break;
            if (e.Hidden && !DoHidden) continue;
            if (e.Kind != TEntryKind::File || !MatchNamePattern(e.Name, mask)) continue;
            CurrentPath = folder + e.Name;
            if (!IsExcluded(CurrentPath)) CompareSrcFile(dir, counterpartDir, e.Name);
        }
    }
    if (!DoSubs) return;
    for (const TDirEntry& e : entries) {
        if (Terminated()) break;
        if (e.Kind != TEntryKind::Directory) continue;
        CurrentPath = folder + e.Name;
        if (IsExcluded(CurrentPath)) continue;
        if (e.Hidden && !DoHidden) continue;
        const TFolder sub = dir.OpenChild(e.Name);
        const TFolder counterpartSub = counterpartDir.OpenChildForLookup(e.Name);
        ScanSrcFolder(CurrentPath, sub, counterpartSub);
    }
}

void TScanThread::ScanDstFolder(NativeString folder, const TFolder& dir, const TFolder& counterpartDir) {
    folder = platform::WithTrailingSep(std::move(folder));
    CurrentPath = folder;
    sink_.ShowFolder(TSide::Destination, CurrentPath);

    std::vector<TDirEntry> entries;
    if (Terminated() || !dir.List(entries)) return;

    for (const NativeString& mask : InclMasks) {
        for (const TDirEntry& e : entries) {
            if (Terminated()) break;
            if (e.Hidden && !DoHidden) continue;
            if (e.Kind != TEntryKind::File || !MatchNamePattern(e.Name, mask)) continue;
            CurrentPath = folder + e.Name;
            if (!IsExcluded(CurrentPath)) CheckDstFile(counterpartDir, e.Name);
        }
    }
    if (!DoSubs) return;
    for (const TDirEntry& e : entries) {
        if (Terminated()) break;
        if (e.Kind != TEntryKind::Directory) continue;
        CurrentPath = folder + e.Name;
        if (IsExcluded(CurrentPath)) continue;
        if (e.Hidden && !DoHidden) continue;
        const TFolder sub = dir.OpenChild(e.Name);
        const TFolder counterpartSub = counterpartDir.OpenChildForLookup(e.Name);
        ScanDstFolder(CurrentPath, sub, counterpartSub);
    }
}

NativeString TScanThread::CounterpartPath(const NativeString& ownRoot, const NativeString& otherRoot) const {
    return otherRoot + CurrentPath.substr(ownRoot.size());
}

void TScanThread::CompareSrcFile(const TFolder& dir, const TFolder& counterpartDir, const NativeString& name) {
    filesCompared_.fetch_add(1, std::memory_order_relaxed);
    TFindData counterpart;
    if (!counterpartDir.Lookup(name, counterpart)) {
        Hand(srcMiss);
        return;
    }
    TFindData self;
    if (!dir.Lookup(name, self)) return; // gone since the folder was listed

    const std::int64_t delta =
        TimeDiffSeconds(LocalWriteTime(self.WriteTime), LocalWriteTime(counterpart.WriteTime));
    const bool sameTime = (delta < 0 ? -delta : delta) <= Threshold;
    TListNumber pairList;
    if (self.Size == counterpart.Size) {
        const bool same = ByContent ? ContentsEqual(dir, counterpartDir, name) : sameTime;
        pairList = same ? srcDups : srcNewer;
    } else {
        pairList = sameTime ? srcConflict : srcNewer;
    }

    if (pairList == srcNewer) {
        if (delta >= 0) {
            Hand(srcNewer);
        } else {
            CurrentPath = CounterpartPath(SrcRoot, DstRoot);
            Hand(dstNewer);
        }
        return;
    }
    Hand(pairList);
    CurrentPath = CounterpartPath(SrcRoot, DstRoot);
    Hand(static_cast<TListNumber>(pairList + 1));
}

void TScanThread::CheckDstFile(const TFolder& counterpartDir, const NativeString& name) {
    filesCompared_.fetch_add(1, std::memory_order_relaxed);
    TFindData counterpart;
    if (!counterpartDir.Lookup(name, counterpart)) Hand(dstMiss);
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

bool TScanThread::ContentsEqual(const TFolder& dirA, const TFolder& dirB, const NativeString& name) {
    TReadFile a, b;
    if (!a.Open(dirA, name) || !b.Open(dirB, name)) return false;
    return EqualBlocks(a, b, bufA_.get(), bufB_.get());
}

bool TScanThread::FilesEqual(const NativeString& pathA, const NativeString& pathB) {
    TReadFile a, b;
    if (!a.Open(pathA) || !b.Open(pathB)) return false;
    auto bufA = std::make_unique<char[]>(kBlockSize);
    auto bufB = std::make_unique<char[]>(kBlockSize);
    return EqualBlocks(a, b, bufA.get(), bufB.get());
}
