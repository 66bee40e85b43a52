#include "platform/FileSystem.h"
#include "platform/FileOpsPosixInternal.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <thread>
#include <sys/resource.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::int64_t kUnixEpochIn1601Seconds = 11644473600LL;

// Everything but the name, which only the lookup by full path fills in.
void FillFindData(const NativeChar* name, const struct stat& st, TFindData& out) {
    out.Attributes = 0;
    if (S_ISDIR(st.st_mode)) out.Attributes |= kAttrDirectory;
    if (name[0] == '.') out.Attributes |= kAttrHidden;
    out.Size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.WriteTime = detail::FileTimeOf(st.st_mtim); // as the operations compare it
    out.Regular = S_ISREG(st.st_mode);
    out.Device = static_cast<std::uint64_t>(st.st_dev);
    out.Inode = static_cast<std::uint64_t>(st.st_ino);
}

NativeString BaseName(const NativeString& path) {
    auto end = path.find_last_not_of(kPathSep);
    if (end == NativeString::npos) return path;
    auto start = path.find_last_of(kPathSep, end);
    return path.substr(start == NativeString::npos ? 0 : start + 1, end - (start == NativeString::npos ? 0 : start + 1) + 1);
}

int OpenDirAt(int dirfd, const char* name, int extra) {
    int fd;
    do {
        fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Kind of an entry whose d_type did not settle it: follow a link to see what it names. A
// folder that may be read but not searched cannot tell: `denied` is set then.
TEntryKind KindByStat(int dirfd, const char* name, bool& denied) {
    struct stat st{};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        denied = denied || errno == EACCES;
        return TEntryKind::Skipped;
    }
    if (S_ISDIR(st.st_mode)) return TEntryKind::Directory;
    if (S_ISREG(st.st_mode)) return TEntryKind::File;
    if (!S_ISLNK(st.st_mode)) return TEntryKind::Skipped;
    if (::fstatat(dirfd, name, &st, 0) != 0) return TEntryKind::Skipped; // dangling
    return S_ISREG(st.st_mode) ? TEntryKind::File : TEntryKind::Skipped;
}

// The fixed head of a getdents64 record; the name follows the type byte.
struct LinuxDirent64Head {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};
constexpr std::size_t kDirentNameOffset = offsetof(LinuxDirent64Head, d_type) + 1;

} // namespace

bool IsHiddenName(const NativeString& name) { return !name.empty() && name[0] == '.'; }

bool IsNotThereError(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

bool IsResourceError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR;
}

TFolder::~TFolder() {
    if (fd_ >= 0) ::close(fd_);
}

TFolder& TFolder::operator=(TFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        listed_ = other.listed_;
        other.fd_ = -1;
    }
    return *this;
}

TFolder TFolder::FromFd(int fd) {
    if (fd < 0) return Failure(errno);
    TFolder f;
    f.fd_ = fd;
    return f;
}

