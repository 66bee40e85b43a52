#include "platform/FileOps.h"

#include "platform/FileOpsResult.h"
#include "platform/FileOpsWin32Internal.h"
#include "platform/LongPath.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>
#include <windows.h>

namespace platform {

using detail::BadPath;
using detail::Cancelled;
using detail::Failure;
using detail::IsFolder;
using detail::IsMissing;
using detail::IsReparsePoint;
using detail::JoinParts;
using detail::Refusal;
using detail::ShownPath;
using detail::SplitBelowRoot;
using detail::UsablePath;
using detail::Win32Failure;

namespace {

constexpr std::size_t kNameMax = 255; // UTF-16 units of one name
constexpr std::wstring_view kTempTag = L".twinfold-";
constexpr std::size_t kTempRandomChars = 6;
constexpr int kTempAttempts = 64;
constexpr std::size_t kMaxBufferBytes = std::size_t{1} << 20;

// The attribute bits a copy takes over from its source, as the shell's copy does.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

class THandle {
  public:
    explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;

    HANDLE Get() const { return h_; }
    bool IsOpen() const { return h_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE h) {
        Close();
        h_ = h;
    }
    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    // Closes now; false when the system reports a failure of the close.
    bool Close() {
        const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
        return h == INVALID_HANDLE_VALUE || ::CloseHandle(h) != 0;
    }

