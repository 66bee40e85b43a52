#include "support/TempTree.h"

#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

NativeString TempTree::Path(const std::string& rel) const {
    NativeString path = root_ + platform::NativeFromUtf8(rel);
    if constexpr (platform::kPathSep != '/')
        for (std::size_t i = root_.size(); i < path.size(); ++i)
            if (path[i] == '/') path[i] = platform::kPathSep;
    return path;
}

std::string Utf8(const NativeString& path) { return platform::Utf8FromNative(path); }

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

#ifdef _WIN32

namespace {

std::wstring LongForm(const std::wstring& path) { return L"\\\\?\\" + path; }

// Opens a file of the tree with the given access; throws when it cannot.
HANDLE OpenForTest(const std::wstring& path, DWORD access, DWORD disposition) {
    const HANDLE h = ::CreateFileW(LongForm(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   disposition, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + Utf8(path));
    return h;
}

// Creates a folder and its missing parents; paths of any length.
void CreateFolders(const std::wstring& folder) {
    if (::CreateDirectoryW(LongForm(folder).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return;
    const std::size_t sep = folder.find_last_of(L'\\', folder.size() - 2);
    if (::GetLastError() != ERROR_PATH_NOT_FOUND || sep == std::wstring::npos)
        throw std::runtime_error("cannot create " + Utf8(folder));
    CreateFolders(folder.substr(0, sep));
    if (!::CreateDirectoryW(LongForm(folder).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        throw std::runtime_error("cannot create " + Utf8(folder));
}

// Removes a folder with everything in it, whatever the attributes and the length of the paths.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    const HANDLE h = ::FindFirstFileW(LongForm(folder + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            ::SetFileAttributesW(LongForm(path).c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                RemoveTree(path);
            else if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                ::RemoveDirectoryW(LongForm(path).c_str());
            else
                ::DeleteFileW(LongForm(path).c_str());
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    ::SetFileAttributesW(LongForm(folder).c_str(), FILE_ATTRIBUTE_NORMAL);
    ::RemoveDirectoryW(LongForm(folder).c_str());
}

} // namespace

TempTree::TempTree() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
    wchar_t unique[16];
    for (unsigned attempt = ::GetCurrentProcessId() * 7919u + ::GetTickCount();; ++attempt) {
        std::swprintf(unique, 16, L"%08x", attempt);
        const std::wstring folder = std::wstring(base) + L"twinfold-test-" + unique;
        if (::CreateDirectoryW(folder.c_str(), nullptr)) {
            root_ = folder + L"\\";
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create a temporary folder");
    }
}

TempTree::~TempTree() { RemoveTree(root_.substr(0, root_.size() - 1)); }

void TempTree::MakeParents(const std::string& rel) {
    const NativeString p = Path(rel);
    CreateFolders(p.substr(0, p.find_last_of(L'\\')));
}

NativeString TempTree::Dir(const std::string& rel) {
    CreateFolders(Path(rel));
    return Path(rel);
}

NativeString TempTree::File(const std::string& rel, const std::string& content, std::time_t mtime) {
    MakeParents(rel);
    const NativeString p = Path(rel);
    const HANDLE h = OpenForTest(p, GENERIC_WRITE, CREATE_ALWAYS);
    DWORD written = 0;
    const bool ok = content.empty() || (::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written,
                                                    nullptr) && written == content.size());
    ::CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot write " + rel);
    if (mtime != 0) SetTime(rel, mtime);
    return p;
}

NativeString TempTree::SparseFile(const std::string& rel, std::uint64_t size, char last, std::time_t mtime) {
    MakeParents(rel);
    const NativeString p = Path(rel);
    const HANDLE h = OpenForTest(p, GENERIC_WRITE, CREATE_ALWAYS);
    DWORD unused = 0;
    ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr); // where it can be
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size - 1);
    DWORD written = 0;
    const bool ok = ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::WriteFile(h, &last, 1, &written, nullptr) &&
                    written == 1;
    ::CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot make sparse " + rel);
    if (mtime != 0) SetTime(rel, mtime);
    return p;
}

void TempTree::SetTime(const std::string& rel, std::time_t mtime, long nsec) {
    const auto ticks = (static_cast<std::int64_t>(mtime) + 11644473600LL) * 10'000'000LL + nsec / 100;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    const HANDLE h = OpenForTest(Path(rel), FILE_WRITE_ATTRIBUTES, OPEN_EXISTING);
    const bool ok = ::SetFileTime(h, nullptr, &ft, &ft);
    ::CloseHandle(h);
    if (!ok) throw std::runtime_error("SetFileTime failed on " + rel);
}

void TempTree::SetAttributes(const std::string& rel, std::uint32_t attributes) {
    if (!::SetFileAttributesW(LongForm(Path(rel)).c_str(), attributes))
        throw std::runtime_error("SetFileAttributesW failed on " + rel);
}

std::string TempTree::FolderLink(const NativeString& target, const std::string& rel) {
    const std::wstring link = LongForm(Path(rel));
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return "no folder link can be made here (error " + std::to_string(::GetLastError()) + ")";
    const DWORD a = ::GetFileAttributesW(link.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return "the folder link does not show as a reparse point here";
    return {};
}

#else

void TempTree::MakeParents(const std::string& rel) { fs::create_directories(fs::path(Path(rel)).parent_path()); }

NativeString TempTree::Dir(const std::string& rel) {
    fs::create_directories(Path(rel));
    return Path(rel);
}

namespace {

// The files that the tests move to the trash (deletes, and the versions that copies replace) go
// to a data folder of the test program's own beside its trees, never to the trash of the user
// who runs the tests; it goes when the program ends. A test that needs another sets its own.
class TTestDataHome {
  public:
    TTestDataHome() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/twinfold-test-data-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        path_ = tmpl;
        ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
    }
    ~TTestDataHome() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TTestDataHome(const TTestDataHome&) = delete;
    TTestDataHome& operator=(const TTestDataHome&) = delete;

  private:
    std::string path_;
};
const TTestDataHome testDataHome;

} // namespace

TempTree::TempTree() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/twinfold-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl + "/";
}