std::optional<TFolderId> TFolder::Identity() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return TFolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<TFolderId> FolderIdentity(const NativeString& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return TFolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool TFolder::CanSearch() const { return fd_ >= 0 && ::faccessat(fd_, ".", X_OK, AT_EACCESS) == 0; }

TFolder TFolder::Open(const NativeString& path) { return FromFd(OpenDirAt(AT_FDCWD, path.c_str(), 0)); }

namespace {
// A folder for lookups: readable when it may be read, so that it can be listed as well,
// otherwise with the right to search it only. `extra` holds O_NOFOLLOW below a root.
int OpenForLookupAt(int dirfd, const char* name, int extra) {
    const int fd = OpenDirAt(dirfd, name, extra);
    return fd >= 0 || errno != EACCES ? fd : OpenDirAt(dirfd, name, O_PATH | extra);
}
} // namespace

TFolder TFolder::OpenForLookup(const NativeString& path) {
    return FromFd(OpenForLookupAt(AT_FDCWD, path.c_str(), 0));
}

TFolder TFolder::OpenChild(const NativeString& name) const {
    if (fd_ < 0) return Failure(error_);
    return FromFd(OpenDirAt(fd_, name.c_str(), O_NOFOLLOW));
}

TFolder TFolder::OpenChildForLookup(const NativeString& name) const {
    if (fd_ < 0) return Failure(error_);
    return FromFd(OpenForLookupAt(fd_, name.c_str(), O_NOFOLLOW));
}

bool TFolder::List(std::vector<TDirEntry>& out, int* error) const {
    out.clear();
    auto fail = [&](int e) {
        out.clear();
        if (error) *error = e;
        return false;
    };
    if (fd_ < 0) return fail(error_);
    if (listed_ && ::lseek(fd_, 0, SEEK_SET) < 0) return fail(errno);
    listed_ = true;
    alignas(8) char buf[64 * 1024];
    bool denied = false;
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) return denied ? fail(EACCES) : true;
        for (long pos = 0; pos < n;) {
            const auto* d = reinterpret_cast<const LinuxDirent64Head*>(buf + pos);
            const char* name = buf + pos + kDirentNameOffset;
            pos += d->d_reclen;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            TEntryKind kind;
            switch (d->d_type) {
            case DT_REG: kind = TEntryKind::File; break;
            case DT_DIR: kind = TEntryKind::Directory; break;
            case DT_LNK:
            case DT_UNKNOWN: kind = KindByStat(fd_, name, denied); break;
            default: kind = TEntryKind::Skipped; break;
            }
            TDirEntry& e = out.emplace_back();
            e.Name.assign(name);
            e.Kind = kind;
            e.Hidden = IsHiddenName(e.Name);
        }
    }
}

bool TFolder::ListExistingNames(std::vector<NativeString>& out) const {
    out.clear();
    if (fd_ < 0) return false;
    std::vector<TDirEntry> entries;
    if (!List(entries)) {
        // Opened for search only: it may still be readable by now.
        const TFolder readable = FromFd(OpenDirAt(fd_, ".", 0));
        if (!readable.List(entries)) return false;
    }
    out.reserve(entries.size());
    for (TDirEntry& e : entries)
        if (e.Kind == TEntryKind::File) out.push_back(std::move(e.Name));
    std::sort(out.begin(), out.end());
    return true;
}

bool ContainsName(const std::vector<NativeString>& sortedNames, const NativeString& name) {
    return std::binary_search(sortedNames.begin(), sortedNames.end(), name);
}

bool TFolder::Lookup(const NativeChar* name, TFindData& out) const { return LookupError(name, out) == 0; }