  private:
    HANDLE h_;
};

// The temporary file's name for `name`: hidden by its attribute and by its leading dot, tagged,
// random, within the name length limit (a long name is cut between whole characters).
std::wstring TempNameFor(const std::wstring& name) {
    const std::size_t room = kNameMax - 1 - kTempTag.size() - kTempRandomChars;
    std::size_t keep = std::min(name.size(), room);
    if (keep < name.size() && keep > 0 && name[keep - 1] >= 0xD800 && name[keep - 1] < 0xDC00) --keep;
    static constexpr wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::wstring temp;
    temp.reserve(1 + keep + kTempTag.size() + kTempRandomChars);
    temp.push_back(L'.');
    temp.append(name, 0, keep);
    temp.append(kTempTag);
    for (std::size_t k = 0; k < kTempRandomChars; ++k) temp.push_back(kAlphabet[random() % (std::size(kAlphabet) - 1)]);
    return temp;
}

// A move without replacing found its name taken.
bool IsNameTaken(DWORD error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// The current time as a file time (100-nanosecond units since 1601).
std::uint64_t NowFileTime() {
    FILETIME t;
    ::GetSystemTimeAsFileTime(&t);
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

} // namespace

TFolderCache::TFolderCache() : impl_(std::make_unique<TImpl>()) {}
TFolderCache::~TFolderCache() = default;

void TFolderCache::KeepRoot(const NativeString& root, const TFolderId& identity) {
    const std::wstring key = WithTrailingSep(root);
    for (auto& kept : impl_->KeptRoots)
        if (kept.first == key) {
            kept.second = identity;
            return;
        }
    impl_->KeptRoots.emplace_back(key, identity);
}

namespace {

// Removes the file `name` of the folder `dir` (long form, with a trailing separator) when it is
// a plain file created more than kStaleTempMinutes ago and open in no process (a running copy
// holds its temporary file open without sharing, so the open here fails while it runs). The
// caller has seen that it has the program's name.
bool RemoveStaleTempIn(const std::wstring& dir, const std::wstring& name) {
    const std::uint64_t limit = NowFileTime() - std::uint64_t{kStaleTempMinutes} * 60 * 10'000'000;
    THandle h(::CreateFileW((dir + name).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.IsOpen()) return false; // in use by a running copy, or gone
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &basic, sizeof basic)) return false;
    if ((basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return false;
    if (static_cast<std::uint64_t>(basic.CreationTime.QuadPart) > limit) return false;
    FILE_BASIC_INFO plain{};
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL; // a read-only one is removed all the same
    ::SetFileInformationByHandle(h.Get(), FileBasicInfo, &plain, sizeof plain);
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(h.Get(), FileDispositionInfo, &gone, sizeof gone) != 0;
}

// Removes the temporary files that killed copies left in the folder `dir` (long form, with a
// trailing separator): the program's own names, under the conditions of RemoveStaleTempIn.
void SweepStaleTemps(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileExW((dir + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                           nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> names;
    do {
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            IsOwnTempName(data.cFileName))
            names.emplace_back(data.cFileName);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    for (const std::wstring& name : names) RemoveStaleTempIn(dir, name);
}

// One copy in progress. Whatever it made (the temporary file, folders) is removed again unless
// the copy was committed, also when a callback throws.
class TCopyJob : private detail::TCopyControl {
  public:
    explicit TCopyJob(const TCopyOptions& options) : TCopyControl(options) {}
    ~TCopyJob() { Rollback(); }
    TCopyJob(const TCopyJob&) = delete;
    TCopyJob& operator=(const TCopyJob&) = delete;

    TFileOpResult Run(const TTreePath& source, const TTreePath& target);
    // The same copy with its bytes and details from `source` rather than a file.
    TFileOpResult RunFrom(const TCopySource& source, const TTreePath& target);
    // Makes `folder` (long form, no trailing separator) and its missing parents by their plain
    // path, for a copy whose target's own folder is its root.
    TFileOpResult MakeFolders(const std::wstring& folder);

  private:
    // The copy from the target's folder on: `size` bytes, then the times and attribute bits of
    // `basic`, flushed and put in place.
    TFileOpResult WriteCopy(TFolderCache::TImpl& folders, const std::wstring& root,
                            const std::vector<std::wstring>& parts, std::uint64_t size, const FILE_BASIC_INFO& basic);
    TFileOpResult CopyData(std::uint64_t size);
    // Puts the complete, flushed and closed copy in place of the file at `targetLong`, whose old
    // version goes to the Recycle Bin.
    TFileOpResult RecycleOldAndPutInPlace(const std::wstring& targetLong);
    void Rollback();

    TFolderCache ownFolders_; // without a cache of the run
    THandle src_;
    FILETIME sourceWriteTime_{}; // of src_ when it was opened
    const TCopySource* stream_ = nullptr; // the source when it is no file of this machine
    THandle out_;
    std::wstring dir_;  // the target folder, long form, with a trailing separator
    std::wstring temp_; // the temporary file's long path while it exists
    std::vector<std::wstring> madeFolders_;
    bool committed_ = false;
};

// Makes `folder` (long form, no trailing separator) and its missing parents.
TFileOpResult TCopyJob::MakeFolders(const std::wstring& folder) {
    bool missingParent = false;
    auto create = [&]() -> TFileOpResult {
        missingParent = false;
        if (const int e = Injected(TFileOpStep::CreateFolder); e != 0)
            return Failure(TFileOpStep::CreateFolder, e, "Cannot create the target folder");
        if (::CreateDirectoryW(folder.c_str(), nullptr)) {
            madeFolders_.push_back(folder);
            return {};
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS) {
            const DWORD a = ::GetFileAttributesW(folder.c_str());
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
            return Refusal(TFileOpStep::CreateFolder, ENOTDIR,
                           "Cannot create the target folder: a file of that name is in the way");
        }
        missingParent = error == ERROR_PATH_NOT_FOUND;
        return Win32Failure(TFileOpStep::CreateFolder, error, "Cannot create the target folder");
    };
    TFileOpResult r = create();
    if (!missingParent) return r;
    // Never above the root of the path ("\\?\C:\", "\\?\UNC\server\share\").
    const std::size_t sep = folder.find_last_of(L'\\');
    const std::size_t rootEnd =
        folder.starts_with(L"\\\\?\\UNC\\") ? folder.find(L'\\', folder.find(L'\\', 8) + 1) : std::size_t{6};
    if (sep == std::wstring::npos || rootEnd == std::wstring::npos || sep <= rootEnd) return r;
    if (TFileOpResult parent = MakeFolders(folder.substr(0, sep)); !parent.Ok()) return parent;
    return create();
}

// Opens a copy's source `source` in `handle` with its details in `info`: a file, or a link to
// one at the last step, resolved from its root without passing through a link or junction.
// Others may read it meanwhile, nobody may write it.
TFileOpResult OpenCopySource(TFolderCache::TImpl& folders, const TTreePath& source, THandle& handle,
                             BY_HANDLE_FILE_INFORMATION& info) {
    std::wstring root;
    std::vector<std::wstring> parts;
    if (TFileOpResult r = SplitBelowRoot(source, false, root, parts); !r.Ok()) return r;
    TFolderCache::TImpl::TEntry* folder = nullptr;
    if (TFileOpResult r = folders.Resolve(root, parts, parts.size() - 1, TFileOpStep::OpenSource,
                                          "Cannot open the source file", "read", nullptr, nullptr, folder);
        !r.Ok())
        return r;
    const std::wstring sourceLong = folder->Long + parts.back();
    handle.Reset(::CreateFileW(sourceLong.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsOpen()) return Win32Failure(TFileOpStep::OpenSource, ::GetLastError(), "Cannot open the source file");
    if (!::GetFileInformationByHandle(handle.Get(), &info))
        return Win32Failure(TFileOpStep::OpenSource, ::GetLastError(), "Cannot open the source file");
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Refusal(TFileOpStep::OpenSource, EISDIR, "The source is a folder");
    if (::GetFileType(handle.Get()) != FILE_TYPE_DISK)
        return Refusal(TFileOpStep::OpenSource, EINVAL, "The source is not a regular file");
    return {};
}

// File times (100-nanosecond units since 1601) and nanoseconds since 1970.
constexpr std::int64_t kUnixEpochFileTime = 116'444'736'000'000'000;
std::int64_t NsFromFileTime(const FILETIME& t) {
    const auto ft = static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    return (ft - kUnixEpochFileTime) * 100;
}
LARGE_INTEGER FileTimeFromNs(std::int64_t ns) {
    LARGE_INTEGER t;
    t.QuadPart = ns / 100 + kUnixEpochFileTime;
    return t;
}

TFileOpResult TCopyJob::Run(const TTreePath& source, const TTreePath& target) {
    std::wstring targetRoot, sourceRoot;
    std::vector<std::wstring> targetParts, sourceParts;
    if (!UsablePath(source.Path) || !UsablePath(target.Path)) return BadPath();
    if (TFileOpResult r = SplitBelowRoot(target, false, targetRoot, targetParts); !r.Ok()) return r;
    if (TFileOpResult r = SplitBelowRoot(source, false, sourceRoot, sourceParts); !r.Ok()) return r;
    if (targetParts.back().size() > kNameMax)
        return Failure(TFileOpStep::CheckPaths, ENAMETOOLONG, "The target name is too long");
    TFolderCache::TImpl& folders = options_.Folders != nullptr ? options_.Folders->Impl() : ownFolders_.Impl();
    BY_HANDLE_FILE_INFORMATION info;
    if (TFileOpResult r = OpenCopySource(folders, source, src_, info); !r.Ok()) return r;
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    sourceWriteTime_ = info.ftLastWriteTime;
    // The source's times and attribute bits; the creation time is the copy's own.
    FILE_BASIC_INFO basic{};
    basic.LastAccessTime.LowPart = info.ftLastAccessTime.dwLowDateTime;
    basic.LastAccessTime.HighPart = static_cast<LONG>(info.ftLastAccessTime.dwHighDateTime);
    basic.LastWriteTime.LowPart = info.ftLastWriteTime.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(info.ftLastWriteTime.dwHighDateTime);
    basic.FileAttributes = info.dwFileAttributes & kCopiedAttributes;
    return WriteCopy(folders, targetRoot, targetParts, size, basic);
}

// A stream's permission bits stand for the attributes: read-only where nobody may write.
TFileOpResult TCopyJob::RunFrom(const TCopySource& source, const TTreePath& target) {
    std::wstring root;
    std::vector<std::wstring> parts;
    if (TFileOpResult r = SplitBelowRoot(target, false, root, parts); !r.Ok()) return r;
    if (parts.back().size() > kNameMax) return Failure(TFileOpStep::CheckPaths, ENAMETOOLONG, "The target name is too long");
    if (!source.Read) return Refusal(TFileOpStep::OpenSource, EINVAL, "The source gives no bytes");
    stream_ = &source;
    FILE_BASIC_INFO basic{};
    basic.LastAccessTime = FileTimeFromNs(source.AccessTimeNs);
    basic.LastWriteTime = FileTimeFromNs(source.WriteTimeNs);
    if (source.Mode != 0 && (source.Mode & 0222) == 0) basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    TFolderCache::TImpl& folders = options_.Folders != nullptr ? options_.Folders->Impl() : ownFolders_.Impl();
    return WriteCopy(folders, root, parts, source.Size, basic);
}

TFileOpResult TCopyJob::WriteCopy(TFolderCache::TImpl& folders, const std::wstring& targetRoot,
                                  const std::vector<std::wstring>& targetParts, std::uint64_t size,
                                  const FILE_BASIC_INFO& copied) {
    const std::wstring& name = targetParts.back();
    TFolderCache::TImpl::TEntry* targetFolder = nullptr;
    if (TFileOpResult r = folders.Resolve(targetRoot, targetParts, targetParts.size() - 1, TFileOpStep::CreateFolder,
                                          "Cannot open the target folder", "written", &madeFolders_,
                                          &options_.FaultHook, targetFolder);
        !r.Ok())
        return r;
    dir_ = targetFolder->Long;
    if (!targetFolder->Swept) {
        targetFolder->Swept = true;
        SweepStaleTemps(dir_);
    }
    const std::wstring targetLong = dir_ + name;

    // What stands at the target now: nothing, a file (or a link to one) to replace, or a folder
    // (or a link to one, a junction), which is never replaced.
    const DWORD old = ::GetFileAttributesW(targetLong.c_str());
    if (old == INVALID_FILE_ATTRIBUTES && !IsMissing(::GetLastError()))
        return Win32Failure(TFileOpStep::CheckTarget, ::GetLastError(), "Cannot examine the target path");
    const bool replacing = old != INVALID_FILE_ATTRIBUTES;
    if (replacing && (old & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Refusal(TFileOpStep::CheckTarget, EISDIR, "A folder of the same name stands at the target path");
    if (replacing && (old & FILE_ATTRIBUTE_DEVICE) != 0)
        return Refusal(TFileOpStep::CheckTarget, EINVAL,
                       "A device of the same name stands at the target path; it is never replaced");
    // The file it replaces as the scan saw it (a look before the copy, not at its rename here).
    if (replacing && !detail::StillAsSeen(targetLong, options_.Replaced))
        return detail::ChangedSinceScan(TFileOpStep::CheckTarget, "Not replaced");

    // Created without sharing: while the copy holds it, no other process can open it, which is
    // what tells the clean-up of stale temporary files that it is in use.
    for (int attempt = 0; attempt < kTempAttempts && !out_.IsOpen(); ++attempt) {
        const std::wstring temp = dir_ + TempNameFor(name);
        if (const int e = Injected(TFileOpStep::CreateTemp); e != 0)
            return Failure(TFileOpStep::CreateTemp, e, "Cannot create a temporary file in the target folder");
        out_.Reset(::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (out_.IsOpen()) {
            temp_ = temp;
        } else if (const DWORD error = ::GetLastError(); error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return Win32Failure(TFileOpStep::CreateTemp, error, "Cannot create a temporary file in the target folder");
        }
    }
    if (!out_.IsOpen())
        return Refusal(TFileOpStep::CreateTemp, EEXIST, "Cannot create a temporary file in the target folder");

    if (TFileOpResult r = CopyData(size); !r.Ok()) return r;

    FILE_BASIC_INFO basic = copied;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (const int e = Injected(TFileOpStep::SetAttributes); e != 0)
        return Failure(TFileOpStep::SetAttributes, e, "Cannot set the modification time of the copy");
    if (!::SetFileInformationByHandle(out_.Get(), FileBasicInfo, &basic, sizeof basic))
        return Win32Failure(TFileOpStep::SetAttributes, ::GetLastError(), "Cannot set the modification time of the copy");

    // The name must never come to stand for a copy that is not on disk: an old file goes away
    // with the move, and a new name would otherwise survive a crash as an empty or cut file.
    if (const int e = Injected(TFileOpStep::Flush); e != 0)
        return Failure(TFileOpStep::Flush, e, "Cannot flush the copy to disk");
    if (!::FlushFileBuffers(out_.Get()))
        return Win32Failure(TFileOpStep::Flush, ::GetLastError(), "Cannot flush the copy to disk");
    if (!out_.Close()) return Win32Failure(TFileOpStep::Flush, ::GetLastError(), "Cannot close the copy");
    if (CancelRequested()) return Cancelled(TFileOpStep::Rename);
    if (replacing && options_.ReplacedToTrash) return RecycleOldAndPutInPlace(targetLong);

    // A read-only target is replaced all the same, as overwriting without asking means; it
    // keeps its attribute when the move fails. The move is written through to disk, the
    // folder's new entry with it.
    const bool unlocked = replacing && (old & FILE_ATTRIBUTE_READONLY) != 0 &&
                          ::SetFileAttributesW(targetLong.c_str(), old & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (const int e = Injected(TFileOpStep::Rename); e != 0) {
        if (unlocked) ::SetFileAttributesW(targetLong.c_str(), old);
        return Failure(TFileOpStep::Rename, e, "Cannot put the copy in place of the target");
    }
    // Looked at again just before the move: a file edited while the copy was made stays. Where
    // the scan saw nothing, or the look found nothing, the move takes only a free name, so that a
    // file that has appeared meanwhile is never replaced.
    const bool checked = options_.Replaced.Kind != TSeenFile::TKind::Unchecked;
    if (replacing && checked && !detail::StillAsSeen(targetLong, options_.Replaced)) {
        if (unlocked) ::SetFileAttributesW(targetLong.c_str(), old);
        return detail::ChangedSinceScan(TFileOpStep::CheckTarget, "Not replaced");
    }
    // Where replaced versions go to the Recycle Bin, a file that has appeared where nothing stood
    // is not destroyed for good either: the name must still be free.
    const bool mayReplace = replacing || (!checked && !options_.ReplacedToTrash);
    const DWORD moveFlags = (mayReplace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH;
    if (!::MoveFileExW(temp_.c_str(), targetLong.c_str(), moveFlags)) {
        const DWORD error = ::GetLastError();
        if (unlocked) ::SetFileAttributesW(targetLong.c_str(), old);
        if (!replacing && IsNameTaken(error)) {
            if (checked) return detail::ChangedSinceScan(TFileOpStep::CheckTarget, "Not replaced");
            return Refusal(TFileOpStep::Rename, EEXIST,
                           "Cannot put the copy in place of the target: a file came to stand at "
                           "its name meanwhile");
        }
        return Win32Failure(TFileOpStep::Rename, error, "Cannot put the copy in place of the target");
    }
    committed_ = true;
    return {};
}

// The Recycle Bin records the path a file has when it goes there, so that its Restore puts the
// file back at that path: the old version must go from its own name. The order is therefore:
// the copy whole and on disk under its temporary name, the old version checked against the scan
// at its name and recycled from there, and the copy moved to the freed name without replacing
// anything. The other orders are worse: taking the old version aside to a name of its own
// first (as where two names cannot be exchanged on Linux), or putting the copy in place with
// the old version kept under a backup name, would make the Recycle Bin record that other name.
// Here every moment leaves the user's data whole: before the recycle the old version is at its
// name (a recycle that fails leaves it there, never deleted for good instead); after it the old
// version is in the Recycle Bin and the copy is whole under its temporary name, which takes the
// target's name at once. Should that last move fail (a file took the name meanwhile), the step
// fails saying where the old version is, and the temporary file goes.
TFileOpResult TCopyJob::RecycleOldAndPutInPlace(const std::wstring& targetLong) {
    if (TFileOpResult r = detail::RecycleEntry(
            targetLong, "Cannot move the version that the copy replaces to the trash",
            options_.Replaced, TFileOpStep::CheckTarget, "Not replaced", options_.FaultHook);
        !r.Ok())
        return r;
    constexpr std::string_view kWhereOld = "; the old version is in the Recycle Bin";
    if (const int e = Injected(TFileOpStep::Rename); e != 0) {
        TFileOpResult r =
            Failure(TFileOpStep::Rename, e, "Cannot put the copy in place of the target");
        r.Reason += kWhereOld;
        return r;
    }
    if (!::MoveFileExW(temp_.c_str(), targetLong.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        TFileOpResult r =
            IsNameTaken(error)
                ? Refusal(TFileOpStep::Rename, EEXIST,
                          "Cannot put the copy in place of the target: a file came to stand at "
                          "its name meanwhile")
                : Win32Failure(TFileOpStep::Rename, error,
                               "Cannot put the copy in place of the target");
        r.Reason += kWhereOld;
        return r;
    }
    committed_ = true;
    return {};
}

// Copies `size` bytes in chunks, looking at the cancel flag and reporting progress between two
// chunks; a source that ends early or changed meanwhile fails the copy.
TFileOpResult TCopyJob::CopyData(std::uint64_t size) {
    if (stream_ != nullptr) {
        auto write = [this](const char* buf, std::size_t count, std::uint64_t) -> int {
            DWORD written = 0;
            if (!::WriteFile(out_.Get(), buf, static_cast<DWORD>(count), &written, nullptr))
                return ErrnoFromWin32(::GetLastError());
            return written == count ? 0 : EIO;
        };
        return detail::StreamBytes(*stream_, size, options_, kMaxBufferBytes, write,
                                   [](std::uint64_t) { return TFileOpResult{}; });
    }
    const std::size_t chunk = std::max<std::size_t>(options_.ChunkBytes, 4096);
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>({chunk, kMaxBufferBytes, size})));
    std::uint64_t done = 0;
    while (done < size) {
        if (CancelRequested()) return Cancelled(TFileOpStep::CopyData);
        if (const int e = Injected(TFileOpStep::CopyData); e != 0)
            return Failure(TFileOpStep::CopyData, e, "Cannot write the copy");
        const std::uint64_t chunkEnd = std::min<std::uint64_t>(done + chunk, size);
        while (done < chunkEnd) {
            const auto want = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), chunkEnd - done));
            DWORD got = 0;
            if (!::ReadFile(src_.Get(), buffer.data(), want, &got, nullptr))
                return Win32Failure(TFileOpStep::CopyData, ::GetLastError(), "Cannot read the source file");
            if (got == 0) return detail::SourceChanged(done, size);
            DWORD written = 0;
            if (!::WriteFile(out_.Get(), buffer.data(), got, &written, nullptr) || written != got)
                return Win32Failure(TFileOpStep::CopyData, ::GetLastError(), "Cannot write the copy");
            done += got;
        }
        Report(done);
    }
    if (size == 0) Report(0);
    // Nobody may write the source while the copy holds it; its size and time are looked at
    // again all the same, as a file that changed meanwhile would leave a copy of neither.
    BY_HANDLE_FILE_INFORMATION now;
    if (!::GetFileInformationByHandle(src_.Get(), &now))
        return Win32Failure(TFileOpStep::CopyData, ::GetLastError(), "Cannot read the source file");
    if (((static_cast<std::uint64_t>(now.nFileSizeHigh) << 32) | now.nFileSizeLow) != size ||
        now.ftLastWriteTime.dwLowDateTime != sourceWriteTime_.dwLowDateTime ||
        now.ftLastWriteTime.dwHighDateTime != sourceWriteTime_.dwHighDateTime)
        return detail::SourceChanged(size, size);
    return {};
}

void TCopyJob::Rollback() {
    if (committed_) return;
    out_.Close();
    if (!temp_.empty()) {
        ::SetFileAttributesW(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(temp_.c_str());
    }
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) ::RemoveDirectoryW(it->c_str());
}

} // namespace

std::string ErrorText(int error) {
    switch (error) {
    // Codes that the C runtime of Windows has no text for.
    case ECANCELED: return "Operation canceled";
    case ENOTEMPTY: return "Directory not empty";
    case EROFS: return "Read-only file system";
    case EXDEV: return "Invalid cross-device link";
    default: break;
    }
    const char* text = std::strerror(error);
    return text != nullptr && *text != 0 ? std::string(text) : "Unknown error " + std::to_string(error);
}

namespace {

// A plain path cut into its folder, as the root of a tree path, and the whole.
TTreePath InOwnFolder(const std::wstring& path) {
    const auto sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return {L".", L".\\" + path};
    const std::wstring root = path.substr(0, sep);
    return {root, root + L'\\' + path.substr(sep + 1)};
}

} // namespace

TFileOpResult CopyOneFile(const TTreePath& source, const TTreePath& target, const TCopyOptions& options) {
    TCopyJob job(options);
    return job.Run(source, target);
}

TFileOpResult WriteOneFile(const TCopySource& source, const TTreePath& target, const TCopyOptions& options) {
    TCopyJob job(options);
    return job.RunFrom(source, target);
}

TFileOpResult OpenTreeFileForCopy(const TTreePath& file, TReadFile& out, std::int64_t& writeTimeNs,
                                  std::int64_t& accessTimeNs, std::uint32_t& mode,
                                  TFolderCache* folders) {
    TFolderCache own;
    TFolderCache::TImpl& resolved = folders != nullptr ? folders->Impl() : own.Impl();
    THandle handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!UsablePath(file.Path)) return BadPath();
    if (TFileOpResult r = OpenCopySource(resolved, file, handle, info); !r.Ok()) return r;
    if (!TReadFileOpener::Adopt(out, static_cast<void*>(handle.Release())))
        return Failure(TFileOpStep::OpenSource, out.Error(), "Cannot open the source file");
    writeTimeNs = NsFromFileTime(info.ftLastWriteTime);
    accessTimeNs = NsFromFileTime(info.ftLastAccessTime);
    mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return {};
}

// On Windows each copy is written through and put in place at once (the move writes through
// to disk); the batch only hands the outcomes over in order.
struct TCopyBatch::TImpl {
    std::size_t Waiting = 0;
};

TCopyBatch::TCopyBatch() : impl_(std::make_unique<TImpl>()) {}
TCopyBatch::~TCopyBatch() = default;

std::size_t TCopyBatch::Pending() const { return impl_->Waiting; }

// Each copy is already in place: the batch only holds the answers back, a few at a time.
bool TCopyBatch::Full() const { return impl_->Waiting >= 64; }

TFileOpResult TCopyBatch::Add(const TTreePath& source, const TTreePath& target, const TCopyOptions& options) {
    TFileOpResult r = CopyOneFile(source, target, options);
    if (r.Ok()) ++impl_->Waiting;
    return r;
}

TFileOpResult TCopyBatch::Add(const TCopySource& source, const TTreePath& target, const TCopyOptions& options) {
    TFileOpResult r = WriteOneFile(source, target, options);
    if (r.Ok()) ++impl_->Waiting;
    return r;
}

std::vector<TFileOpResult> TCopyBatch::Commit() {
    std::vector<TFileOpResult> results(std::exchange(impl_->Waiting, 0));
    return results;
}

std::vector<TFileOpResult> TCopyBatch::TakeSettled() { return Commit(); }

TFileOpResult CopyOneFile(const NativeString& source, const NativeString& target, const TCopyOptions& options) {
    if (!UsablePath(source) || !UsablePath(target)) return BadPath();
    const auto sep = target.find_last_of(L"\\/");
    const std::wstring name = sep == std::wstring::npos ? target : target.substr(sep + 1);
    if (name.empty() || name == L"." || name == L"..")
        return Refusal(TFileOpStep::CheckPaths, EINVAL, "The target path names no file");
    if (name.size() > kNameMax) return Failure(TFileOpStep::CheckPaths, ENAMETOOLONG, "The target name is too long");
    const TTreePath to = InOwnFolder(target);
    TCopyJob job(options);
    // The target's own folder is its root, made with its missing parents as a plain path finds them.
    const std::wstring folder = LongPath(to.Root + L'\\');
    if (folder.empty()) return Refusal(TFileOpStep::CheckPaths, EINVAL, "The path cannot be made full");
    const DWORD a = ::GetFileAttributesW(folder.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_DIRECTORY)
            return Refusal(TFileOpStep::CreateFolder, ENOTDIR, "Cannot open the target folder: a file of that name is in the way");
        if (!IsMissing(error)) return Win32Failure(TFileOpStep::CreateFolder, error, "Cannot open the target folder");
        if (TFileOpResult r = job.MakeFolders(folder.substr(0, folder.size() - 1)); !r.Ok()) return r;
    } else if (!IsFolder(a)) {
        return Refusal(TFileOpStep::CreateFolder, ENOTDIR, "Cannot open the target folder: a file of that name is in the way");
    }
    return job.Run(InOwnFolder(source), to);
}

TFileOpResult DeleteOneFile(const TTreePath& file, TFolderCache* folders, const TSeenFile& seen) {
    std::wstring root;
    std::vector<std::wstring> parts;
    if (TFileOpResult r = SplitBelowRoot(file, false, root, parts); !r.Ok()) return r;
    TFolderCache own;
    TFolderCache::TImpl::TEntry* folder = nullptr;
    if (TFileOpResult r = (folders != nullptr ? *folders : own)
                              .Impl()
                              .Resolve(root, parts, parts.size() - 1, TFileOpStep::Delete, "Cannot delete the file",
                                       "deleted", nullptr, nullptr, folder);
        !r.Ok())
        return r;
    const std::wstring longPath = folder->Long + parts.back();
    // The entry itself: a link is deleted as a link, never what it names.
    const DWORD a = ::GetFileAttributesW(longPath.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Win32Failure(TFileOpStep::Delete, ::GetLastError(), "Cannot delete the file");
    // A folder where the scan saw a file has taken its place since.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && seen.Kind == TSeenFile::TKind::File)
        return detail::ChangedSinceScan(TFileOpStep::Delete, "Not deleted");
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return Refusal(TFileOpStep::Delete, EISDIR, "The path names a folder");
    if ((a & FILE_ATTRIBUTE_DEVICE) != 0)
        return Refusal(TFileOpStep::Delete, EINVAL, "The path names no file but a device; it is never deleted");
    if (!detail::StillAsSeen(longPath, seen)) return detail::ChangedSinceScan(TFileOpStep::Delete, "Not deleted");
    // A read-only file is deleted all the same, as deleting without asking means.
    const bool unlocked = (a & FILE_ATTRIBUTE_READONLY) != 0 &&
                          ::SetFileAttributesW(longPath.c_str(), a & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (!::DeleteFileW(longPath.c_str())) {
        const DWORD error = ::GetLastError();
        if (unlocked) ::SetFileAttributesW(longPath.c_str(), a);
        return Win32Failure(TFileOpStep::Delete, error, "Cannot delete the file");
    }
    return {};
}

TFileOpResult DeleteOneFile(const NativeString& path) {
    if (!UsablePath(path)) return BadPath();
    return DeleteOneFile(InOwnFolder(path));
}

bool RemoveStaleTemp(const TFolder& folder, const NativeString& name) {
    return folder.IsOpen() && IsOwnTempName(name) && RemoveStaleTempIn(folder.LongPath(), name);
}

TFileOpResult RemoveFolder(const NativeString& path) {
    if (!UsablePath(path)) return BadPath();
    const std::wstring longPath = LongPath(path);
    if (longPath.empty() || !::RemoveDirectoryW(longPath.c_str()))
        return Win32Failure(TFileOpStep::RemoveFolder, ::GetLastError(), "Cannot remove the folder");
    return {};
}

// A folder on another volume is reached only through a mount point, a reparse point that no
// path is resolved through: every folder the clean-up reaches lies on the root's volume.
void RemoveEmptyFolders(const TTreePath& folder, const TFolderFilter& mayRemove, bool oneFileSystem) {
    static_cast<void>(oneFileSystem);
    std::wstring root;
    std::vector<std::wstring> parts;
    if (!SplitBelowRoot(folder, true, root, parts).Ok()) return;
    TFolderCache cache;
    // From the folder up, one folder at a time; the root (no parts left) always stays.
    for (std::size_t count = parts.size(); count > 0; --count) {
        TFolderCache::TImpl::TEntry* e = nullptr;
        if (!cache.Impl()
                 .Resolve(root, parts, count, TFileOpStep::RemoveFolder, "Cannot open the folder", "removed", nullptr,
                          nullptr, e)
                 .Ok())
            return;
        const DWORD a = ::GetFileAttributesW(e->Long.c_str());
        if (!IsFolder(a) || IsReparsePoint(a)) return;
        if (!mayRemove(root + e->Rel, (a & FILE_ATTRIBUTE_HIDDEN) != 0)) return;
        // Fails, and the folder and those above it stay, while anything is left in it.
        if (!::RemoveDirectoryW(e->Long.c_str())) return;
    }
}

} // namespace platform