TempTree::~TempTree() {
    // Give back the rights a test took away, so that everything can be removed. A folder is
    // opened only after it was visited, so its own rights are back by then.
    std::error_code ec;
    ::chmod(root_.c_str(), 0700);
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    fs::remove_all(root_, ec);
}

NativeString TempTree::File(const std::string& rel, const std::string& content, std::time_t mtime) {
    MakeParents(rel);
    const std::string p = Path(rel);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p);
    if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        throw std::runtime_error("cannot write " + p);
    ::close(fd);
    if (mtime != 0) SetTime(rel, mtime);
    return p;
}

NativeString TempTree::SparseFile(const std::string& rel, std::uint64_t size, char last, std::time_t mtime) {
    MakeParents(rel);
    const std::string p = Path(rel);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::pwrite(fd, &last, 1, static_cast<off_t>(size - 1)) != 1)
        throw std::runtime_error("cannot make sparse " + p);
    ::close(fd);
    if (mtime != 0) SetTime(rel, mtime);
    return p;
}

void TempTree::SetTime(const std::string& rel, std::time_t mtime, long nsec) {
    struct timespec times[2] = {{mtime, nsec}, {mtime, nsec}};
    if (::utimensat(AT_FDCWD, Path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed on " + rel);
}

void TempTree::Symlink(const NativeString& target, const std::string& rel) {
    MakeParents(rel);
    if (::symlink(target.c_str(), Path(rel).c_str()) != 0) throw std::runtime_error("symlink failed");
}

void TempTree::Fifo(const std::string& rel) {
    MakeParents(rel);
    if (::mkfifo(Path(rel).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

void TempTree::Chmod(const std::string& rel, unsigned mode) {
    if (::chmod(Path(rel).c_str(), mode) != 0) throw std::runtime_error("chmod failed");
}

#endif
