// Internal to the file operations of both platforms: building their results.
#pragma once

#include "platform/FileOps.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Hands a TReadFile a file that the file operations opened (a descriptor on Linux, a handle on
// Windows); the file takes it over, open or not.
struct TReadFileOpener {
    template <class THandleType> static bool Adopt(TReadFile& file, THandleType handle) { return file.Adopt(handle); }
};

} // namespace platform

namespace platform::detail {

// A failure whose reason is our own finding rather than a system call's answer.
inline TFileOpResult Refusal(TFileOpStep step, int error, std::string reason) {
    TFileOpResult r;
    r.Status = TFileOpStatus::Failed;
    r.Step = step;
    r.Error = error;
    r.Reason = std::move(reason);
    return r;
}

// A system call's failure with an errno value: what could not be done, and why.
inline TFileOpResult Failure(TFileOpStep step, int error, std::string_view what) {
    return Refusal(step, error, std::string(what) + ": " + ErrorText(error));
}

// A copy whose source was not the same file from its first byte to its last: cut short,
// grown or written meanwhile. Its bytes would be neither the old file nor the new one.
inline TFileOpResult SourceChanged(std::uint64_t copied, std::uint64_t size) {
    std::string reason = "The source changed while it was copied";
    if (copied < size)
        reason += ": it ended after " + std::to_string(copied) + " of its " + std::to_string(size) +
                  " bytes";
    return Refusal(TFileOpStep::CopyData, EIO, std::move(reason));
}

// The failure of a step whose file is not what the scan saw; nothing was changed.
inline TFileOpResult ChangedSinceScan(TFileOpStep step, std::string_view what) {
    return Refusal(step, kChangedSinceScanError, std::string(what) + ": it " + std::string(kChangedSinceScan));
}

inline TFileOpResult Cancelled(TFileOpStep step) {
    TFileOpResult r = Refusal(step, ECANCELED, "Cancelled");
    r.Status = TFileOpStatus::Cancelled;
    return r;
}

// A path that a C call would cut short at a zero character names another file.
inline bool UsablePath(const NativeString& path) {
    return !path.empty() && path.find(NativeChar(0)) == NativeString::npos;
}

inline TFileOpResult BadPath() {
    return Refusal(TFileOpStep::CheckPaths, EINVAL, "The path is empty or holds a zero byte");
}

// The names between a tree path's root and its end, in `parts`, and the root with a trailing
// separator in `root`. A folder's path may end in a separator and may be the root itself (no
// parts); a file's path has at least its own name. Refused: a path that does not begin with
// its root, and a part that is empty, "." or "..", which would name another file.
inline TFileOpResult SplitBelowRoot(const TTreePath& path, bool folder, NativeString& root,
                                    std::vector<NativeString>& parts) {
    if (!UsablePath(path.Root) || !UsablePath(path.Path)) return BadPath();
    root = path.Root;
    if (root.back() != kPathSep) root.push_back(kPathSep);
    NativeString full = path.Path;
    if (folder && full.back() != kPathSep) full.push_back(kPathSep);
    auto outside = [&] {
        return Refusal(TFileOpStep::CheckPaths, EINVAL, "The path does not lie below the folder it was listed in");
    };
    if (full.size() < root.size() || full.compare(0, root.size(), root) != 0) return outside();
    NativeString rest = full.substr(root.size());
    if (folder && !rest.empty()) rest.pop_back();
    parts.clear();
    if (rest.empty()) {
        if (folder) return {};
        return Refusal(TFileOpStep::CheckPaths, EINVAL, "The path names no file");
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = rest.find(kPathSep, start);
        NativeString part = rest.substr(start, end == NativeString::npos ? NativeString::npos : end - start);
        if (part.empty() || part == Native(".") || part == Native("..")) return outside();
        parts.push_back(std::move(part));
        if (end == NativeString::npos) break;
        start = end + 1;
    }
    return {};
}

// The text of a path for a reason: UTF-8 on both platforms.
inline std::string ShownPath(const NativeString& path) { return Utf8FromNative(path); }

// What a copy asks of its options while it runs, on both platforms.
class TCopyControl {
  public:
    explicit TCopyControl(const TCopyOptions& options) : options_(options) {}

  protected:
    bool CancelRequested() const {
        return options_.Cancel != nullptr && options_.Cancel->load(std::memory_order_relaxed);
    }
    void Report(std::uint64_t done) const {
        if (options_.Progress) options_.Progress(done);
    }
    // The errno that the fault hook injects before a call of `step`, or 0.
    int Injected(TFileOpStep step) const { return options_.FaultHook ? options_.FaultHook(step) : 0; }

