// The mapped file on Windows: a read-only view of the file. Windows refuses to shorten a file
// while a view of it is mapped, so no read can meet a lost page and no fault guard is needed; a
// file replaced or rewritten under the same name shows in ChangedOnDisk.
#include "pairview/PairText.h"

#include "platform/LongPath.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <cstring>

#include <windows.h>

namespace pairview {

namespace {

// What identifies a file and its state: volume, file index, size, time, attributes.
struct TFileState {
    std::uint64_t Device = 0, Index = 0, Size = 0;
    ::timespec ModTime{};
    unsigned Attributes = 0;
};

TFileState StateOf(const BY_HANDLE_FILE_INFORMATION& info) {
    TFileState state;
    state.Device = info.dwVolumeSerialNumber;
    state.Index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // 100-nanosecond steps since 1601 to a time since 1970.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    constexpr std::uint64_t kTicksTo1970 = 116444736000000000ULL;
    const std::int64_t since1970 = static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kTicksTo1970);
    state.ModTime.tv_sec = static_cast<std::time_t>(since1970 / 10000000);
    state.ModTime.tv_nsec = static_cast<long>((since1970 % 10000000) * 100);
    state.Attributes = info.dwFileAttributes;
    return state;
}

// The state of what `path` names now; false when it names nothing that can be asked.
bool StateAt(const std::wstring& path, TFileState& state) {
    // No access asked for: works on a file others hold open, and on folders.
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (ok) state = StateOf(info);
    return ok;
}

} // namespace

TMappedFile::~TMappedFile() { Close(); }

void TMappedFile::Close() {
    if (data_ != nullptr && mappedLength_ != 0) UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
    mappedLength_ = 0;
}

bool TMappedFile::Open(const std::string& path) {
    Close();
    path_ = path;
    error_.clear();
    errorCode_ = 0;
    const std::wstring wide = platform::LongPath(platform::NativeFromUtf8(path));
    auto fail = [this](DWORD code, int errnoValue = 0) {
        errorCode_ = errnoValue != 0 ? errnoValue : platform::ErrnoFromWin32(code);
        error_ = errnoValue != 0 ? std::string(std::strerror(errnoValue)) : platform::Win32ErrorText(code);
        return false;
    };
    auto remember = [this](const TFileState& state) {
        device_ = state.Device;
        inode_ = state.Index;
        statSize_ = state.Size;
        mtime_ = state.ModTime;
        mode_ = state.Attributes;
    };
    // What the path named at opening, for ChangedOnDisk, also when it cannot be read.
    TFileState seen;
    existed_ = !wide.empty() && StateAt(wide, seen);
    if (existed_) remember(seen);
    if (wide.empty()) return fail(ERROR_INVALID_NAME);
    if (existed_ && (seen.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(0, EISDIR);

    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(GetLastError());
    // No device, pipe or console: only a file on a disk is read.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return fail(0, ENODEV);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        return fail(code);
    }
    existed_ = true;
    const TFileState state = StateOf(info);
    remember(state);
    size_ = state.Size;
    if (size_ != 0) {
        const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        const DWORD code = GetLastError();
        if (mapping != nullptr) CloseHandle(mapping); // the view keeps the mapping
        if (view == nullptr) {
            size_ = 0;
            CloseHandle(file);
            return fail(code);
        }
        data_ = static_cast<const char*>(view);
        mappedLength_ = static_cast<std::size_t>(size_);
    }
    CloseHandle(file);
    return true;
}

void TMappedFile::ReleasePages() const {
    // Unlocking pages that are not locked takes them out of the process's working set; the view
    // is read-only, so none differs from the file's.
    if (mappedLength_ != 0) VirtualUnlock(const_cast<char*>(data_), mappedLength_);
}

bool TMappedFile::Faulted() const { return false; }

bool TMappedFile::ChangedOnDisk() const {
    if (path_.empty()) return false;
    TFileState now;
    const std::wstring wide = platform::LongPath(platform::NativeFromUtf8(path_));
    const bool exists = !wide.empty() && StateAt(wide, now);
    if (exists != existed_) return true; // gone, or there now
    if (!exists) return false;
    return now.Size != statSize_ || now.ModTime.tv_sec != mtime_.tv_sec || now.ModTime.tv_nsec != mtime_.tv_nsec ||
           now.Device != device_ || now.Index != inode_ || now.Attributes != mode_;
}

} // namespace pairview
