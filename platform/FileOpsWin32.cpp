#include "platform/FileOps.h"

#include "platform/FileOpsResult.h"
#include "platform/LongPath.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>
#include <windows.h>

namespace platform {

using detail::BadPath;
using detail::Cancelled;
using detail::Failure;
using detail::Refusal;
using detail::UsablePath;

namespace {

constexpr std::size_t kNameMax = 255; // UTF-16 units of one name
constexpr std::wstring_view kTempTag = L".twinfold-";
constexpr std::size_t kTempRandomChars = 6;
constexpr int kTempAttempts = 64;
constexpr std::size_t kMaxBufferBytes = std::size_t{1} << 20;

// The attribute bits a copy takes over from its source, as the shell's copy does.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A failed Windows call: what could not be done, and the system's reason.
TFileOpResult Win32Failure(TFileOpStep step, DWORD error, std::string_view what) {
    return Refusal(step, ErrnoFromWin32(error), std::string(what) + ": " + Win32ErrorText(error));
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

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

// One copy in progress. Whatever it made (the temporary file, folders) is removed again unless
// the copy was committed, also when a callback throws.
class TCopyJob : private detail::TCopyControl {
  public:
    explicit TCopyJob(const TCopyOptions& options) : TCopyControl(options) {}
    ~TCopyJob() { Rollback(); }
    TCopyJob(const TCopyJob&) = delete;
    TCopyJob& operator=(const TCopyJob&) = delete;

    TFileOpResult Run(const NativeString& source, const NativeString& target);

  private:
    TFileOpResult MakeFolders(const std::wstring& folder);
    TFileOpResult OpenTargetFolder();
    TFileOpResult CopyData(std::uint64_t size);
    void Rollback();

    THandle src_;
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

TFileOpResult TCopyJob::OpenTargetFolder() {
    const std::wstring folder = dir_.substr(0, dir_.size() - 1);
    const DWORD a = ::GetFileAttributesW(dir_.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
        if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
        return Refusal(TFileOpStep::CreateFolder, ENOTDIR, "Cannot open the target folder: a file of that name is in the way");
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_DIRECTORY)
        return Refusal(TFileOpStep::CreateFolder, ENOTDIR, "Cannot open the target folder: a file of that name is in the way");
    if (!IsMissing(error)) return Win32Failure(TFileOpStep::CreateFolder, error, "Cannot open the target folder");
    return MakeFolders(folder);
}

TFileOpResult TCopyJob::Run(const NativeString& source, const NativeString& target) {
    if (!UsablePath(source) || !UsablePath(target)) return BadPath();
    const auto sep = target.find_last_of(L"\\/");
    const std::wstring name = sep == std::wstring::npos ? target : target.substr(sep + 1);
    if (name.empty() || name == L"." || name == L"..")
        return Refusal(TFileOpStep::CheckPaths, EINVAL, "The target path names no file");
    if (name.size() > kNameMax) return Failure(TFileOpStep::CheckPaths, ENAMETOOLONG, "The target name is too long");
    const std::wstring sourceLong = LongPath(source);
    dir_ = LongPath(sep == std::wstring::npos ? std::wstring(L".\\") : target.substr(0, sep + 1));
    if (sourceLong.empty() || dir_.empty()) return Refusal(TFileOpStep::CheckPaths, EINVAL, "The path cannot be made full");
    if (dir_.back() != L'\\') dir_.push_back(L'\\');
    const std::wstring targetLong = dir_ + name;

    // The source: a file, or a link to one. Others may read it meanwhile, nobody may write it.
    src_.Reset(::CreateFileW(sourceLong.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!src_.IsOpen()) return Win32Failure(TFileOpStep::OpenSource, ::GetLastError(), "Cannot open the source file");
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(src_.Get(), &info))
        return Win32Failure(TFileOpStep::OpenSource, ::GetLastError(), "Cannot open the source file");
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Refusal(TFileOpStep::OpenSource, EISDIR, "The source is a folder");
    if (::GetFileType(src_.Get()) != FILE_TYPE_DISK)
        return Refusal(TFileOpStep::OpenSource, EINVAL, "The source is not a regular file");
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;

    if (TFileOpResult r = OpenTargetFolder(); !r.Ok()) return r;

    // What stands at the target now: nothing, a file to replace, or a folder (or a link to one),
    // which is never replaced.
    const DWORD old = ::GetFileAttributesW(targetLong.c_str());
    if (old == INVALID_FILE_ATTRIBUTES && !IsMissing(::GetLastError()))
        return Win32Failure(TFileOpStep::CheckTarget, ::GetLastError(), "Cannot examine the target path");
    const bool replacing = old != INVALID_FILE_ATTRIBUTES;
    if (replacing && (old & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Refusal(TFileOpStep::CheckTarget, EISDIR, "A folder of the same name stands at the target path");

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

    // The source's times and attribute bits; the creation time is the copy's own.
    FILE_BASIC_INFO basic{};
    basic.LastAccessTime.LowPart = info.ftLastAccessTime.dwLowDateTime;
    basic.LastAccessTime.HighPart = static_cast<LONG>(info.ftLastAccessTime.dwHighDateTime);
    basic.LastWriteTime.LowPart = info.ftLastWriteTime.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(info.ftLastWriteTime.dwHighDateTime);
    basic.FileAttributes = info.dwFileAttributes & kCopiedAttributes;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (const int e = Injected(TFileOpStep::SetAttributes); e != 0)
        return Failure(TFileOpStep::SetAttributes, e, "Cannot set the modification time of the copy");
    if (!::SetFileInformationByHandle(out_.Get(), FileBasicInfo, &basic, sizeof basic))
        return Win32Failure(TFileOpStep::SetAttributes, ::GetLastError(), "Cannot set the modification time of the copy");

    // The old file goes away with the move, so the new one must be on disk by then.
    if (const int e = Injected(TFileOpStep::Flush); e != 0)
        return Failure(TFileOpStep::Flush, e, "Cannot flush the copy to disk");
    if (replacing && !::FlushFileBuffers(out_.Get()))
        return Win32Failure(TFileOpStep::Flush, ::GetLastError(), "Cannot flush the copy to disk");
    if (!out_.Close()) return Win32Failure(TFileOpStep::Flush, ::GetLastError(), "Cannot close the copy");
    if (CancelRequested()) return Cancelled(TFileOpStep::Rename);

    // A read-only target is replaced all the same, as overwriting without asking means; it
    // keeps its attribute when the move fails.
    const bool unlocked = replacing && (old & FILE_ATTRIBUTE_READONLY) != 0 &&
                          ::SetFileAttributesW(targetLong.c_str(), old & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (const int e = Injected(TFileOpStep::Rename); e != 0) {
        if (unlocked) ::SetFileAttributesW(targetLong.c_str(), old);
        return Failure(TFileOpStep::Rename, e, "Cannot put the copy in place of the target");
    }
    if (!::MoveFileExW(temp_.c_str(), targetLong.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        if (unlocked) ::SetFileAttributesW(targetLong.c_str(), old);
        return Win32Failure(TFileOpStep::Rename, error, "Cannot put the copy in place of the target");
    }
    committed_ = true;
    return {};
}

// Copies `size` bytes (fewer when the source ends early) in chunks, looking at the cancel flag
// and reporting progress between two chunks.
TFileOpResult TCopyJob::CopyData(std::uint64_t size) {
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
            if (got == 0) {
                Report(done);
                return {}; // the source ended early
            }
            DWORD written = 0;
            if (!::WriteFile(out_.Get(), buffer.data(), got, &written, nullptr) || written != got)
                return Win32Failure(TFileOpStep::CopyData, ::GetLastError(), "Cannot write the copy");
            done += got;
        }
        Report(done);
    }
    if (size == 0) Report(0);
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

TFileOpResult CopyOneFile(const NativeString& source, const NativeString& target, const TCopyOptions& options) {
    TCopyJob job(options);
    return job.Run(source, target);
}

TFileOpResult DeleteOneFile(const NativeString& path) {
    if (!UsablePath(path)) return BadPath();
    const std::wstring longPath = LongPath(path);
    const DWORD a = longPath.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(longPath.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Win32Failure(TFileOpStep::Delete, ::GetLastError(), "Cannot delete the file");
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return Refusal(TFileOpStep::Delete, EISDIR, "The path names a folder");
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

TFileOpResult RemoveFolder(const NativeString& path) {
    if (!UsablePath(path)) return BadPath();
    const std::wstring longPath = LongPath(path);
    if (longPath.empty() || !::RemoveDirectoryW(longPath.c_str()))
        return Win32Failure(TFileOpStep::RemoveFolder, ::GetLastError(), "Cannot remove the folder");
    return {};
}

} // namespace platform
