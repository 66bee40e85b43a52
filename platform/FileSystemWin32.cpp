#include "platform/FileSystem.h"

#include "platform/LongPath.h"

#include <algorithm>
#include <cerrno>
#include <windows.h>
#include <winioctl.h>

namespace platform {

namespace {

TFileTime FromFileTime(const FILETIME& ft) {
    return static_cast<TFileTime>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// A symbolic link or a junction (mount point): a name that stands for another file or folder.
// Other reparse points (cloud placeholders, deduplicated files) are the files they look like.
bool IsLink(DWORD attributes, DWORD reparseTag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// What a link names, as a lookup sees it; false when it names nothing.
bool FollowLink(const std::wstring& longPath, TFindData& out) {
    const HANDLE h = ::CreateFileW(longPath.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    if (!ok) return false;
    out.Attributes = info.dwFileAttributes;
    out.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.WriteTime = FromFileTime(info.ftLastWriteTime);
    out.Regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    if (!out.Regular) out.Size = 0;
    return true;
}

// Everything but the name, from a directory search entry; a link is followed to what it names.
bool FillFindData(const WIN32_FIND_DATAW& fd, const std::wstring& longPath, TFindData& out) {
    if (IsLink(fd.dwFileAttributes, fd.dwReserved0)) return FollowLink(longPath, out);
    out.Attributes = fd.dwFileAttributes;
    out.Regular = (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    out.Size = out.Regular ? (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow : 0;
    out.WriteTime = FromFileTime(fd.ftLastWriteTime);
    return true;
}

TEntryKind KindOf(const WIN32_FIND_DATAW& fd, const std::wstring& longPath) {
    const DWORD a = fd.dwFileAttributes;
    if ((a & (kAttrVolumeLabel | FILE_ATTRIBUTE_DEVICE)) != 0) return TEntryKind::Skipped;
    // A folder that is a reparse point (a junction, a link to a folder, a mounted volume) is
    // never entered: it may lead anywhere.
    if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return TEntryKind::Skipped;
    if (IsLink(a, fd.dwReserved0)) {
        // A link to a file is the file it names.
        TFindData target;
        return FollowLink(longPath, target) && target.Regular ? TEntryKind::File : TEntryKind::Skipped;
    }
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TEntryKind::Directory : TEntryKind::File;
}

bool IsDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Runs `each` on every entry of a directory search but "." and "..". True when the search
// ran to its end (also when it found nothing), false when it could not be made or broke off.
// `error`, when given, gets the reason of a failure as an errno value.
template <class Each> bool SearchEach(const std::wstring& pattern, Each each, int* error = nullptr) {
    WIN32_FIND_DATAW fd;
    const HANDLE h = ::FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND) return true;
        if (error) *error = ErrnoFromWin32(e);
        return false;
    }
    do {
        if (!IsDotOrDotDot(fd.cFileName)) each(fd);
    } while (::FindNextFileW(h, &fd));
    const DWORD e = ::GetLastError();
    ::FindClose(h);
    if (e == ERROR_NO_MORE_FILES) return true;
    if (error) *error = ErrnoFromWin32(e);
    return false;
}

// 0 when the path names a folder that may be opened: a root may be a link or junction
// (`allowReparse`), a folder below it must not be one. Otherwise an errno value.
int FolderPathError(const std::wstring& longPath, bool allowReparse) {
    const DWORD a = ::GetFileAttributesW(longPath.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return ErrnoFromWin32(::GetLastError());
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    if (!allowReparse && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
    return 0;
}

// Names in the order of the file system's letter-case rules (the system's upper-case table).
bool NameLess(const NativeString& a, const NativeString& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_LESS_THAN;
}

NativeString BaseName(const NativeString& path) {
    const auto end = path.find_last_not_of(L"\\/");
    if (end == NativeString::npos) return path;
    const auto start = path.find_last_of(L"\\/:", end);
    const std::size_t from = start == NativeString::npos ? 0 : start + 1;
    return path.substr(from, end - from + 1);
}

} // namespace

NativeChar FoldNameChar(NativeChar c) {
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<NativeChar>(c - L'a' + L'A') : c;
    if (c >= 0xD800 && c < 0xE000) return c;
    wchar_t one = c;
    ::CharUpperBuffW(&one, 1);
    return one;
}

bool IsHiddenName(const NativeString&) { return false; }

bool IsNotThereError(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

bool IsResourceError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR;
}

TFolder::~TFolder() = default;

TFolder TFolder::Open(const NativeString& path) {
    std::wstring longPath = platform::LongPath(WithTrailingSep(path));
    if (longPath.empty()) return Failure(ENOENT);
    if (const int error = FolderPathError(longPath, true)) return Failure(error);
    return TFolder(std::move(longPath));
}

TFolder TFolder::OpenForLookup(const NativeString& path) { return Open(path); }

// Windows has no separate right to search a folder that the scan could meet.
bool TFolder::CanSearch() const { return IsOpen(); }

TFolder TFolder::OpenChild(const NativeString& name) const {
    // The listing has just shown a real folder of that name (no reparse point); a search in it
    // tells if it went.
    if (!IsOpen()) return Failure(error_);
    return TFolder(path_ + name + L'\\');
}

TFolder TFolder::OpenChildForLookup(const NativeString& name) const {
    if (!IsOpen()) return Failure(error_);
    std::wstring longPath = path_ + name + L'\\';
    if (const int error = FolderPathError(longPath, false)) return Failure(error);
    return TFolder(std::move(longPath));
}

bool TFolder::Search(const NativeString& pattern, std::vector<TDirEntry>& out, int* error) const {
    out.clear();
    if (!IsOpen()) {
        if (error) *error = error_;
        return false;
    }
    if (pattern.empty() || pattern.find_first_of(L"\\/") != NativeString::npos) return false;
    const bool ok = SearchEach(
        path_ + pattern,
        [&](const WIN32_FIND_DATAW& fd) {
            TDirEntry& e = out.emplace_back();
            e.Name = fd.cFileName;
            e.Kind = KindOf(fd, path_ + e.Name);
            e.Hidden = (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        },
        error);
    if (!ok) out.clear();
    return ok;
}

bool TFolder::List(std::vector<TDirEntry>& out, int* error) const { return Search(L"*", out, error); }

bool TFolder::ListExistingNames(std::vector<NativeString>& out) const {
    out.clear();
    if (!IsOpen()) return false;
    const bool ok = SearchEach(path_ + L"*", [&](const WIN32_FIND_DATAW& fd) {
        if (IsDotOrDotDot(fd.cFileName)) return;
        if (KindOf(fd, path_ + fd.cFileName) == TEntryKind::File) out.emplace_back(fd.cFileName);
    });
    if (!ok) {
        out.clear();
        return false;
    }
    std::sort(out.begin(), out.end(), NameLess);
    return true;
}

bool ContainsName(const std::vector<NativeString>& sortedNames, const NativeString& name) {
    return std::binary_search(sortedNames.begin(), sortedNames.end(), name, NameLess);
}

bool TFolder::Lookup(const NativeChar* name, TFindData& out) const { return LookupError(name, out) == 0; }

int TFolder::LookupError(const NativeChar* name, TFindData& out) const {
    if (!IsOpen()) return error_ != 0 ? error_ : ENOENT;
    const std::wstring longPath = path_ + name;
    WIN32_FIND_DATAW fd;
    const HANDLE h = ::FindFirstFileW(longPath.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return ErrnoFromWin32(::GetLastError());
    ::FindClose(h);
    if (FillFindData(fd, longPath, out)) return 0;
    return ENOENT; // a dangling link
}

bool TFolder::IsLink(const NativeChar* name) const {
    if (!IsOpen()) return false;
    const DWORD attributes = ::GetFileAttributesW((path_ + name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// No folder that is a mount point is entered below a root here (it is a reparse point).
bool TFolder::Place(TFolderPlace&) const { return false; }

bool FindFile(const NativeString& path, TFindData& out) {
    const std::wstring longPath = LongPath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (longPath.empty() || !::GetFileAttributesExW(longPath.c_str(), GetFileExInfoStandard, &data)) return false;
    out.Name = BaseName(path);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FollowLink(longPath, out);
    out.Attributes = data.dwFileAttributes;
    out.Regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    out.Size = out.Regular ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
    out.WriteTime = FromFileTime(data.ftLastWriteTime);
    return true;
}

bool FileTimeToLocalCivil(TFileTime t, TCivilTime& out) {
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
    SYSTEMTIME st;
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &st)) return false;
    out.Year = st.wYear;
    out.Month = st.wMonth;
    out.Day = st.wDay;
    out.Hour = st.wHour;
    out.Minute = st.wMinute;
    out.Second = st.wSecond;
    return true;
}

TReadFile::~TReadFile() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
}

bool TReadFile::Adopt(void* handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = ErrnoFromWin32(::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !::GetFileSizeEx(handle, &size)) {
        error_ = EINVAL;
        ::CloseHandle(handle);
        return false;
    }
    handle_ = handle;
    length_ = static_cast<std::uint64_t>(size.QuadPart);
    sparse_ = (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
    return true;
}

namespace {
HANDLE OpenForReading(const std::wstring& longPath) {
    if (longPath.empty()) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}
} // namespace

bool TReadFile::Open(const NativeString& path) {
    if (handle_ != nullptr) return false;
    return Adopt(OpenForReading(platform::LongPath(path)));
}

bool TReadFile::OpenLookedUp(const TFolder& folder, const NativeChar* name) {
    if (handle_ != nullptr) return false;
    if (!folder.IsOpen()) {
        error_ = folder.Error() != 0 ? folder.Error() : ENOENT;
        return false;
    }
    return Adopt(OpenForReading(folder.LongPath() + name));
}

std::int64_t TReadFile::Read(void* buf, std::size_t count) {
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < count) {
        const auto part = static_cast<DWORD>(std::min<std::size_t>(count - done, std::size_t{1} << 30));
        DWORD n = 0;
        if (!::ReadFile(handle_, p + done, part, &n, nullptr)) {
            error_ = ErrnoFromWin32(::GetLastError());
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return static_cast<std::int64_t>(done);
}

std::uint64_t TReadFile::HoleEnd(std::uint64_t pos) const {
    if (pos >= length_) return pos;
    FILE_ALLOCATED_RANGE_BUFFER query, range;
    query.FileOffset.QuadPart = static_cast<LONGLONG>(pos);
    query.Length.QuadPart = static_cast<LONGLONG>(length_ - pos);
    DWORD returned = 0;
    // Only the first allocated range from `pos` on is asked for: a full buffer reports
    // ERROR_MORE_DATA, which is no failure here.
    const BOOL ok = ::DeviceIoControl(handle_, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &range,
                                      sizeof range, &returned, nullptr);
    if (!ok && ::GetLastError() != ERROR_MORE_DATA) return pos;
    if (returned < sizeof range) return length_; // nothing allocated up to the end
    const auto start = static_cast<std::uint64_t>(range.FileOffset.QuadPart);
    return start > pos ? std::min(start, length_) : pos;
}

bool TReadFile::Seek(std::uint64_t pos) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(pos);
    return ::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0;
}

void RaiseOpenFileLimit() {}

std::size_t OpenFileLimit() { return SIZE_MAX; }

namespace {
bool FolderIdOf(const std::wstring& longPath, TFolderId& id, std::wstring* finalPath) {
    // Opening follows links and junctions: what counts is the folder they lead to.
    const HANDLE h = ::CreateFileW(longPath.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    if (ok && finalPath != nullptr) {
        std::wstring buf(32768, L'\0');
        const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n > 0 && n < buf.size()) finalPath->assign(buf.data(), n);
        else *finalPath = longPath;
    }
    ::CloseHandle(h);
    if (!ok) return false;
    id.first = info.dwVolumeSerialNumber;
    id.second = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}
} // namespace

std::optional<TFolderId> FolderIdentity(const NativeString& path) {
    const std::wstring longPath = LongPath(WithTrailingSep(path));
    TFolderId id{};
    if (longPath.empty()) return std::nullopt;
    const DWORD a = ::GetFileAttributesW(longPath.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0 || !FolderIdOf(longPath, id, nullptr))
        return std::nullopt;
    return id;
}

// By the folder's path: the folder held for listing is named by its path on Windows.
std::optional<TFolderId> TFolder::Identity() const {
    TFolderId id{};
    if (!IsOpen() || !FolderIdOf(path_, id, nullptr)) return std::nullopt;
    return id;
}

// By the folder's real path (links and junctions resolved) and its parents.
std::vector<TFolderId> FolderChain(const NativeString& path) {
    std::vector<TFolderId> chain;
    TFolderId id{};
    std::wstring real;
    const std::wstring longPath = LongPath(path);
    if (longPath.empty() || !FolderIdOf(longPath, id, &real)) return chain;
    while (!real.empty() && (real.back() == L'\\' || real.back() == L'/')) real.pop_back();
    // The identity by the real path as well: some file systems report the link's own.
    if (!FolderIdOf(real + L'\\', id, nullptr)) return chain;
    chain.push_back(id);
    for (;;) {
        const auto cut = real.find_last_of(L"\\/");
        if (cut == std::wstring::npos) break;
        real.resize(cut);
        // "\\?\C:" needs its separator to name the volume's root folder.
        if (!FolderIdOf(real + L'\\', id, nullptr)) break;
        if (chain.back() == id) break;
        chain.push_back(id);
    }
    return chain;
}

std::int32_t CurrentUtcOffsetSeconds() {
    // What FileTimeToLocalFileTime adds to every file time now.
    FILETIME utc, local;
    ::GetSystemTimeAsFileTime(&utc);
    if (!::FileTimeToLocalFileTime(&utc, &local)) return 0;
    const auto u = static_cast<std::int64_t>((static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
    const auto l = static_cast<std::int64_t>((static_cast<std::uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime);
    return static_cast<std::int32_t>((l - u) / 10'000'000LL);
}

// A listing holds no handle across calls here, and the walk's own reads are the only ones.
struct TFolderReadAhead::TImpl {};

TFolderReadAhead::TFolderReadAhead(const std::vector<NativeString>&, unsigned) : impl_(std::make_unique<TImpl>()) {}
TFolderReadAhead::~TFolderReadAhead() = default;
std::size_t TFolderReadAhead::Handles() const { return 0; }
void TFolderReadAhead::Ahead(std::vector<TFolderRef>) {}

} // namespace platform
