#include "platform/LongPath.h"

#include "platform/Utf8.h"

#include <cerrno>
#include <vector>
#include <windows.h>

namespace platform {

namespace {

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDrivePath(const std::wstring& p) {
    return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
           IsSep(p[2]);
}

bool IsUncPath(const std::wstring& p) {
    return p.size() > 2 && IsSep(p[0]) && IsSep(p[1]) && !IsSep(p[2]) && p[2] != L'?' && p[2] != L'.';
}

// `prefix` followed by the names of `rest` with "." and ".." resolved; `fixed` leading names
// (the server and share of a UNC path) are never climbed above.
std::wstring Join(std::wstring prefix, const std::wstring& rest, std::size_t fixed) {
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < rest.size();) {
        while (i < rest.size() && IsSep(rest[i])) ++i;
        std::size_t end = i;
        while (end < rest.size() && !IsSep(rest[end])) ++end;
        if (end == i) break;
        std::wstring name = rest.substr(i, end - i);
        i = end;
        if (name == L"." && names.size() >= fixed) continue;
        if (name == L".." && names.size() >= fixed) {
            if (names.size() > fixed) names.pop_back();
            continue;
        }
        names.push_back(std::move(name));
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) prefix.push_back(L'\\');
        prefix += names[k];
    }
    if (!rest.empty() && IsSep(rest.back()) && !names.empty()) prefix.push_back(L'\\');
    return prefix;
}

} // namespace

std::wstring LongPath(const std::wstring& path) {
    if (path.empty()) return {};
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
    if (IsDrivePath(path)) return Join(L"\\\\?\\" + path.substr(0, 2) + L"\\", path.substr(3), 0);
    if (IsUncPath(path)) return Join(L"\\\\?\\UNC\\", path.substr(2), 2);
    // Relative to the working folder or to the current drive: the system makes it full.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return {};
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    if (IsDrivePath(full) || IsUncPath(full)) return LongPath(full);
    return {};
}

int ErrnoFromWin32(unsigned long error) {
    switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return EBUSY;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_OPERATION_ABORTED:
    case ERROR_CANCELLED: return ECANCELED;
    default: return EIO;
    }
}

std::string Win32ErrorText(unsigned long error) {
    constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t buf[512];
    DWORD n = ::FormatMessageW(kFlags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
    if (n == 0) n = ::FormatMessageW(kFlags, nullptr, error, 0, buf, 512, nullptr);
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' || buf[n - 1] == L'.')) --n;
    if (n == 0) return "Windows error " + std::to_string(error);
    return Utf8FromNative(std::wstring_view(buf, n));
}

} // namespace platform