int TFolder::LookupError(const NativeChar* name, TFindData& out) const {
    if (fd_ < 0) return error_ != 0 ? error_ : ENOENT;
    struct stat st{};
    int rc;
    do {
        rc = ::fstatat(fd_, name, &st, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno;
    FillFindData(name, st, out);
    return 0;
}

bool TFolder::IsLink(const NativeChar* name) const {
    struct stat st{};
    return fd_ >= 0 && ::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

namespace {
// The place of the folder open at `fd`: statx gives the mount id and whether the folder is a
// mount's top; where it does not, the device stands for the mount and a folder whose parent
// lies on another device (or is the folder itself) counts as a top.
bool PlaceOf(int fd, TFolderPlace& out) {
    struct statx stx{};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_MNT_ID, &stx) != 0) return false;
    const std::uint64_t device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out.Id = {device, stx.stx_ino};
    out.Mount = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : device;
    if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        out.MountTop = (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else {
        struct stat parent{};
        out.MountTop = ::fstatat(fd, "..", &parent, 0) == 0 &&
                       (parent.st_dev != device || parent.st_ino == stx.stx_ino);
    }
    return true;
}
} // namespace

bool TFolder::Place(TFolderPlace& out) const { return fd_ >= 0 && PlaceOf(fd_, out); }

bool FindFile(const NativeString& path, TFindData& out) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    out.Name = BaseName(path);
    FillFindData(out.Name.c_str(), st, out);
    return true;
}

bool FileTimeToLocalCivil(TFileTime t, TCivilTime& out) {
    // As on Windows: no time before 1601, no year past 30827.
    if (t < 0) return false;
    // Whole seconds, rounded toward minus infinity so that times before 1970 stay right.
    std::int64_t secs = t / 10'000'000LL;
    if (t % 10'000'000LL < 0) --secs;
    secs -= kUnixEpochIn1601Seconds;
    const auto tt = static_cast<time_t>(secs);
    struct tm tm{};
    if (::localtime_r(&tt, &tm) == nullptr || tm.tm_year + 1900 > 30827) return false;
    out.Year = tm.tm_year + 1900;
    out.Month = tm.tm_mon + 1;
    out.Day = tm.tm_mday;
    out.Hour = tm.tm_hour;
    out.Minute = tm.tm_min;
    out.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return true;
}

TReadFile::~TReadFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool TReadFile::Adopt(int fd) {
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    length_ = static_cast<std::uint64_t>(st.st_size);
    sparse_ = static_cast<std::uint64_t>(st.st_blocks) * 512 < length_;
    if (length_ > 256 * 1024) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

namespace {
// Opens a file for data only after its path was seen to be a regular file, so that FIFOs and
// devices are never opened; O_NONBLOCK covers a swap in between, and Adopt checks again.
int OpenRegularAt(int dirfd, const char* name, bool seenRegular) {
    struct stat st{};
    if (!seenRegular) {
        if (::fstatat(dirfd, name, &st, 0) != 0) return -1;
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    }
    int fd;
    do {
        fd = ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
} // namespace

bool TReadFile::Open(const NativeString& path) {
    if (fd_ >= 0) return false;
    return Adopt(OpenRegularAt(AT_FDCWD, path.c_str(), false));
}

bool TReadFile::OpenLookedUp(const TFolder& folder, const NativeChar* name) {
    if (fd_ >= 0) return false;
    if (!folder.IsOpen()) {
        error_ = folder.Error() != 0 ? folder.Error() : ENOENT;
        return false;
    }
    return Adopt(OpenRegularAt(folder.Fd(), name, true));
}

std::int64_t TReadFile::Read(void* buf, std::size_t count) {
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::uint64_t TReadFile::HoleEnd(std::uint64_t pos) const {
    const off_t data = ::lseek(fd_, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? length_ : pos; // ENXIO: only a hole up to the end
    return static_cast<std::uint64_t>(data);
}

bool TReadFile::Seek(std::uint64_t pos) { return ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) >= 0; }

void RaiseOpenFileLimit() {
    struct rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

std::size_t OpenFileLimit() {
    struct rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(rl.rlim_cur);
}

namespace {

// What the folder chain needs of one line of /proc/self/mountinfo.
struct TMountLine {
    std::uint64_t Id = 0;
    std::string Device;     // "major:minor" of the file system
    NativeString Root;      // the folder of the file system that the mount shows
    NativeString MountPoint;
};

// A field of mountinfo with its octal escapes (\040 for a blank and the like) undone.
NativeString MountField(std::string_view field) {
    NativeString out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            const int code = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out.push_back(static_cast<char>(code));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<TMountLine> ReadMounts() {
    std::vector<TMountLine> mounts;
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr) return mounts;
    char* line = nullptr;
    std::size_t size = 0;
    while (::getline(&line, &size, f) > 0) {
        std::vector<std::string_view> fields;
        std::string_view rest(line);
        while (fields.size() < 5) {
            const std::size_t start = rest.find_first_not_of(" \n");
            if (start == std::string_view::npos) break;
            const std::size_t end = rest.find_first_of(" \n", start);
            fields.push_back(rest.substr(start, end - start));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
        if (fields.size() < 5) continue;
        TMountLine m;
        m.Id = std::strtoull(std::string(fields[0]).c_str(), nullptr, 10);
        m.Device = fields[2];
        m.Root = MountField(fields[3]);
        m.MountPoint = MountField(fields[4]);
        mounts.push_back(std::move(m));
    }
    std::free(line);
    std::fclose(f);
    return mounts;
}

// Where the folder open at `fd` is the top of a mount that shows a folder below its file
// system's root (a bind mount), the folder above it in that file system, opened through
// another mount that shows it; -1 when there is none or no mount shows it.
int FileSystemParent(int fd, std::vector<TMountLine>& mounts, bool& mountsRead) {
    struct statx stx{};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_MNT_ID, &stx) != 0 ||
        (stx.stx_mask & STATX_MNT_ID) == 0 || (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
        (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0)
        return -1;
    if (!mountsRead) {
        mounts = ReadMounts();
        mountsRead = true;
    }
    const auto own =
        std::find_if(mounts.begin(), mounts.end(), [&](const TMountLine& m) { return m.Id == stx.stx_mnt_id; });
    if (own == mounts.end() || own->Root == "/" || own->Root.empty() || own->Root[0] != '/') return -1;
    const std::size_t cut = own->Root.find_last_of('/');
    const NativeString above = cut == 0 ? NativeString("/") : own->Root.substr(0, cut);
    const NativeString name = own->Root.substr(cut + 1);
    const std::uint64_t device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    for (const TMountLine& m : mounts) {
        if (m.Id == own->Id || m.Device != own->Device) continue;
        // The other mount shows `above` when its root is `above` or a folder above it.
        const bool shows = m.Root == "/" || above == m.Root ||
                           (above.size() > m.Root.size() && above.compare(0, m.Root.size(), m.Root) == 0 &&
                            above[m.Root.size()] == '/');
        if (!shows) continue;
        const NativeString path = m.MountPoint + (m.Root == "/" ? above : above.substr(m.Root.size()));
        const int up = OpenDirAt(AT_FDCWD, path.c_str(), O_PATH);
        if (up < 0) continue;
        // Only where the folder found holds this very folder under its name.
        struct stat child{};
        if (::fstatat(up, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) == 0 && child.st_dev == device &&
            child.st_ino == stx.stx_ino)
            return up;
        ::close(up);
    }
    return -1;
}

} // namespace

// By way of "..", which leads to the real parent whatever name led to the folder; at the top
// of a bind mount also by way of the folder above the one it shows.
std::vector<TFolderId> FolderChain(const NativeString& path) {
    constexpr std::size_t kMaxFolders = 4096;
    std::vector<TFolderId> chain;
    std::vector<TMountLine> mounts;
    bool mountsRead = false;
    std::vector<int> starts;
    if (const int fd = OpenDirAt(AT_FDCWD, path.c_str(), O_PATH); fd >= 0) starts.push_back(fd);
    while (!starts.empty()) {
        int fd = starts.back();
        starts.pop_back();
        while (fd >= 0) {
            struct stat st{};
            if (::fstat(fd, &st) != 0) break;
            const TFolderId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
            // ".." of the root is the root; a folder met on another way up was followed already.
            if (std::find(chain.begin(), chain.end(), id) != chain.end() || chain.size() >= kMaxFolders) break;
            chain.push_back(id);
            if (const int up = FileSystemParent(fd, mounts, mountsRead); up >= 0) starts.push_back(up);
            const int parent = OpenDirAt(fd, "..", O_PATH);
            ::close(fd);
            fd = parent;
        }
        if (fd >= 0) ::close(fd);
    }
    return chain;
}

std::int32_t CurrentUtcOffsetSeconds() {
    const time_t now = ::time(nullptr);
    struct tm tm{};
    if (::localtime_r(&now, &tm) == nullptr) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

struct TFolderReadAhead::TImpl {
    std::vector<int> Roots; // -1 where the root could not be opened
    std::mutex Mutex;
    std::condition_variable Work;
    std::deque<TFolderRef> Queue; // the next folder of the walk first
    bool Stopping = false;
    std::vector<std::thread> Threads;
    // Whether the kernel refuses links on the way itself (openat2); without it nothing is read.
    static inline std::atomic<bool> haveOpenAt2{true};
    // A listing that takes longer waited for the disk: in the cache it takes a few microseconds.
    static constexpr auto kFromDisk = std::chrono::microseconds(150);
    static constexpr unsigned kWarmStreak = 16, kSample = 16;
    unsigned WarmStreak = 0; // listings in a row that came from the cache
    // While the folders come from the cache, reading them again only costs: the folders of
    // one call in kSample are read, to see when the disk is needed again.
    std::atomic<bool> Warm{false};
    unsigned Calls = 0; // of Ahead while warm

    ~TImpl() {
        {
            std::lock_guard lock(Mutex);
            Stopping = true;
            Queue.clear();
        }
        Work.notify_all();
        for (std::thread& t : Threads) t.join();
        for (int fd : Roots)
            if (fd >= 0) ::close(fd);
    }

    void Loop() {
        std::unique_lock lock(Mutex);
        for (;;) {
            Work.wait(lock, [&] { return Stopping || !Queue.empty(); });
            if (Stopping) return;
            const auto [root, rel] = std::move(Queue.front());
            Queue.pop_front();
            lock.unlock();
            const bool fromDisk = Read(Roots[root], rel);
            lock.lock();
            WarmStreak = fromDisk ? 0 : WarmStreak + 1;
            Warm.store(WarmStreak >= kWarmStreak, std::memory_order_relaxed);
        }
    }

    // Lists the folder to its end, which brings its entries into the cache; they are dropped.
    // A folder that had to come from the disk has its files looked at too, which brings in
    // what the lookups of the walk read; one that was in the cache leaves its files alone, as
    // they most likely are too.
    // Returns whether it came from the disk.
    static bool Read(int rootFd, const NativeString& rel) {
        if (rootFd < 0 || rel.empty() || !haveOpenAt2.load(std::memory_order_relaxed)) return false;
        const auto start = std::chrono::steady_clock::now();
        struct open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how);
        if (fd < 0) {
            if (errno == ENOSYS || errno == EPERM) haveOpenAt2.store(false, std::memory_order_relaxed);
            return false;
        }
        alignas(8) char buf[32 * 1024];
        long n;
        bool fromDisk = false;
        while ((n = ::syscall(SYS_getdents64, static_cast<int>(fd), buf, sizeof buf)) > 0) {
            fromDisk = fromDisk || std::chrono::steady_clock::now() - start >= kFromDisk;
            if (!fromDisk) continue;
            for (long pos = 0; pos < n;) {
                const auto* d = reinterpret_cast<const LinuxDirent64Head*>(buf + pos);
                const char* name = buf + pos + kDirentNameOffset;
                pos += d->d_reclen;
                if (d->d_type != DT_REG) continue;
                struct stat st{};
                ::fstatat(static_cast<int>(fd), name, &st, AT_SYMLINK_NOFOLLOW);
            }
        }
        ::close(static_cast<int>(fd));
        return fromDisk;
    }
};

TFolderReadAhead::TFolderReadAhead(const std::vector<NativeString>& roots, unsigned threads)
    : impl_(std::make_unique<TImpl>()) {
    for (const NativeString& root : roots) impl_->Roots.push_back(OpenDirAt(AT_FDCWD, root.c_str(), O_PATH));
    // Without threads (where the system gives none) nothing is read ahead.
    StartThreads(impl_->Threads, threads, [this] { impl_->Loop(); });
}

TFolderReadAhead::~TFolderReadAhead() = default;

std::size_t TFolderReadAhead::Handles() const { return impl_->Roots.size() + impl_->Threads.size(); }

void TFolderReadAhead::Ahead(std::vector<TFolderRef> folders) {
    if (impl_->Threads.empty() || folders.empty()) return;
    if (impl_->Warm.load(std::memory_order_relaxed) && ++impl_->Calls % TImpl::kSample != 0) return;
    {
        std::lock_guard lock(impl_->Mutex);
        std::deque<TFolderRef>& queue = impl_->Queue;
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            if (it->first < impl_->Roots.size()) queue.push_front(std::move(*it));
        while (queue.size() > kQueued) queue.pop_back();
    }
    if (folders.size() == 1)
        impl_->Work.notify_one();
    else
        impl_->Work.notify_all();
}

} // namespace platform