    const TCopyOptions& options_;
};

// The data loop of a copy from a stream of bytes (TCopySource), on both platforms: the `size`
// bytes that `source` gives, written through `write(buf, count, offset)` (0 or an errno), in
// chunks of options.ChunkBytes with a look at the cancel flag and the fault hook before each and
// `chunkDone(done)` (a result that stops the copy unless Ok) and Progress after each. A source
// that fails, ends before `size` or gives more fails the copy: the target never takes a file of
// another size than its source said.
template <class Write, class ChunkDone>
TFileOpResult StreamBytes(const TCopySource& source, std::uint64_t size, const TCopyOptions& options,
                          std::size_t maxBuffer, Write write, ChunkDone chunkDone) {
    const std::size_t chunk = std::max<std::size_t>(options.ChunkBytes, 4096);
    std::vector<char> buffer(static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(std::min(chunk, maxBuffer), size))));
    auto readFailure = [&] {
        const int e = source.Error ? source.Error() : 0;
        return Failure(TFileOpStep::CopyData, e != 0 ? e : EIO, "Cannot read the source file");
    };
    std::uint64_t done = 0;
    while (done < size) {
        if (options.Cancel != nullptr && options.Cancel->load(std::memory_order_relaxed))
            return Cancelled(TFileOpStep::CopyData);
        if (const int e = options.FaultHook ? options.FaultHook(TFileOpStep::CopyData) : 0; e != 0)
            return Failure(TFileOpStep::CopyData, e, "Cannot write the copy");
        const std::uint64_t chunkEnd = std::min<std::uint64_t>(done + chunk, size);
        while (done < chunkEnd) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), chunkEnd - done));
            const std::int64_t got = source.Read(buffer.data(), want);
            if (got < 0) return readFailure();
            if (got == 0)
                return Refusal(TFileOpStep::CopyData, EIO,
                               "The source ended after " + std::to_string(done) + " of its " + std::to_string(size) +
                                   " bytes");
            const auto n = std::min(static_cast<std::size_t>(got), want);
            if (const int e = write(buffer.data(), n, done); e != 0)
                return Failure(TFileOpStep::CopyData, e, "Cannot write the copy");
            done += n;
        }
        if (TFileOpResult r = chunkDone(done); !r.Ok()) return r;
        if (options.Progress) options.Progress(done);
    }
    // The end of the stream must come where its size says.
    char extra = 0;
    const std::int64_t more = source.Read(&extra, 1);
    if (more < 0) return readFailure();
    if (more > 0)
        return Refusal(TFileOpStep::CopyData, EIO, "The source gave more than its " + std::to_string(size) + " bytes");
    if (size == 0 && options.Progress) options.Progress(0);
    return {};
}

// The folders a run resolved last, by root and relative path, the one used longest ago given up
// first. `stillSame(entry)` tells whether a kept folder still names what it was resolved to;
// `walk(entry)` resolves a new one (its Root and Rel already set) and gives the result. TEntry has
// the members Root, Rel and Used.
template <class TEntry> class TRecentFolders {
  public:
    template <class StillSame, class Walk>
    TFileOpResult Find(const NativeString& root, const NativeString& rel, StillSame stillSame, Walk walk,
                       TEntry*& out) {
        ++clock_;
        for (auto& e : entries_)
            if (e->Root == root && e->Rel == rel) {
                if (stillSame(*e)) {
                    e->Used = clock_;
                    out = e.get();
                    return {};
                }
                e.reset(); // resolved anew below
            }
        std::erase_if(entries_, [](const auto& e) { return e == nullptr; });
        auto fresh = std::make_unique<TEntry>();
        fresh->Root = root;
        fresh->Rel = rel;
        if (TFileOpResult r = walk(*fresh); !r.Ok()) return r;
        fresh->Used = clock_;
        if (entries_.size() >= kEntries)
            entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                            [](const auto& a, const auto& b) { return a->Used < b->Used; }));
        entries_.push_back(std::move(fresh));
        out = entries_.back().get();
        return {};
    }

  private:
    static constexpr std::size_t kEntries = 4; // a copy uses two at once
    std::vector<std::unique_ptr<TEntry>> entries_;
    std::uint64_t clock_ = 0;
};

} // namespace platform::detail
