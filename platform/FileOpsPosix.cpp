#include "platform/FileOps.h"

#include "platform/FileOpsResult.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

using detail::BadPath;
using detail::Cancelled;
using detail::Failure;
using detail::Refusal;
using detail::UsablePath;

namespace {

constexpr std::size_t kNameMax = 255; // bytes of one name on the common Linux file systems
constexpr std::string_view kTempTag = ".twinfold-";
constexpr std::size_t kTempRandomChars = 6;
constexpr int kTempAttempts = 64;
constexpr std::size_t kMaxBufferBytes = std::size_t{1} << 20; // read/write fallback

bool IsDirectoryPath(const NativeString& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

NativeString WithoutTrailingSeps(NativeString path) {
    while (path.size() > 1 && path.back() == kPathSep)
        path.pop_back();
    return path;
}

// One system call on exactly the path given.
TFileOpResult OnePathCall(const NativeString& path, TFileOpStep step, std::string_view what,
                          int (*call)(const char*)) {
    if (!UsablePath(path)) return BadPath();
    if (call(path.c_str()) != 0) return Failure(step, errno, what);
    return {};
}

class TFd {
  public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            const int saved = errno; // the caller may still read the errno of the new fd's open
            Close();
            errno = saved;
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Closes now and reports the errno of close (a late write error on some file systems).
    int Close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

  private:
    int fd_;
};

int OpenAt(int dirfd, const NativeString& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The name of the temporary file for `name`: hidden, tagged, random, within the name length
// limit. A long name is shortened at a character boundary when it is UTF-8.
NativeString TempNameFor(const NativeString& name) {
    const std::size_t room = kNameMax - 1 - kTempTag.size() - kTempRandomChars;
    std::size_t keep = std::min(name.size(), room);
    if (keep < name.size() && IsValidUtf8(name)) {
        std::size_t i = 0;
        while (i < name.size()) {
            const std::size_t len = Utf8SequenceLength(name, i);
            if (i + len > room) break;
            i += len;
        }
        keep = i;
    }
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Random characters from a generator seeded once per thread from the system: O_EXCL keeps
    // the name unique in any case, the randomness only keeps it from being guessed.
    thread_local std::uint64_t state = [] {
        std::uint64_t seed = 0;
        if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
            seed = static_cast<std::uint64_t>(::getpid()) * std::uint64_t{0x9E3779B97F4A7C15} ^
                   static_cast<std::uint64_t>(::time(nullptr));
        return seed;
    }();
    unsigned char random[kTempRandomChars] = {};
    for (std::size_t k = 0; k < sizeof random; ++k) {
        // splitmix64
        std::uint64_t z = (state += std::uint64_t{0x9E3779B97F4A7C15});
        z = (z ^ (z >> 30)) * std::uint64_t{0xBF58476D1CE4E5B9};
        z = (z ^ (z >> 27)) * std::uint64_t{0x94D049BB133111EB};
        random[k] = static_cast<unsigned char>(z ^ (z >> 31));
    }
    NativeString temp;
    temp.reserve(1 + keep + kTempTag.size() + kTempRandomChars);
    temp.push_back('.');
    temp.append(name, 0, keep);
    temp.append(kTempTag);
    for (unsigned char b : random)
        temp.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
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
    // Runs a system call unless the fault hook fails it with an errno first.
    template <class Call> auto Checked(TFileOpStep step, Call call) -> decltype(call()) {
        if (options_.FaultHook)
            if (const int e = options_.FaultHook(step); e != 0) {
                errno = e;
                return -1;
            }
        return call();
    }
    int MakeFolders(const NativeString& dir);
    TFileOpResult OpenTargetFolder(const NativeString& dir);
    TFileOpResult CopyData(std::uint64_t size);
    void Rollback();

    TFd src_;
    dev_t srcDevice_ = 0; // the file system the source lies on
    TFd dir_;
    TFd out_;
    NativeString tempName_;
    std::vector<NativeString> madeFolders_;
    bool committed_ = false;
};

// Makes `dir` and its missing parents; returns 0 or the errno.
int TCopyJob::MakeFolders(const NativeString& path) {
    const NativeString dir = WithoutTrailingSeps(path);
    auto mkdir = [&] {
        return Checked(TFileOpStep::CreateFolder, [&] { return ::mkdir(dir.c_str(), 0777); });
    };
    if (mkdir() == 0) {
        madeFolders_.push_back(dir);
        return 0;
    }
    int e = errno;
    if (e == ENOENT) {
        const auto sep = dir.find_last_of(kPathSep);
        if (sep == NativeString::npos || sep == 0) return e; // the root or the current folder
        if (const int pe = MakeFolders(dir.substr(0, sep)); pe != 0) return pe;
        if (mkdir() == 0) {
            madeFolders_.push_back(dir);
            return 0;
        }
        e = errno;
    }
    if (e == EEXIST) return IsDirectoryPath(dir) ? 0 : ENOTDIR;
    return e;
}

TFileOpResult TCopyJob::OpenTargetFolder(const NativeString& dir) {
    constexpr int kFlags = O_PATH | O_DIRECTORY;
    dir_ = TFd(OpenAt(AT_FDCWD, dir, kFlags));
    if (!dir_.IsOpen() && errno == ENOENT) {
        if (const int e = MakeFolders(dir); e != 0)
            return Failure(TFileOpStep::CreateFolder, e, "Cannot create the target folder");
        dir_ = TFd(OpenAt(AT_FDCWD, dir, kFlags));
    }
    if (!dir_.IsOpen()) {
        return Failure(TFileOpStep::CreateFolder, errno, "Cannot open the target folder");
    }
    return {};
}

TFileOpResult TCopyJob::Run(const NativeString& source, const NativeString& target) {
    if (!UsablePath(source) || !UsablePath(target)) return BadPath();
    const auto sep = target.find_last_of(kPathSep);
    const NativeString name = sep == NativeString::npos ? target : target.substr(sep + 1);
    if (name.empty() || name == Native(".") || name == Native(".."))
        return Refusal(TFileOpStep::CheckPaths, EINVAL, "The target path names no file");
    if (name.size() > kNameMax)
        return Failure(TFileOpStep::CheckPaths, ENAMETOOLONG, "The target name is too long");
    const NativeString dir = sep == NativeString::npos ? Native(".")
                             : sep == 0                ? target.substr(0, 1)
                                                       : target.substr(0, sep);

    // The source: a regular file, or a link to one. Other kinds are never opened for data.
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        return Failure(TFileOpStep::OpenSource, errno, "Cannot open the source file");
    if (S_ISDIR(st.st_mode))
        return Refusal(TFileOpStep::OpenSource, EISDIR, "The source is a folder");
    if (!S_ISREG(st.st_mode))
        return Refusal(TFileOpStep::OpenSource, EINVAL, "The source is not a regular file");
    src_ = TFd(OpenAt(AT_FDCWD, source, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (!src_.IsOpen() || ::fstat(src_.Get(), &st) != 0)
        return Failure(TFileOpStep::OpenSource, errno, "Cannot open the source file");
    if (!S_ISREG(st.st_mode))
        return Refusal(TFileOpStep::OpenSource, EINVAL, "The source is not a regular file");
    if (st.st_size > (off_t{1} << 20)) ::posix_fadvise(src_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    srcDevice_ = st.st_dev;

    if (TFileOpResult r = OpenTargetFolder(dir); !r.Ok()) return r;

    // What stands at the target now: nothing, a file to replace, or a folder (or a link to
    // one), which is never replaced.
    bool replacing = false;
    struct stat old {};
    if (::fstatat(dir_.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        replacing = true;
        if (S_ISLNK(old.st_mode) && ::fstatat(dir_.Get(), name.c_str(), &old, 0) != 0)
            old.st_mode = S_IFREG; // a dangling link: replaced like a file
        if (S_ISDIR(old.st_mode))
            return Refusal(TFileOpStep::CheckTarget, EISDIR,
                           "A folder of the same name stands at the target path");
    } else if (errno != ENOENT) {
        return Failure(TFileOpStep::CheckTarget, errno, "Cannot examine the target path");
    }

    for (int attempt = 0; attempt < kTempAttempts && !out_.IsOpen(); ++attempt) {
        tempName_ = TempNameFor(name);
        out_ = TFd(Checked(TFileOpStep::CreateTemp, [&] {
            return OpenAt(dir_.Get(), tempName_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        }));
        if (!out_.IsOpen() && errno != EEXIST) break;
    }
    if (!out_.IsOpen()) {
        const int e = errno;
        tempName_.clear();
        return Failure(TFileOpStep::CreateTemp, e,
                       "Cannot create a temporary file in the target folder");
    }

    if (TFileOpResult r = CopyData(static_cast<std::uint64_t>(st.st_size)); !r.Ok()) return r;

    // Permission bits; the set-id bits only where the copy has the source's owner or group.
    struct stat copy {};
    if (::fstat(out_.Get(), &copy) != 0)
        return Failure(TFileOpStep::SetAttributes, errno, "Cannot set the permissions of the copy");
    mode_t mode = st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
    if (copy.st_uid == st.st_uid) mode |= st.st_mode & S_ISUID;
    if (copy.st_gid == st.st_gid) mode |= st.st_mode & S_ISGID;
    if (Checked(TFileOpStep::SetAttributes, [&] { return ::fchmod(out_.Get(), mode); }) != 0)
        return Failure(TFileOpStep::SetAttributes, errno, "Cannot set the permissions of the copy");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (Checked(TFileOpStep::SetAttributes, [&] { return ::futimens(out_.Get(), times); }) != 0)
        return Failure(TFileOpStep::SetAttributes, errno,
                       "Cannot set the modification time of the copy");

    // The old file goes away with the rename, so the new one must be on disk by then.
    if (replacing && Checked(TFileOpStep::Flush, [&] { return ::fsync(out_.Get()); }) != 0)
        return Failure(TFileOpStep::Flush, errno, "Cannot flush the copy to disk");
    if (const int e = Checked(TFileOpStep::Flush, [&] { return out_.Close(); }); e != 0)
        return Failure(TFileOpStep::Flush, e < 0 ? errno : e, "Cannot close the copy");
    if (CancelRequested()) return Cancelled(TFileOpStep::Rename);

    if (Checked(TFileOpStep::Rename, [&] {
            return ::renameat(dir_.Get(), tempName_.c_str(), dir_.Get(), name.c_str());
        }) != 0)
        return Failure(TFileOpStep::Rename, errno, "Cannot put the copy in place of the target");
    committed_ = true;
    return {};
}

// Copies `size` bytes (fewer when the source shrinks meanwhile) in chunks: a clone when the
// file system offers one, else copy_file_range, else reads and writes.
TFileOpResult TCopyJob::CopyData(std::uint64_t size) {
    const int in = src_.Get();
    const int out = out_.Get();
    const std::size_t chunk = std::max<std::size_t>(options_.ChunkBytes, 4096);
    std::uint64_t done = 0;
    auto injected = [&]() -> int {
        return options_.FaultHook ? options_.FaultHook(TFileOpStep::CopyData) : 0;
    };

    if (size > 0) {
        if (CancelRequested()) return Cancelled(TFileOpStep::CopyData);
        if (const int e = injected(); e != 0)
            return Failure(TFileOpStep::CopyData, e, "Cannot write the copy");
        // A file system that cannot clone says so once; files from it are not asked again.
        thread_local dev_t noCloneFrom = 0;
        thread_local bool noCloneKnown = false;
        if (!noCloneKnown || noCloneFrom != srcDevice_) {
            if (::ioctl(out, FICLONE, in) == 0) {
                Report(size);
                return {};
            }
            if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EINVAL) {
                noCloneKnown = true;
                noCloneFrom = srcDevice_;
            }
        }
    }

    enum class TMode { Range, ReadWrite } mode = TMode::Range;
    std::vector<char> buffer;
    bool first = size > 0; // the clone attempt already passed the first look at cancel and hook
    while (done < size) {
        if (!first) {
            if (CancelRequested()) return Cancelled(TFileOpStep::CopyData);
            if (const int e = injected(); e != 0)
                return Failure(TFileOpStep::CopyData, e, "Cannot write the copy");
        }
        first = false;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - done));
        if (mode == TMode::Range) {
            auto inOff = static_cast<off_t>(done);
            auto outOff = static_cast<off_t>(done);
            const ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
            if (n > 0) {
                done += static_cast<std::uint64_t>(n);
                Report(done);
                continue;
            }
            if (n == 0) break; // the source ended early
            const int e = errno;
            if (e == EINTR) continue;
            if (e != EXDEV && e != ENOSYS && e != EOPNOTSUPP && e != EINVAL && e != EPERM)
                return Failure(TFileOpStep::CopyData, e, "Cannot copy the file's data");
            mode = TMode::ReadWrite;
        }
        if (buffer.empty())
            buffer.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(std::min(chunk, kMaxBufferBytes), size)));
        const std::size_t part = std::min(want, buffer.size());
        const ssize_t got = ::pread(in, buffer.data(), part, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return Failure(TFileOpStep::CopyData, errno, "Cannot read the source file");
        }
        if (got == 0) break;
        for (std::size_t written = 0; written < static_cast<std::size_t>(got);) {
            const ssize_t n =
                ::pwrite(out, buffer.data() + written, static_cast<std::size_t>(got) - written,
                         static_cast<off_t>(done + written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return Failure(TFileOpStep::CopyData, n < 0 ? errno : EIO, "Cannot write the copy");
            written += static_cast<std::size_t>(n);
        }
        done += static_cast<std::uint64_t>(got);
        Report(done);
    }
    if (size == 0) Report(0);
    return {};
}

void TCopyJob::Rollback() {
    if (committed_) return;
    out_.Close();
    if (!tempName_.empty()) ::unlinkat(dir_.Get(), tempName_.c_str(), 0);
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
        ::rmdir(it->c_str());
}

} // namespace

std::string ErrorText(int error) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    if (const char* text = ::strerrordesc_np(error)) return text;
#else
    char buf[256] = {};
    if (::strerror_r(error, buf, sizeof buf) == 0) return buf;
#endif
    return "Unknown error " + std::to_string(error);
}

TFileOpResult CopyOneFile(const NativeString& source, const NativeString& target,
                          const TCopyOptions& options) {
    TCopyJob job(options);
    return job.Run(source, target);
}

TFileOpResult DeleteOneFile(const NativeString& path) {
    return OnePathCall(path, TFileOpStep::Delete, "Cannot delete the file", ::unlink);
}

TFileOpResult RemoveFolder(const NativeString& path) {
    return OnePathCall(path, TFileOpStep::RemoveFolder, "Cannot remove the folder", ::rmdir);
}

} // namespace platform
