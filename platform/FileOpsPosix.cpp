#include "platform/FileOps.h"

#include "platform/FileOpsPosixInternal.h"
#include "platform/FileOpsResult.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

using detail::BadPath;
using detail::Cancelled;
using detail::ChangedSinceScan;
using detail::StillAsSeen;
using detail::Failure;
using detail::OpenAt;
using detail::TFd;
using detail::TMadeFolder;
using detail::Refusal;
using detail::ShownPath;
using detail::SplitBelowRoot;
using detail::UsablePath;

namespace {

constexpr std::size_t kNameMax = 255; // bytes of one name on the common Linux file systems
constexpr std::string_view kTempTag = ".twinfold-";
// The tag of a name that a file is kept under for a moment while an operation checks it: the
// old version of a replaced file, a file about to be deleted. Not of IsOwnTempName's form, so
// that the sweep of stale temporary files never removes what a killed run left there.
constexpr std::string_view kKeptTag = ".twinfold-kept-";
constexpr std::size_t kTempRandomChars = 6;
constexpr int kTempAttempts = 64;
constexpr std::size_t kMaxBufferBytes = std::size_t{1} << 20; // read/write fallback
// A large copy starts the write-back of every this many bytes as soon as they are written and
// waits for the stretch before: the disk writes while the copy reads on, the flush before the
// rename finds little left, and the copy holds at most two such stretches unwritten in memory.
constexpr std::uint64_t kWriteBehindBytes = std::uint64_t{8} << 20;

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

// The name of the temporary file for `name`: hidden, tagged, random, within the name length
// limit. A long name is shortened at a character boundary when it is UTF-8.
NativeString TempNameFor(const NativeString& name, std::string_view tag = kTempTag) {
    const std::size_t room = kNameMax - 1 - tag.size() - kTempRandomChars;
    const std::size_t keep = detail::KeptLength(name, room);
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
    temp.reserve(1 + keep + tag.size() + kTempRandomChars);
    temp.push_back('.');
    temp.append(name, 0, keep);
    temp.append(tag);
    for (unsigned char b : random)
        temp.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
    return temp;
}

// The folder part of a tree path joined again, for the cache's key and for reasons.
NativeString JoinParts(const std::vector<NativeString>& parts, std::size_t count) {
    NativeString out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(kPathSep);
        out += parts[i];
    }
    return out;
}

// The reason why the step `name` (shown as `shown`) inside `dirfd` could not be opened as a
// folder without following links: a link, something else than a folder, or the system's error.
TFileOpResult StepFailure(int dirfd, const NativeString& name, const std::string& shown, int openError,
                          TFileOpStep step, std::string_view what, std::string_view verb) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            struct stat to {};
            const bool toFolder = ::fstatat(dirfd, name.c_str(), &to, 0) == 0 && S_ISDIR(to.st_mode);
            return Refusal(TFileOpStep::ResolvePath, ELOOP,
                           "'" + shown + "' is a link" + (toFolder ? " to a folder" : "") + "; nothing is " +
                               std::string(verb) + " through it");
        }
        if (!S_ISDIR(st.st_mode))
            return Refusal(step, ENOTDIR, std::string(what) + ": '" + shown + "' is not a folder");
    }
    return Failure(step, openError, what);
}

int OpenAt2(int dirfd, const NativeString& path, std::uint64_t flags, std::uint64_t resolve) {
    struct open_how how {};
    how.flags = flags | O_CLOEXEC;
    how.resolve = resolve;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

// Whether the kernel has openat2; a seccomp filter may also answer ENOSYS or EPERM.
std::atomic<bool> haveOpenAt2{true};

} // namespace

TFolderCache::TFolderCache() : impl_(std::make_unique<TImpl>()) {}
TFolderCache::~TFolderCache() = default;

void TFolderCache::KeepRoot(const NativeString& root, const TFolderId& identity) {
    const NativeString key = WithTrailingSep(root);
    for (TImpl::TKeptRoot& kept : impl_->KeptRoots)
        if (kept.Root == key) {
            kept.Identity = identity;
            return;
        }
    impl_->KeptRoots.push_back({key, identity, TFd()});
}

TFileOpResult TFolderCache::TImpl::Resolve(const NativeString& root, const std::vector<NativeString>& parts,
                                           std::size_t count, TFileOpStep step, std::string_view what,
                                           std::string_view verb, std::vector<TMadeFolder>* made,
                                           const std::function<int(TFileOpStep)>* hook, TEntry*& out) {
    return Recent.Find(
        root, JoinParts(parts, count), StillSame,
        [&](TEntry& fresh) { return Walk(root, parts, count, step, what, verb, made, hook, fresh); }, out);
}

TFileOpResult TFolderCache::TImpl::Walk(const NativeString& root, const std::vector<NativeString>& parts,
                                        std::size_t count, TFileOpStep step, std::string_view what,
                                        std::string_view verb, std::vector<TMadeFolder>* made,
                                        const std::function<int(TFileOpStep)>* hook, TEntry& e) {
    constexpr int kDirFlags = O_PATH | O_DIRECTORY;
    // The root as the user gave it: it may be a link to a folder. A kept root is opened once,
    // and only when it is the folder that was compared.
    TFd dir;
    const auto kept = std::find_if(KeptRoots.begin(), KeptRoots.end(),
                                   [&](const TKeptRoot& k) { return k.Root == WithTrailingSep(root); });
    if (kept != KeptRoots.end()) {
        if (!kept->Dir.IsOpen()) {
            TFd opened(OpenAt(AT_FDCWD, root, kDirFlags));
            if (!opened.IsOpen()) return Failure(step, errno, what);
            struct stat st {};
            if (::fstat(opened.Get(), &st) != 0) return Failure(step, errno, what);
            if (TFolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} !=
                kept->Identity)
                return Refusal(TFileOpStep::CheckRoot, kRootChangedError,
                               "the folder '" + ShownPath(WithoutTrailingSeps(root)) +
                                   "' is no longer the folder that was compared");
            kept->Dir = std::move(opened);
        }
        dir = TFd(::fcntl(kept->Dir.Get(), F_DUPFD_CLOEXEC, 0));
    } else {
        dir = TFd(OpenAt(AT_FDCWD, root, kDirFlags));
    }
    if (!dir.IsOpen()) return Failure(step, errno, what);
    TFd parent;
    std::size_t i = 0;
    bool madeHere = false; // the step just taken made its folder
    // All but the last step at once where the kernel can refuse links itself; any trouble on
    // the way is then found again step by step, which names it.
    if (count >= 2 && haveOpenAt2.load(std::memory_order_relaxed)) {
        const int fd = OpenAt2(dir.Get(), JoinParts(parts, count - 1), kDirFlags,
                               RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
        if (fd >= 0) {
            dir = TFd(fd);
            i = count - 1;
        } else if (errno == ENOSYS || errno == EPERM) {
            haveOpenAt2.store(false, std::memory_order_relaxed);
        }
    }
    for (; i < count; ++i) {
        const NativeString& name = parts[i];
        int fd = OpenAt(dir.Get(), name, kDirFlags | O_NOFOLLOW);
        madeHere = false;
        if (fd < 0 && errno == ENOENT && made != nullptr) {
            int rc = -1;
            if (const int injected = hook != nullptr && *hook ? (*hook)(TFileOpStep::CreateFolder) : 0;
                injected != 0)
                errno = injected;
            else
                rc = ::mkdirat(dir.Get(), name.c_str(), 0700); // its own bits come with the copy
            if (rc != 0 && errno != EEXIST)
                return Failure(TFileOpStep::CreateFolder, errno, "Cannot create the target folder");
            fd = OpenAt(dir.Get(), name, kDirFlags | O_NOFOLLOW);
            if (rc == 0) {
                TMadeFolder m;
                m.Parent = TFd(::fcntl(dir.Get(), F_DUPFD_CLOEXEC, 0));
                m.Name = name;
                m.Depth = i;
                struct stat made_st {};
                if (fd >= 0 && ::fstat(fd, &made_st) == 0) {
                    m.Device = made_st.st_dev;
                    m.Inode = made_st.st_ino;
                }
                made->push_back(std::move(m));
                madeHere = true;
            }
        }
        if (fd < 0)
            return StepFailure(dir.Get(), name, ShownPath(root + JoinParts(parts, i + 1)), errno, step, what, verb);
        parent = std::move(dir);
        dir = TFd(fd);
    }
    e.Made = madeHere;
    e.KeptRoot = count == 0 && kept != KeptRoots.end();
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0) return Failure(step, errno, what);
    e.Device = st.st_dev;
    e.Inode = st.st_ino;
    e.Dir = std::move(dir);
    e.Parent = std::move(parent);
    e.Name = count > 0 ? parts[count - 1] : NativeString();
    return {};
}

NativeString detail::SpellingInFolder(int dirfd, const NativeString& name) {
    struct stat found {};
    if (::fstatat(dirfd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return {};
    TFd listing(OpenAt(dirfd, ".", O_RDONLY | O_DIRECTORY));
    DIR* d = listing.IsOpen() ? ::fdopendir(listing.Get()) : nullptr;
    if (d == nullptr) return name; // no right to list: taken as it is
    (void)listing.Release();
    NativeString spelled;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_ino != found.st_ino) continue;
        if (e->d_name == name) {
            spelled = name;
            break;
        }
        if (spelled.empty()) spelled = e->d_name;
    }
    ::closedir(d);
    return spelled.empty() ? name : spelled;
}

bool detail::FolderMayIgnoreCase(int dirfd) {
    TFd dir(OpenAt(dirfd, ".", O_RDONLY | O_DIRECTORY));
    if (!dir.IsOpen()) return false;
    int flags = 0;
    if (::ioctl(dir.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0)
        return true;
    struct statfs fs {};
    if (::fstatfs(dir.Get(), &fs) != 0) return false;
    const auto type = static_cast<std::uint32_t>(fs.f_type);
    return type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC || type == CIFS_SUPER_MAGIC ||
           type == SMB2_SUPER_MAGIC;
}

void detail::SetFolderAttributes(const TFolderAttributes& a) {
    TFd fd(OpenAt(a.Parent.Get(), a.Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat st {};
    if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0 || st.st_dev != a.Device ||
        st.st_ino != a.Inode)
        return;
    // The owner first: a change of owner clears the set-id bits. A folder that keeps the bits
    // it was made with (0700) is never more open than its source.
    if (a.TakeOwner && (st.st_uid != a.Owner || st.st_gid != a.Group) &&
        ::fchown(fd.Get(), a.Owner, a.Group) == 0)
        ::fstat(fd.Get(), &st);
    mode_t mode = a.Mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
    if (st.st_uid == a.Owner) mode |= a.Mode & S_ISUID;
    if (st.st_gid == a.Group) mode |= a.Mode & S_ISGID;
    ::fchmod(fd.Get(), mode);
}

namespace {

// Removes the file `name` of the folder `dirfd` when it is a regular file, not modified for
// kStaleTempMinutes and not locked by a running copy (the lock is taken here without waiting,
// so a running copy is never disturbed). The caller has seen that it has the program's name.
bool RemoveStaleTempAt(int dirfd, const NativeString& name) {
    const std::time_t limit = ::time(nullptr) - kStaleTempMinutes * 60;
    TFd fd(OpenAt(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {}, now {};
    if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime > limit) return false;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return false; // a running copy holds it
    // Still the same file under that name, then gone while the lock keeps copies out.
    if (::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev)
        return false;
    return ::unlinkat(dirfd, name.c_str(), 0) == 0;
}

// Removes the temporary files that killed copies left in the folder `dirfd`: the program's own
// names, under the conditions of RemoveStaleTempAt.
void SweepStaleTemps(int dirfd) {
    TFd listing(OpenAt(dirfd, ".", O_RDONLY | O_DIRECTORY));
    if (!listing.IsOpen()) return; // no right to list: nothing is removed
    DIR* d = ::fdopendir(listing.Get());
    if (d == nullptr) return;
    (void)listing.Release();
    std::vector<NativeString> names;
    while (const dirent* e = ::readdir(d))
        if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && IsOwnTempName(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const NativeString& name : names) RemoveStaleTempAt(dirfd, name);
}

// What stands at a copy's target: nothing (`absent`), a file to replace, or something that is
// never replaced (a folder, FIFO, socket or device, directly or named by a link). A file that is
// not what the scan saw there (`seen`) is not replaced either.
TFileOpResult CheckTarget(int dirfd, const NativeString& name, const TSeenFile& seen, bool& absent) {
    struct stat entry {};
    absent = false;
    if (::fstatat(dirfd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        absent = errno == ENOENT;
        if (absent) return {};
        return Failure(TFileOpStep::CheckTarget, errno, "Cannot examine the target path");
    }
    struct stat old = entry;
    if (S_ISLNK(old.st_mode) && ::fstatat(dirfd, name.c_str(), &old, 0) != 0) {
        // a dangling link: replaced like a file
        if (seen.Kind == TSeenFile::TKind::File) return ChangedSinceScan(TFileOpStep::CheckTarget, "Not replaced");
        return {};
    }
    if (S_ISDIR(old.st_mode))
        return Refusal(TFileOpStep::CheckTarget, EISDIR, "A folder of the same name stands at the target path");
    if (!S_ISREG(old.st_mode))
        return Refusal(TFileOpStep::CheckTarget, EINVAL,
                       std::string(S_ISFIFO(old.st_mode)   ? "A FIFO"
                                   : S_ISSOCK(old.st_mode) ? "A socket"
                                                           : "A device") +
                           " of the same name stands at the target path; it is never replaced");
    if (seen.Kind != TSeenFile::TKind::Unchecked && !StillAsSeen(dirfd, name, entry, seen))
        return ChangedSinceScan(TFileOpStep::CheckTarget, "Not replaced");
    return {};
}

// Opens a copy's source `source` in `fd` with its details in `st`: a regular file, or a link to
// one at the last step, resolved from its root without following a link on the way. Other
// kinds are never opened for data.
TFileOpResult OpenCopySource(TFolderCache::TImpl& folders, const TTreePath& source, TFd& fd, struct stat& st) {
    NativeString root;
    std::vector<NativeString> parts;
    if (TFileOpResult r = SplitBelowRoot(source, false, root, parts); !r.Ok()) return r;
    TFolderCache::TImpl::TEntry* folder = nullptr;
    if (TFileOpResult r = folders.Resolve(root, parts, parts.size() - 1, TFileOpStep::OpenSource,
                                          "Cannot open the source file", "read", nullptr, nullptr, folder);
        !r.Ok())
        return r;
    const NativeString& name = parts.back();
    if (::fstatat(folder->Dir.Get(), name.c_str(), &st, 0) != 0)
        return Failure(TFileOpStep::OpenSource, errno, "Cannot open the source file");
    if (S_ISDIR(st.st_mode)) return Refusal(TFileOpStep::OpenSource, EISDIR, "The source is a folder");
    if (!S_ISREG(st.st_mode)) return Refusal(TFileOpStep::OpenSource, EINVAL, "The source is not a regular file");
    fd = TFd(OpenAt(folder->Dir.Get(), name, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0)
        return Failure(TFileOpStep::OpenSource, errno, "Cannot open the source file");
    if (!S_ISREG(st.st_mode)) return Refusal(TFileOpStep::OpenSource, EINVAL, "The source is not a regular file");
    return {};
}

// The process's umask, read without changing it (another thread may create files meanwhile).
mode_t Umask() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                break;
            }
        std::fclose(f);
    }
    return mask;
}

// The permission bits of a new file: 0666 less the umask.
mode_t NewFileMode() {
    return 0666 & ~Umask();
}

struct timespec TimeFromNs(std::int64_t ns) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1'000'000'000;
        --t.tv_sec;
    }
    return t;
}

std::int64_t NsFromTime(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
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
    // That copy up to its rename: the complete data in the locked temporary file. The source is
    // read here and not kept.
    TFileOpResult PrepareFrom(const TCopySource& source, const TTreePath& target);
    // The copy up to its rename: the complete data in the locked temporary file. It is made in
    // two parts: Open (on the thread that holds the run's folders) and Write (on any thread).
    TFileOpResult Prepare(const TTreePath& source, const TTreePath& target);
    // Resolves both folders, opens the source and looks at what stands at the target; uses the
    // run's folder cache, so only on the thread that owns it.
    TFileOpResult Open(const TTreePath& source, const TTreePath& target);
    // Writes the complete copy to its locked temporary file; touches no folder cache, so it may
    // run on another thread than Open.
    TFileOpResult Write();
    // Flushes the copy (unless `flushed`: its file system was flushed as a whole) and puts it in
    // place; `single`: a copy on its own, which a cancel may still stop here.
    TFileOpResult Commit(bool flushed, bool single);
    dev_t TempDevice() const { return tempDevice_; }
    std::uint64_t Bytes() const { return static_cast<std::uint64_t>(srcStat_.st_size); }
    int TempFd() const { return out_.Get(); }
    int FolderFd() const { return dir_; }
    std::pair<dev_t, ino_t> FolderId() const { return folderId_; }
    // `r` with what the copy could not keep of its source, once it is done.
    TFileOpResult WithNote(TFileOpResult r) const {
        if (r.Ok()) r.Note = note_;
        return r;
    }
    // Makes the folder `path` and its missing parents by their plain path, for a copy whose
    // target's own folder is its root; returns 0 or the errno.
    int MakeFolders(const NativeString& path);

  private:
    // Runs a system call unless the fault hook fails it with an errno first.
    template <class Call> auto Checked(TFileOpStep step, Call call) -> decltype(call()) {
        return detail::CheckedCall(options_.FaultHook, step, call);
    }
    TFileOpResult OpenSource(TFolderCache::TImpl& folders, const TTreePath& source);
    // Resolves the target's folder, making what is missing, and looks at what stands there.
    TFileOpResult OpenTarget(TFolderCache::TImpl& folders, const NativeString& root,
                             const std::vector<NativeString>& parts);
    // The owner and bits of the folders the copy made, from the source's folders at the same
    // place above the file (none: a stream, or the source has no folder there below its root,
    // and the folders get the bits of a new folder). `targetFolders`: the folders between the
    // target's root and its file.
    void PlanFolderAttributes(TFolderCache::TImpl& folders, const TTreePath* source,
                              std::size_t targetFolders);
    TFileOpResult CopyData(std::uint64_t size);
    TFileOpResult SourceUnchanged(std::uint64_t copied) const;
    // On a folder that ignores letter case: refuses a target name at which the folder finds a
    // file of another spelling (two source names that differ only in case would otherwise end
    // as one file holding the text of the other).
    TFileOpResult CheckSpelling() const;
    // Copies the source's extended attributes that a copy keeps; what could not be kept goes
    // into note_.
    void CopyExtendedAttributes();
    TFileOpResult StreamData(std::uint64_t size);
    TFileOpResult WriteBehind(std::uint64_t done, bool last);
    // Creates the temporary file: without a name where it may be, else under a new name of
    // its own, locked.
    TFileOpResult CreateTemp();
    // Gives the unnamed copy the target's name; where something has come to stand there
    // meanwhile, through a temporary name and a rename, as a named copy replaces its target.
    int LinkInPlace();
    // Puts the complete copy at its temporary name in place of the target; where the target is
    // checked or its old version goes to the trash, through ExchangeInPlace.
    TFileOpResult PutNamedInPlace(bool hooked = true); // `hooked`: its first rename is a fault hook's call
    // Exchanges the copy with the file at the target in one step, checks the old version that
    // now stands at the copy's name and lets it go (to the trash or for good); an old version
    // that is not what the scan saw is exchanged back.
    TFileOpResult ExchangeInPlace();
    // The same on a file system that cannot exchange two names: the old version is moved aside,
    // checked there, and the copy takes its name.
    TFileOpResult AsideInPlace();
    // Whether the old version, now at `kept`, is the file the scan saw at the target (without
    // anything seen: a file, or a link to one).
    bool OldVersionAsSeen(const NativeString& kept) const;
    // Lets the old version at `kept` go: into the trash (its record naming the target) or for good.
    TFileOpResult LetOldVersionGo(const NativeString& kept);
    // Renames `from` to `to` in the target folder unless something stands at `to`; 0 or an errno.
    int RenameNoReplace(const NativeString& from, const NativeString& to);
    // Renames `from` to a new kept name (kKeptTag) in the target folder, given in `kept`; 0 or an errno.
    int RenameToKept(const NativeString& from, NativeString& kept);
    void Rollback();

    // Without a cache of the run, made when needed; outlives what the job holds.
    std::unique_ptr<TFolderCache> ownFolders_;
    TFd src_;
    const TCopySource* stream_ = nullptr; // the source when it is no file of this machine
    struct stat srcStat_ {}; // the source's details, also those a stream gives
    std::shared_ptr<const TFd> dirHold_; // the target folder's, shared with the run's other copies there
    int dir_ = -1; // the target folder
    TFolderCache::TImpl::TEntry* folder_ = nullptr; // only while the copy runs: a batch outlives it
    std::pair<dev_t, ino_t> folderId_{};
    TFd out_;
    TFd lock_; // holds the temporary file's lock from its creation until after the rename
    // Nothing stood at the target: the copy is made in a file without a name (where the file
    // system offers one), which gets the target's name once it is whole and on disk. A killed
    // copy leaves nothing behind then, and no rename is needed.
    bool targetAbsent_ = false;
    bool unnamed_ = false;
    NativeString name_; // of the target
    NativeString tempName_;
    dev_t tempDevice_ = 0;
    std::vector<TMadeFolder> madeFolders_;
    std::vector<detail::TFolderAttributes> madeAttributes_; // given once the data is whole
    std::vector<NativeString> madeByPath_;
    std::shared_ptr<detail::TTrashPlaces> trash_; // where a replaced version goes, with ReplacedToTrash
    TFileOpResult linkResult_; // why LinkInPlace could not replace what came to stand at the name
    std::uint64_t writeStarted_ = 0; // the copy's write-back was started up to here
    std::uint64_t writeWaited_ = 0;  // and has ended up to here
    std::string note_;               // what the copy could not keep of its source
    bool mayIgnoreCase_ = false;     // the target folder may find a name in another case
    bool committed_ = false;
};

int TCopyJob::MakeFolders(const NativeString& path) {
    const NativeString dir = WithoutTrailingSeps(path);
    auto mkdir = [&] {
        return Checked(TFileOpStep::CreateFolder, [&] { return ::mkdir(dir.c_str(), 0777); });
    };
    if (mkdir() == 0) {
        madeByPath_.push_back(dir);
        return 0;
    }
    int e = errno;
    if (e == ENOENT) {
        const auto sep = dir.find_last_of(kPathSep);
        if (sep == NativeString::npos || sep == 0) return e; // the root or the current folder
        if (const int pe = MakeFolders(dir.substr(0, sep)); pe != 0) return pe;
        if (mkdir() == 0) {
            madeByPath_.push_back(dir);
            return 0;
        }
        e = errno;
    }
    if (e == EEXIST) return IsDirectoryPath(dir) ? 0 : ENOTDIR;
    return e;
}

// The source: a regular file, or a link to one at the last step. Other kinds are never opened
// for data.
TFileOpResult TCopyJob::OpenSource(TFolderCache::TImpl& folders, const TTreePath& source) {
    if (TFileOpResult r = OpenCopySource(folders, source, src_, srcStat_); !r.Ok()) return r;
    if (srcStat_.st_size > (off_t{1} << 20)) ::posix_fadvise(src_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return {};
}

TFileOpResult TCopyJob::Run(const TTreePath& source, const TTreePath& target) {
    if (TFileOpResult r = Prepare(source, target); !r.Ok()) return r;
    return WithNote(Commit(false, true));
}

// The details of a stream stand where a file's would: no set-user-id or set-group-id bit
// (nothing says whose they were), the bits of a new file where the stream gives none.
TFileOpResult TCopyJob::RunFrom(const TCopySource& source, const TTreePath& target) {
    if (TFileOpResult r = PrepareFrom(source, target); !r.Ok()) return r;
    return WithNote(Commit(false, true));
}

TFileOpResult TCopyJob::PrepareFrom(const TCopySource& source, const TTreePath& target) {
    NativeString root;
    std::vector<NativeString> parts;
    if (TFileOpResult r = SplitBelowRoot(target, false, root, parts); !r.Ok()) return r;
    if (!source.Read) return Refusal(TFileOpStep::OpenSource, EINVAL, "The source gives no bytes");
    stream_ = &source;
    srcStat_ = {};
    srcStat_.st_mode = S_IFREG | (source.Mode != 0 ? static_cast<mode_t>(source.Mode) & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX)
                                                   : NewFileMode());
    srcStat_.st_uid = static_cast<uid_t>(-1);
    srcStat_.st_gid = static_cast<gid_t>(-1);
    srcStat_.st_size = static_cast<off_t>(source.Size);
    srcStat_.st_mtim = TimeFromNs(source.WriteTimeNs);
    srcStat_.st_atim = TimeFromNs(source.AccessTimeNs);
    if (options_.Folders == nullptr) ownFolders_ = std::make_unique<TFolderCache>();
    TFolderCache::TImpl& folders = options_.Folders != nullptr ? options_.Folders->Impl() : ownFolders_->Impl();
    if (TFileOpResult r = OpenTarget(folders, root, parts); !r.Ok()) return r;
    if (!madeFolders_.empty()) PlanFolderAttributes(folders, nullptr, parts.size() - 1);
    TFileOpResult r = Write();
    stream_ = nullptr;
    return r;
}

TFileOpResult TCopyJob::Prepare(const TTreePath& source, const TTreePath& target) {
    if (TFileOpResult r = Open(source, target); !r.Ok()) return r;
    return Write();
}

TFileOpResult TCopyJob::Open(const TTreePath& source, const TTreePath& target) {
    NativeString root;
    std::vector<NativeString> parts;
    if (!UsablePath(source.Path) || !UsablePath(target.Path)) return BadPath();
    if (TFileOpResult r = SplitBelowRoot(target, false, root, parts); !r.Ok()) return r;
    if (parts.back().size() > kNameMax)
        return Failure(TFileOpStep::CheckPaths, ENAMETOOLONG, "The target name is too long");

    if (options_.Folders == nullptr) ownFolders_ = std::make_unique<TFolderCache>();
    TFolderCache::TImpl& folders = options_.Folders != nullptr ? options_.Folders->Impl() : ownFolders_->Impl();
    if (TFileOpResult r = OpenSource(folders, source); !r.Ok()) return r;
    if (TFileOpResult r = OpenTarget(folders, root, parts); !r.Ok()) return r;
    if (!madeFolders_.empty()) PlanFolderAttributes(folders, &source, parts.size() - 1);
    return {};
}

void TCopyJob::PlanFolderAttributes(TFolderCache::TImpl& folders, const TTreePath* source,
                                    std::size_t targetFolders) {
    int sourceDir = -1;
    std::size_t sourceFolders = 0;
    NativeString root;
    std::vector<NativeString> parts;
    TFolderCache::TImpl::TEntry* folder = nullptr;
    if (source != nullptr && SplitBelowRoot(*source, false, root, parts).Ok() &&
        folders
            .Resolve(root, parts, parts.size() - 1, TFileOpStep::OpenSource,
                     "Cannot open the source file", "read", nullptr, nullptr, folder)
            .Ok()) {
        sourceDir = folder->Dir.Get();
        sourceFolders = parts.size() - 1;
    }
    const bool takeOwner = ::geteuid() == 0;
    for (const TMadeFolder& m : madeFolders_) {
        detail::TFolderAttributes a;
        a.Parent = TFd(::fcntl(m.Parent.Get(), F_DUPFD_CLOEXEC, 0));
        a.Name = m.Name;
        a.Device = m.Device;
        a.Inode = m.Inode;
        const std::size_t level = targetFolders - m.Depth; // 1: the folder of the file itself
        NativeString up = Native(".");
        for (std::size_t k = 1; k < level; ++k)
            up += Native(k == 1 ? "." : "/..");
        struct stat st {};
        if (sourceDir >= 0 && level <= sourceFolders &&
            ::fstatat(sourceDir, up.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
            a.Mode = st.st_mode & 07777;
            a.Owner = st.st_uid;
            a.Group = st.st_gid;
            a.TakeOwner = takeOwner;
        } else {
            a.Mode = 0777 & ~Umask();
        }
        // Bits that keep the owner out, or another owner, would stop the run's next copies
        // into the folder.
        if ((a.Mode & S_IRWXU) == S_IRWXU && (!a.TakeOwner || a.Owner == ::geteuid()))
            madeAttributes_.push_back(std::move(a));
        else
            folders.Closing.push_back(std::move(a));
    }
}

TFileOpResult TCopyJob::OpenTarget(TFolderCache::TImpl& folders, const NativeString& root,
                                   const std::vector<NativeString>& parts) {
    name_ = parts.back();
    const NativeString& name = name_;
    if (name.size() > kNameMax) return Failure(TFileOpStep::CheckPaths, ENAMETOOLONG, "The target name is too long");
    TFolderCache::TImpl::TEntry* folder = nullptr;
    if (TFileOpResult r = folders.Resolve(root, parts, parts.size() - 1, TFileOpStep::CreateFolder,
                                          "Cannot open the target folder", "written", &madeFolders_,
                                          &options_.FaultHook, folder);
        !r.Ok())
        return r;
    // A handle that outlives the cache's: the copy may wait in a batch while the cache lets the
    // folder go.
    if (!folder->Held) {
        TFd held(::fcntl(folder->Dir.Get(), F_DUPFD_CLOEXEC, 0));
        if (!held.IsOpen()) return Failure(TFileOpStep::CreateFolder, errno, "Cannot open the target folder");
        folder->Held = std::make_shared<const TFd>(std::move(held));
    }
    dirHold_ = folder->Held;
    dir_ = dirHold_->Get();
    if (options_.ReplacedToTrash) {
        if (!folders.Trash) folders.Trash = detail::NewTrashPlaces();
        trash_ = folders.Trash;
    }
    folder_ = folder;
    folderId_ = {folder->Device, folder->Inode};
    // A folder the run made holds no stale temporary files, and no target of the run can find
    // anything but a file of the run there (a folder that appeared meanwhile still stops the
    // rename, as it would after the look: EISDIR). A lookup of each new name in a folder that
    // the batch's threads are filling waits for their creations there, so it is left out.
    if (folder->IgnoresCase < 0) folder->IgnoresCase = detail::FolderMayIgnoreCase(dir_) ? 1 : 0;
    mayIgnoreCase_ = folder->IgnoresCase == 1;
    targetAbsent_ = folder->Made;
    if (folder->Made) return {};
    if (!folder->Swept) {
        folder->Swept = true;
        SweepStaleTemps(dir_);
    }

    if (TFileOpResult r = CheckTarget(dir_, name, options_.Replaced, targetAbsent_); !r.Ok()) return r;
    return CheckSpelling();
}

TFileOpResult TCopyJob::CheckSpelling() const {
    if (!mayIgnoreCase_) return {};
    const NativeString spelled = detail::SpellingInFolder(dir_, name_);
    if (spelled.empty() || spelled == name_) return {};
    return Refusal(TFileOpStep::CheckTarget, EEXIST,
                   "The target folder already holds a file of that name in another case: '" +
                       ShownPath(spelled) + "'");
}

namespace {

// The file systems found to have no unnamed files, as this thread met them.
std::vector<dev_t>& WithoutUnnamedFiles() {
    thread_local std::vector<dev_t> without;
    return without;
}

// How an unnamed file gets its name: by its handle (for a process that may do that, or on a
// kernel that lets the file's maker do it), else through /proc; none where neither works (the
// copies that learnt it fail, those after them take a temporary name).
enum class TLinkWay { Handle, Proc, None };
std::atomic<TLinkWay> gLinkWay{TLinkWay::Handle};

TLinkWay LinkWay() {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    const TLinkWay way = gLinkWay.load(std::memory_order_relaxed);
    return way == TLinkWay::Proc && !proc ? TLinkWay::None : way;
}

int LinkUnnamed(int fd, int dirfd, const char* name) {
    if (LinkWay() == TLinkWay::Handle) {
        if (::linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return errno;
        gLinkWay.store(TLinkWay::Proc, std::memory_order_relaxed); // not allowed here
        if (LinkWay() == TLinkWay::None) return errno;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, path.c_str(), dirfd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

} // namespace

TFileOpResult TCopyJob::CreateTemp() {
    std::vector<dev_t>& without = WithoutUnnamedFiles();
    if (targetAbsent_ && LinkWay() != TLinkWay::None &&
        std::find(without.begin(), without.end(), folderId_.first) == without.end()) {
        out_ = TFd(Checked(TFileOpStep::CreateTemp, [&] { return OpenAt(dir_, ".", O_WRONLY | O_TMPFILE, 0600); }));
        if (out_.IsOpen()) {
            unnamed_ = true;
            return {};
        }
        // EISDIR: a kernel without them; EOPNOTSUPP: a file system without them.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return Failure(TFileOpStep::CreateTemp, errno, "Cannot create a temporary file in the target folder");
        without.push_back(folderId_.first);
    }
    const NativeString& name = name_;
    for (int attempt = 0; attempt < kTempAttempts && !out_.IsOpen(); ++attempt) {
        tempName_ = TempNameFor(name);
        out_ = TFd(Checked(TFileOpStep::CreateTemp, [&] {
            return OpenAt(dir_, tempName_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        }));
        if (!out_.IsOpen() && errno != EEXIST) break;
    }
    if (!out_.IsOpen()) {
        const int e = errno;
        tempName_.clear();
        return Failure(TFileOpStep::CreateTemp, e, "Cannot create a temporary file in the target folder");
    }
    // Marks the file as in use until the copy is over; a file system without locks only leaves
    // the age as the guard of the stale files' clean-up.
    lock_ = TFd(::fcntl(out_.Get(), F_DUPFD_CLOEXEC, 0));
    if (lock_.IsOpen()) ::flock(lock_.Get(), LOCK_EX | LOCK_NB);
    return {};
}

int TCopyJob::LinkInPlace() {
    const int e = LinkUnnamed(out_.Get(), dir_, name_.c_str());
    if (e != EEXIST) return e;
    for (int attempt = 0; attempt < kTempAttempts && tempName_.empty(); ++attempt) {
        tempName_ = TempNameFor(name_);
        if (const int le = LinkUnnamed(out_.Get(), dir_, tempName_.c_str()); le != 0) {
            tempName_.clear();
            if (le != EEXIST) return le;
        }
    }
    if (tempName_.empty()) return EEXIST;
    // A file has come to stand at the name meanwhile: replaced as a named copy replaces its
    // target (Rollback removes the copy's name on failure).
    targetAbsent_ = false;
    linkResult_ = PutNamedInPlace(false); // the hook was called for the link
    return linkResult_.Ok() ? 0 : -1;
}

int TCopyJob::RenameNoReplace(const NativeString& from, const NativeString& to) {
    if (::renameat2(dir_, from.c_str(), dir_, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without the flag: a look first (another program could still take the name
    // between the look and the rename).
    struct stat st {};
    if (::fstatat(dir_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(dir_, from.c_str(), dir_, to.c_str()) == 0 ? 0 : errno;
}

int TCopyJob::RenameToKept(const NativeString& from, NativeString& kept) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        kept = TempNameFor(name_, kKeptTag);
        const int e = RenameNoReplace(from, kept);
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

TFileOpResult TCopyJob::PutNamedInPlace(bool hooked) {
    auto failed = [](int e) { return Failure(TFileOpStep::Rename, e, "Cannot put the copy in place of the target"); };
    auto rename = [&](auto call) { return hooked ? Checked(TFileOpStep::Rename, call) : call(); };
    const bool guarded = options_.Replaced.Kind != TSeenFile::TKind::Unchecked || trash_ != nullptr;
    if (!guarded) {
        if (rename([&] { return ::renameat(dir_, tempName_.c_str(), dir_, name_.c_str()); }) != 0) return failed(errno);
        committed_ = true;
        return {};
    }
    if (targetAbsent_) {
        // Nothing stood there: the name must still be free.
        if (rename([&] {
                return ::renameat2(dir_, tempName_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE);
            }) == 0) {
            committed_ = true;
            return {};
        }
        if (errno != EEXIST && errno != EINVAL) return failed(errno);
        if (errno == EEXIST && options_.Replaced.Kind == TSeenFile::TKind::Absent)
            return ChangedSinceScan(TFileOpStep::CheckTarget, "Not replaced");
    }
    return ExchangeInPlace();
}

TFileOpResult TCopyJob::ExchangeInPlace() {
    auto failed = [](int e) { return Failure(TFileOpStep::Rename, e, "Cannot put the copy in place of the target"); };
    // The copy under a kept name first: a run killed from here on leaves the old version and the
    // copy, neither under a name that the sweep of stale temporary files would remove.
    NativeString kept;
    if (const int e = RenameToKept(tempName_, kept); e != 0) return failed(e);
    tempName_ = kept; // Rollback removes the copy from there
    if (Checked(TFileOpStep::Rename, [&] {
            return ::renameat2(dir_, kept.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE);
        }) != 0) {
        if (errno == EINVAL) return AsideInPlace();
        if (errno != ENOENT) return failed(errno);
        // The target has gone meanwhile: nothing is replaced.
        if (const int e = RenameNoReplace(kept, name_); e != 0) return failed(e);
        committed_ = true;
        return {};
    }
    // The copy stands at the target's name, the old version at the kept name.
    auto exchangeBack = [&](TFileOpResult why) {
        if (::renameat2(dir_, kept.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE) != 0) {
            committed_ = true; // the old version is kept, not removed with the copy's name
            why.Reason += "; the old version stays at '" + ShownPath(kept) + "'";
        }
        return why;
    };
    if (!OldVersionAsSeen(kept)) return exchangeBack(ChangedSinceScan(TFileOpStep::CheckTarget, "Not replaced"));
    if (TFileOpResult r = LetOldVersionGo(kept); !r.Ok()) return exchangeBack(std::move(r));
    committed_ = true;
    return {};
}

TFileOpResult TCopyJob::AsideInPlace() {
    auto failed = [](int e) { return Failure(TFileOpStep::Rename, e, "Cannot put the copy in place of the target"); };
    const NativeString copy = tempName_;
    NativeString aside;
    if (const int e = RenameToKept(name_, aside); e != 0) {
        if (e != ENOENT) return failed(e);
        // The target has gone meanwhile: nothing is replaced.
        if (const int ne = RenameNoReplace(copy, name_); ne != 0) return failed(ne);
        committed_ = true;
        return {};
    }
    auto putBack = [&](TFileOpResult why) {
        if (RenameNoReplace(aside, name_) != 0) {
            committed_ = true; // the copy's name is kept apart from the old version's
            tempName_.clear();
            why.Reason += "; the old version stays at '" + ShownPath(aside) + "'";
        }
        return why;
    };
    if (!OldVersionAsSeen(aside)) return putBack(ChangedSinceScan(TFileOpStep::CheckTarget, "Not replaced"));
    if (const int e = RenameNoReplace(copy, name_); e != 0) return putBack(failed(e));
    if (TFileOpResult r = LetOldVersionGo(aside); !r.Ok()) {
        if (RenameNoReplace(name_, copy) != 0) { // the copy stays in place, the old version aside
            committed_ = true;
            r.Reason += "; the copy is in place, the old version stays at '" + ShownPath(aside) + "'";
            return r;
        }
        return putBack(std::move(r));
    }
    committed_ = true;
    return {};
}

bool TCopyJob::OldVersionAsSeen(const NativeString& kept) const {
    struct stat st {};
    return ::fstatat(dir_, kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && StillAsSeen(dir_, kept, st, options_.Replaced);
}

TFileOpResult TCopyJob::LetOldVersionGo(const NativeString& kept) {
    if (trash_) return detail::TrashAs(*trash_, dir_, kept, name_, options_.FaultHook);
    if (Checked(TFileOpStep::Delete, [&] { return ::unlinkat(dir_, kept.c_str(), 0); }) != 0)
        return Failure(TFileOpStep::Delete, errno, "Cannot delete the version that the copy replaces");
    return {};
}

TFileOpResult TCopyJob::Write() {
    const struct stat st = srcStat_;
    if (TFileOpResult r = CreateTemp(); !r.Ok()) return r;

    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (TFileOpResult r = stream_ != nullptr ? StreamData(size) : CopyData(size); !r.Ok()) return r;
    // Before the permission bits: an access ACL sets the group's bits, which the source's bits
    // then give again.
    if (stream_ == nullptr) CopyExtendedAttributes();

    // Permission bits; the set-id bits only where the copy has the source's owner or group.
    mode_t mode = st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
        struct stat copy {};
        if (::fstat(out_.Get(), &copy) != 0)
            return Failure(TFileOpStep::SetAttributes, errno, "Cannot set the permissions of the copy");
        if (copy.st_uid == st.st_uid) mode |= st.st_mode & S_ISUID;
        if (copy.st_gid == st.st_gid) mode |= st.st_mode & S_ISGID;
    }
    if (Checked(TFileOpStep::SetAttributes, [&] { return ::fchmod(out_.Get(), mode); }) != 0)
        return Failure(TFileOpStep::SetAttributes, errno, "Cannot set the permissions of the copy");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (Checked(TFileOpStep::SetAttributes, [&] { return ::futimens(out_.Get(), times); }) != 0)
        return Failure(TFileOpStep::SetAttributes, errno, "Cannot set the modification time of the copy");

    for (const detail::TFolderAttributes& a : madeAttributes_)
        detail::SetFolderAttributes(a);
    madeAttributes_.clear();

    src_.Close();
    tempDevice_ = folderId_.first; // made in that folder
    return {};
}

TFileOpResult TCopyJob::Commit(bool flushed, bool single) {
    // The name must never come to stand for a copy that is not on disk: an old file goes away
    // with the rename, and a new name would otherwise survive a crash as an empty or cut file.
    if (!flushed && Checked(TFileOpStep::Flush, [&] { return detail::FlushFile(out_.Get()); }) != 0)
        return Failure(TFileOpStep::Flush, errno, "Cannot flush the copy to disk");
    // An unnamed file needs its handle for its name: it is closed once it has it.
    if (!unnamed_)
        if (const int e = Checked(TFileOpStep::Flush, [&] { return out_.Close(); }); e != 0)
            return Failure(TFileOpStep::Flush, e < 0 ? errno : e, "Cannot close the copy");
    if (single && CancelRequested()) return Cancelled(TFileOpStep::Rename);
    // Another copy of the run may have put a name of another case there meanwhile.
    if (TFileOpResult r = CheckSpelling(); !r.Ok()) return r;

    if (unnamed_) {
        if (const int e = Checked(TFileOpStep::Rename, [&] {
                const int le = LinkInPlace();
                errno = le;
                return le == 0 ? 0 : -1;
            });
            e != 0) {
            if (!linkResult_.Ok()) return std::move(linkResult_);
            return Failure(TFileOpStep::Rename, errno, "Cannot put the copy in place of the target");
        }
        committed_ = true;
        if (const int e = out_.Close(); e != 0)
            return Failure(TFileOpStep::Flush, e < 0 ? errno : e, "The copy is in place, but it could not be closed");
    } else if (TFileOpResult r = PutNamedInPlace(); !r.Ok()) {
        return r;
    }
    lock_.Close();
    // The new name on disk too: at once for a single copy, once per folder for a run's copies
    // (when the run lets the folder go). A file system that cannot flush a folder (EINVAL) or
    // a folder that cannot be opened for it has nothing more to do; a failure to write it is
    // reported.
    if (!single) return {}; // the batch flushes its folders
    if (options_.Folders != nullptr) {
        folder_->Renamed = true;
        return {};
    }
    TFd flushDir(OpenAt(dir_, ".", O_RDONLY | O_DIRECTORY));
    if (flushDir.IsOpen() && detail::FlushFile(flushDir.Get()) != 0 && errno != EINVAL && errno != EROFS)
        return Failure(TFileOpStep::Flush, errno, "The copy is in place, but its folder could not be flushed to disk");
    return {};
}

// Copies the source's `size` bytes in chunks: a clone when the file system offers one, else
// copy_file_range, else reads and writes. A source with holes (fewer blocks on disk than its
// size needs) is copied stretch of data by stretch of data: its holes stay holes in the copy,
// whatever the kernel's copy does with them, and the copy is given its size at the end. The
// source must stay the same file meanwhile (SourceUnchanged).
TFileOpResult TCopyJob::CopyData(std::uint64_t size) {
    const int in = src_.Get();
    const int out = out_.Get();
    const std::size_t chunk = std::max<std::size_t>(options_.ChunkBytes, 4096);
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
        if (!noCloneKnown || noCloneFrom != srcStat_.st_dev) {
            if (::ioctl(out, FICLONE, in) == 0) {
                Report(size);
                return SourceUnchanged(size);
            }
            if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EINVAL) {
                noCloneKnown = true;
                noCloneFrom = srcStat_.st_dev;
            }
        }
    }

    const bool holes = static_cast<std::uint64_t>(srcStat_.st_blocks) * 512 < size;
    enum class TMode { Range, ReadWrite } mode = TMode::Range;
    std::vector<char> buffer;
    bool first = size > 0; // the clone attempt already passed the first look at cancel and hook
    std::uint64_t done = 0; // the copy is whole up to here
    // The stretch of data at or after `done`; what lies before it is a hole. A hole is passed
    // in chunks as data is, for the looks at cancel and hook and the progress.
    std::uint64_t dataStart = 0, dataEnd = holes ? 0 : size;
    std::uint64_t reported = 0;
    bool ended = false; // the source ended before its size
    while (done < size) {
        if (!first) {
            if (CancelRequested()) return Cancelled(TFileOpStep::CopyData);
            if (const int e = injected(); e != 0)
                return Failure(TFileOpStep::CopyData, e, "Cannot write the copy");
        }
        first = false;
        if (done >= dataEnd) {
            const off_t data = ::lseek(in, static_cast<off_t>(done), SEEK_DATA);
            if (data >= 0) {
                const off_t hole = ::lseek(in, data, SEEK_HOLE);
                dataStart = std::min(static_cast<std::uint64_t>(data), size);
                dataEnd = hole > data ? std::min(static_cast<std::uint64_t>(hole), size) : size;
            } else if (errno == ENXIO) {
                // No data up to the end: a hole there, or a source cut short meanwhile
                // (SourceUnchanged sees that).
                dataStart = dataEnd = size;
            } else if (errno == EINVAL) {
                dataStart = done; // a file system that cannot tell: all of it is data
                dataEnd = size;
            } else {
                return Failure(TFileOpStep::CopyData, errno, "Cannot read the source file");
            }
        }
        if (done < dataStart) {
            done += std::min<std::uint64_t>(chunk, dataStart - done); // left unwritten
            Report(reported = done);
            continue;
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk, dataEnd - done));
        if (mode == TMode::Range) {
            auto inOff = static_cast<off_t>(done);
            auto outOff = static_cast<off_t>(done);
            const ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
            if (n > 0) {
                done += static_cast<std::uint64_t>(n);
                if (TFileOpResult r = WriteBehind(done, false); !r.Ok()) return r;
                Report(reported = done);
                continue;
            }
            if (n == 0) {
                ended = true;
                break;
            }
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
        if (got == 0) {
            ended = true;
            break;
        }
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
        if (TFileOpResult r = WriteBehind(done, false); !r.Ok()) return r;
        Report(reported = done);
    }
    if (ended) return detail::SourceChanged(done, size);
    // A copy that ends in a hole gets its size here; the data before it is all written.
    if (holes && Checked(TFileOpStep::CopyData,
                         [&] { return ::ftruncate(out, static_cast<off_t>(size)); }) != 0)
        return Failure(TFileOpStep::CopyData, errno, "Cannot write the copy");
    if (TFileOpResult r = WriteBehind(done, true); !r.Ok()) return r;
    if (size == 0 || reported != size) Report(size);
    return SourceUnchanged(size);
}

// The extended attributes a copy keeps: those of the user (user.*) and the access ACL. The
// other name spaces stay behind: security.* holds labels and file capabilities, privileges as a
// set-id bit is, and trusted.* is the administrator's. A source or target that cannot take
// them (or one of them) does not fail the copy; the first reason goes into the note.
void TCopyJob::CopyExtendedAttributes() {
    const int in = src_.Get();
    const int out = out_.Get();
    int failed = 0;
    std::vector<char> names;
    for (;;) {
        const ssize_t n = ::flistxattr(in, nullptr, 0);
        if (n > 0) names.resize(static_cast<std::size_t>(n));
        const ssize_t got = n > 0 ? ::flistxattr(in, names.data(), names.size()) : n;
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno == ERANGE) continue; // more names meanwhile
        if (errno != ENOTSUP && errno != EOPNOTSUPP)
            failed = errno; // none where the source has none
        names.clear();
        break;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const std::string_view view(name);
        if (!view.starts_with("user.") && view != "system.posix_acl_access") continue;
        ssize_t got = -1;
        do {
            const ssize_t n = ::fgetxattr(in, name, nullptr, 0);
            if (n < 0) break;
            value.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 1)));
            got = ::fgetxattr(in, name, value.data(), value.size());
        } while (got < 0 && errno == ERANGE);
        if (got < 0) {
            if (errno != ENODATA && failed == 0) failed = errno; // ENODATA: removed meanwhile
            continue;
        }
        if (Checked(TFileOpStep::SetAttributes,
                    [&] {
                        return ::fsetxattr(out, name, value.data(), static_cast<std::size_t>(got),
                                           0);
                    }) != 0 &&
            failed == 0)
            failed = errno;
    }
    if (failed != 0) note_ = "extended attributes not kept: " + ErrorText(failed);
}

// Whether the source is still the file whose `size` bytes the copy read: the same size,
// modification time and change time as when it was opened. A source written, cut short or
// grown while it was read fails the copy; the old target stays.
TFileOpResult TCopyJob::SourceUnchanged(std::uint64_t copied) const {
    struct stat now {};
    if (::fstat(src_.Get(), &now) != 0)
        return Failure(TFileOpStep::CopyData, errno, "Cannot read the source file");
    const auto same = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (now.st_size != srcStat_.st_size || !same(now.st_mtim, srcStat_.st_mtim) ||
        !same(now.st_ctim, srcStat_.st_ctim))
        return detail::SourceChanged(copied, static_cast<std::uint64_t>(srcStat_.st_size));
    return {};
}

// The data of a copy from a stream: the same chunks, write-back and checks as CopyData.
TFileOpResult TCopyJob::StreamData(std::uint64_t size) {
    const int out = out_.Get();
    auto write = [out](const char* buf, std::size_t count, std::uint64_t offset) -> int {
        for (std::size_t written = 0; written < count;) {
            const ssize_t n = ::pwrite(out, buf + written, count - written, static_cast<off_t>(offset + written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            written += static_cast<std::size_t>(n);
        }
        return 0;
    };
    if (TFileOpResult r = detail::StreamBytes(*stream_, size, options_, kMaxBufferBytes, write,
                                              [this](std::uint64_t done) { return WriteBehind(done, false); });
        !r.Ok())
        return r;
    return WriteBehind(size, true);
}

// Starts the write-back of the copy's data written up to `done` (all of it when `last`, else
// in stretches of kWriteBehindBytes) and waits for the stretch before the one just started.
// Only a head start for the flush before the rename, which still decides: a file system that
// has no such call is left to that flush. An error of the disk fails the copy here, as the
// wait takes it from the flush that would report it otherwise.
TFileOpResult TCopyJob::WriteBehind(std::uint64_t done, bool last) {
    // A file smaller than a stretch is left to the flush: one flush of many small files writes
    // them out in fewer, larger requests than one start for each.
    if (done <= writeStarted_ || (done - writeStarted_ < kWriteBehindBytes && (!last || writeStarted_ == 0)))
        return {};
    const int out = out_.Get();
    auto range = [&](std::uint64_t from, std::uint64_t to, unsigned flags) {
        int rc;
        do {
            rc = Checked(TFileOpStep::Flush, [&] {
                return ::sync_file_range(out, static_cast<off_t>(from), static_cast<off_t>(to - from), flags);
            });
        } while (rc != 0 && errno == EINTR);
        return rc == 0 || errno == ENOSYS || errno == EINVAL || errno == ESPIPE || errno == EOPNOTSUPP ? 0 : errno;
    };
    if (const int e = range(writeStarted_, done, SYNC_FILE_RANGE_WRITE); e != 0)
        return Failure(TFileOpStep::Flush, e, "Cannot flush the copy to disk");
    if (writeWaited_ < writeStarted_) {
        if (const int e = range(writeWaited_, writeStarted_,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            e != 0)
            return Failure(TFileOpStep::Flush, e, "Cannot flush the copy to disk");
        writeWaited_ = writeStarted_;
    }
    writeStarted_ = done;
    return {};
}

void TCopyJob::Rollback() {
    if (committed_) return;
    out_.Close();
    if (!tempName_.empty()) ::unlinkat(dir_, tempName_.c_str(), 0);
    lock_.Close();
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
        ::unlinkat(it->Parent.Get(), it->Name.c_str(), AT_REMOVEDIR);
    for (auto it = madeByPath_.rbegin(); it != madeByPath_.rend(); ++it)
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

namespace {

// A plain path cut into its folder, as the root of a tree path, and the whole.
TTreePath InOwnFolder(const NativeString& path) {
    const auto sep = path.find_last_of(kPathSep);
    if (sep == NativeString::npos) return {Native("."), Native("./") + path};
    return {sep == 0 ? path.substr(0, 1) : path.substr(0, sep), path};
}

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

// Whether the open folder `fd` is a mount point, a bind mount of a folder of the same file
// system included: by the kernel's mount-root attribute where it gives one, else by a mount
// id other than that of its parent `parentFd`, else by another device than the parent's.
bool IsMountPoint(int fd, int parentFd) {
    constexpr unsigned kMask = STATX_BASIC_STATS | STATX_MNT_ID;
    struct statx own {}, parent {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kMask, &own) != 0) return true; // not known: it stays
    if ((own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) return (own.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (::statx(parentFd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kMask, &parent) != 0) return true;
    if ((own.stx_mask & STATX_MNT_ID) != 0 && (parent.stx_mask & STATX_MNT_ID) != 0)
        return own.stx_mnt_id != parent.stx_mnt_id;
    return own.stx_dev_major != parent.stx_dev_major || own.stx_dev_minor != parent.stx_dev_minor;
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
    TFd fd;
    struct stat st {};
    if (TFileOpResult r = OpenCopySource(resolved, file, fd, st); !r.Ok()) return r;
    if (!TReadFileOpener::Adopt(out, fd.Release()))
        return Failure(TFileOpStep::OpenSource, out.Error(), "Cannot open the source file");
    writeTimeNs = NsFromTime(st.st_mtim);
    accessTimeNs = NsFromTime(st.st_atim);
    mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return {};
}

struct TCopyBatch::TImpl {
    struct TWaiting {
        std::unique_ptr<TCopyOptions> Options; // the job refers to them
        std::unique_ptr<TCopyJob> Job;         // none: given up unrun after an earlier copy failed
        // A small copy whose data is written on a worker thread: its outcome, set there, and
        // the caller's progress callback, called on the caller's thread once the data is whole.
        bool Overlapped = false;
        bool Ready = false; // guarded by Mutex
        bool Reported = false;
        TFileOpResult Written;
        std::function<void(std::uint64_t)> Progress;
        // At the commit: put in place on a worker too (its data flushed when Flushed).
        bool Renaming = false;
        bool Flushed = false;
        TFileOpResult Committed;
        std::size_t Index = 0; // its place in Waiting
    };
    // Pointers, so that the workers' entries stay put while more are added. A job destroyed
    // uncommitted rolls itself back.
    std::vector<std::unique_ptr<TWaiting>> Waiting;
    std::uint64_t Bytes = 0; // of the waiting copies
    // A fraction of the handles the process may open: the scan and the window need theirs.
    std::size_t MaxFiles = std::clamp<std::size_t>(OpenFileLimit() / 16, 1, kBatchFiles);
    std::size_t ReportedUpTo = 0; // the waiting copies before it have reported their progress
    std::size_t HandedUpTo = 0;   // the waiting copies before it have had their outcomes taken
    bool Failed = false;          // an overlapped copy failed: the copies after it are given up

    // The workers that write the small copies' data, started with the first of them.
    std::mutex Mutex;
    std::condition_variable Work, Done;
    // The copies given to the workers and not begun, by target folder: the copies into one
    // folder one after the other, as the creations of names in a folder wait for each other.
    using TFolderId = std::pair<dev_t, ino_t>;
    std::map<TFolderId, std::deque<TWaiting*>> Queued;
    std::size_t QueuedCount = 0;
    std::deque<TFolderId> Ready; // folders with queued copies and no worker, oldest first
    std::vector<TFolderId> Busy; // the target folders the workers write into
    std::size_t Running = 0;
    std::size_t Idle = 0;       // workers waiting for work: only they need a wake-up
    bool CallerWaits = false;   // the caller waits for the workers to finish
    bool Stopping = false;
    std::vector<std::thread> Workers;
    bool NoWorkers = false; // the system gave none: the copies are written on the caller's thread
    std::mutex HookMutex; // a fault hook is called by one thread at a time

    // The committer: puts the copies whose data is whole in place while the caller adds more,
    // in the order added and in groups, each with one flush of its data and one of its names.
    // It takes the longest run of whole copies from the first not yet in place, once that run
    // has kCommitGroup copies, and never a copy at or after one that failed or was given up.
    std::thread Committer;
    std::condition_variable CommitWork, CommitIdle;
    std::size_t CommittedUpTo = 0; // the copies before it are in place (guarded by Mutex)
    std::size_t WholeUpTo = 0;     // the copies before it are whole (guarded by Mutex)
    // The copies before it are in place with their new names on disk, or failed there (guarded
    // by Mutex).
    std::size_t SettledUpTo = 0;
    bool CommitterWaits = false;
    bool CommitBusy = false;
    bool CommitHalted = false; // Commit takes the rest itself
    bool NoCommitter = false;  // the system gave no thread for it: Commit puts every copy in place
    static constexpr std::size_t kCommitGroup = 64;

    ~TImpl() {
        {
            std::lock_guard lock(Mutex);
            Stopping = true;
            Queued.clear(); // never started: rolled back with Waiting
            Ready.clear();
        }
        Work.notify_all();
        CommitWork.notify_all();
        for (std::thread& t : Workers) t.join();
        if (Committer.joinable()) Committer.join(); // a group it puts in place is finished
        FlushNames();
        // Given up last first, so that the folders the copies share are empty when their maker
        // removes them.
        while (!Waiting.empty()) Waiting.pop_back();
    }

    void WorkerLoop() {
        std::unique_lock lock(Mutex);
        std::optional<TFolderId> folder; // the folder this worker writes into
        for (;;) {
            TWaiting* w = nullptr;
            if (!Stopping) w = TakeNext(folder);
            if (!Stopping && w == nullptr) {
                ++Idle;
                Work.wait(lock, [&] { return Stopping || (w = TakeNext(folder)) != nullptr; });
                --Idle;
            }
            if (Stopping) return;
            ++Running;
            // Another folder's copies wait: a worker that waits for work takes them.
            if (Idle > 0 && !Ready.empty()) Work.notify_one();
            lock.unlock();
            TFileOpResult r =
                w->Renaming ? w->Job->WithNote(w->Job->Commit(w->Flushed, false)) : w->Job->Write();
            lock.lock();
            if (w->Renaming) {
                w->Committed = std::move(r);
            } else {
                w->Written = std::move(r);
                if (!w->Written.Ok()) Failed = true;
            }
            w->Ready = true;
            --Running;
            if (CallerWaits && QueuedCount == 0 && Running == 0) Done.notify_one();
            if (!w->Renaming && AdvanceWhole()) CommitWork.notify_one();
        }
    }

    // The next copy for a worker that wrote into `folder`: the next one into that folder, else
    // the first of the oldest ready folder, which it then writes into; none when nothing is
    // queued for it. Lets go of a folder that has no more copies queued. Under Mutex.
    TWaiting* TakeNext(std::optional<TFolderId>& folder) {
        auto queued = Queued.end();
        if (folder) {
            queued = Queued.find(*folder);
            if (queued == Queued.end()) {
                Busy.erase(std::find(Busy.begin(), Busy.end(), *folder));
                folder.reset();
            }
        }
        if (!folder) {
            if (Ready.empty()) return nullptr;
            folder = Ready.front();
            Ready.pop_front();
            Busy.push_back(*folder);
            queued = Queued.find(*folder);
        }
        TWaiting* w = queued->second.front();
        queued->second.pop_front();
        if (queued->second.empty()) Queued.erase(queued);
        --QueuedCount;
        return w;
    }

    // Starts the workers with the first copy given to them; false when the system gives no
    // thread for them. On the caller's thread.
    bool StartWorkers() {
        if (Workers.empty() && !NoWorkers) NoWorkers = StartThreads(Workers, kCopyThreads, [this] { WorkerLoop(); }) == 0;
        return !Workers.empty();
    }

    // Queues `w` for the workers, which are started; returns whether a worker that waits should
    // be woken for it. Under Mutex.
    bool Queue(TWaiting* w) {
        // A worker is woken for the first copy into a folder no one writes into; the worker at
        // a folder takes the copies after it.
        const TFolderId folder = w->Job->FolderId();
        std::deque<TWaiting*>& copies = Queued[folder];
        copies.push_back(w);
        ++QueuedCount;
        if (copies.size() > 1 || std::find(Busy.begin(), Busy.end(), folder) != Busy.end()) return false;
        Ready.push_back(folder);
        return Idle > 0;
    }

    void Dispatch(TWaiting* w) {
        bool wake = false;
        {
            std::lock_guard lock(Mutex);
            wake = Queue(w);
        }
        if (wake) Work.notify_one();
    }

    // Waits until every dispatched copy has its data written.
    void WaitForWorkers() {
        std::unique_lock lock(Mutex);
        CallerWaits = true;
        Done.wait(lock, [&] { return QueuedCount == 0 && Running == 0; });
        CallerWaits = false;
    }

    bool AnyFailed() {
        std::lock_guard lock(Mutex);
        return Failed;
    }

    // The progress of the overlapped copies whose data is whole, in the order added, on the
    // caller's thread, up to the first that is not.
    void ReportProgress() {
        std::lock_guard lock(Mutex);
        ReportProgressLocked();
    }
    void ReportProgressLocked() {
        for (; ReportedUpTo < Waiting.size(); ++ReportedUpTo) {
            TWaiting& w = *Waiting[ReportedUpTo];
            // Not past a copy that failed: those after it are given up, to be made again.
            if (w.Overlapped && (!w.Ready || !w.Written.Ok())) break;
            if (w.Overlapped && !w.Reported && w.Progress) {
                w.Reported = true;
                w.Progress(w.Job->Bytes());
            }
        }
    }

    // Moves WholeUpTo past the copies whose data is whole, up to the first that is not, failed
    // or was given up; returns whether the committer should be woken for a group. Under Mutex.
    bool AdvanceWhole() {
        while (WholeUpTo < Waiting.size()) {
            const TWaiting* w = Waiting[WholeUpTo].get();
            if (!w->Job || (w->Overlapped && (!w->Ready || !w->Written.Ok()))) break;
            ++WholeUpTo;
        }
        return CommitterWaits && !CommitHalted && WholeUpTo >= CommittedUpTo + kCommitGroup;
    }

    // The copies from CommittedUpTo on whose data is whole. Under Mutex.
    std::vector<TWaiting*> WholeRun() const {
        std::vector<TWaiting*> run;
        for (std::size_t i = CommittedUpTo; i < WholeUpTo; ++i) run.push_back(Waiting[i].get());
        return run;
    }

    void CommitterLoop() {
        std::unique_lock lock(Mutex);
        for (;;) {
            std::vector<TWaiting*> group;
            CommitterWaits = true;
            CommitWork.wait(lock, [&] {
                return Stopping || (!CommitHalted && WholeUpTo >= CommittedUpTo + kCommitGroup);
            });
            CommitterWaits = false;
            if (Stopping) return;
            group = WholeRun();
            CommitBusy = true;
            lock.unlock();
            PutInPlace(group, false);
            // The names put in place before the oldest that may not be on disk yet are.
            const std::size_t settled = Unflushed.empty() ? group.back()->Index + 1 : Unflushed.front()->Index;
            lock.lock();
            CommittedUpTo += group.size();
            SettledUpTo = std::max(SettledUpTo, settled);
            CommitBusy = false;
            CommitIdle.notify_all();
        }
    }

    // Adds a small copy whose data a worker writes, with one hold of the lock.
    void AddOverlapped(std::unique_ptr<TWaiting> w) {
        const bool started = Committer.joinable();
        bool wakeWorker = false, wakeCommitter = false;
        {
            std::lock_guard lock(Mutex); // the workers and the committer read Waiting under it
            TWaiting* added = w.get();
            w->Index = Waiting.size();
            Waiting.push_back(std::move(w));
            wakeWorker = Queue(added);
            ReportProgressLocked();
            wakeCommitter = started && AdvanceWhole();
        }
        if (wakeWorker) Work.notify_one();
        if (!started)
            WakeCommitter();
        else if (wakeCommitter)
            CommitWork.notify_one();
    }

    // Lets the committer know that more copies may be whole; started with the first copy.
    void WakeCommitter() {
        if (!Committer.joinable()) {
            if (!NoCommitter) NoCommitter = !StartThread(Committer, [this] { CommitterLoop(); });
            return;
        }
        bool wake = false;
        {
            std::lock_guard lock(Mutex);
            wake = AdvanceWhole();
        }
        if (wake) CommitWork.notify_one();
    }

    // Stops the committer for Commit, once the group it puts in place is done.
    void HaltCommitter() {
        std::unique_lock lock(Mutex);
        CommitHalted = true;
        CommitIdle.wait(lock, [&] { return !CommitBusy; });
    }

    // Flushes the copies `group` (whole, in the order added) and puts each in place, its
    // outcome in its Committed. `onWorkers`: the renames of different folders run at once on
    // the workers. Their new names wait in Unflushed for the flush of the next group's data,
    // which holds them too, or for FlushNames.
    void PutInPlace(const std::vector<TWaiting*>& group, bool onWorkers);
    // Flushes the new names of the copies in Unflushed.
    void FlushNames();

    // A copy to be added, with its own options.
    std::unique_ptr<TWaiting> NewWaiting(const TCopyOptions& options);
    void Append(std::unique_ptr<TWaiting> w);
    // Adds a copy whose data `write` makes here, on the caller's thread.
    TFileOpResult AddWhole(std::unique_ptr<TWaiting> w, const std::function<TFileOpResult()>& write);
    // The copies put in place whose new names may not be on disk yet; only the thread that
    // puts copies in place uses it (the committer, or Commit while the committer is halted).
    std::vector<TWaiting*> Unflushed;

    static constexpr std::size_t kCopyThreads = 4;
};

void TCopyBatch::TImpl::PutInPlace(const std::vector<TWaiting*>& waiting, bool onWorkers) {
    // One flush of each file system holds the data of all the copies on it; where that fails,
    // each copy is flushed on its own, and so is a copy alone on its file system (the flush of
    // a whole file system would also write what other programs left in memory).
    std::vector<std::pair<dev_t, std::size_t>> copiesOn;
    for (const TWaiting* w : waiting) {
        const dev_t device = w->Job->TempDevice();
        auto it = std::find_if(copiesOn.begin(), copiesOn.end(), [&](const auto& c) { return c.first == device; });
        if (it == copiesOn.end())
            copiesOn.emplace_back(device, 1);
        else
            ++it->second;
    }
    std::vector<std::pair<dev_t, bool>> flushed;
    for (const TWaiting* w : waiting) {
        const dev_t device = w->Job->TempDevice();
        if (std::find_if(flushed.begin(), flushed.end(), [&](const auto& f) { return f.first == device; }) !=
            flushed.end())
            continue;
        const std::size_t copies =
            std::find_if(copiesOn.begin(), copiesOn.end(), [&](const auto& c) { return c.first == device; })->second;
        flushed.emplace_back(device, device != 0 && copies > 1 && detail::FlushFileSystem(w->Job->TempFd()) == 0);
    }
    // A flush of a file system also wrote the names put in place on it before.
    std::erase_if(Unflushed, [&](const TWaiting* u) {
        const auto f = std::find_if(flushed.begin(), flushed.end(),
                                    [&](const auto& d) { return d.first == u->Job->FolderId().first; });
        return f != flushed.end() && f->second;
    });
    onWorkers = onWorkers && !Workers.empty() && waiting.size() > 1;
    for (TWaiting* w : waiting) {
        const dev_t device = w->Job->TempDevice();
        w->Flushed = std::find_if(flushed.begin(), flushed.end(), [&](const auto& f) {
                         return f.first == device;
                     })->second;
        if (!onWorkers) {
            w->Committed = w->Job->WithNote(w->Job->Commit(w->Flushed, false));
            continue;
        }
        w->Renaming = true;
        w->Ready = false;
        Dispatch(w);
    }
    if (onWorkers) WaitForWorkers();
    Unflushed.insert(Unflushed.end(), waiting.begin(), waiting.end());
}

void TCopyBatch::TImpl::FlushNames() {
    const std::vector<TWaiting*> waiting = std::exchange(Unflushed, {});
    // The new names on disk: one flush of the file system where the copies went to several
    // folders of it (each folder's flush would commit the file system's journal once more),
    // else, or where that fails, each folder once.
    std::vector<std::pair<dev_t, ino_t>> folders;
    for (const TWaiting* w : waiting) {
        const std::pair<dev_t, ino_t> id = w->Job->FolderId();
        if (std::find(folders.begin(), folders.end(), id) == folders.end()) folders.emplace_back(id);
    }
    std::vector<std::pair<dev_t, ino_t>> flushedFolders;
    std::vector<dev_t> namesFlushed;
    for (const TWaiting* w : waiting) {
        const std::pair<dev_t, ino_t> id = w->Job->FolderId();
        if (std::find(flushedFolders.begin(), flushedFolders.end(), id) != flushedFolders.end() ||
            std::find(namesFlushed.begin(), namesFlushed.end(), id.first) != namesFlushed.end())
            continue;
        flushedFolders.emplace_back(id);
        TFd flush(OpenAt(w->Job->FolderFd(), ".", O_RDONLY | O_DIRECTORY));
        if (!flush.IsOpen()) continue;
        const auto onDevice = std::count_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == id.first; });
        if (onDevice > 1 && detail::FlushFileSystem(flush.Get()) == 0)
            namesFlushed.push_back(id.first);
        else
            detail::FlushFile(flush.Get());
    }
}

TCopyBatch::TCopyBatch() : impl_(std::make_unique<TImpl>()) {}
TCopyBatch::~TCopyBatch() = default;

std::size_t TCopyBatch::Pending() const { return impl_->Waiting.size(); }

bool TCopyBatch::Full() const {
    const TImpl& b = *impl_;
    return b.Waiting.size() - b.HandedUpTo >= b.MaxFiles || b.Bytes >= kBatchBytes || b.Waiting.size() >= kBatchRecords;
}

std::vector<TFileOpResult> TCopyBatch::TakeSettled() {
    TImpl& b = *impl_;
    b.ReportProgress(); // a copy's progress comes before its outcome
    std::vector<TFileOpResult> settled;
    std::lock_guard lock(b.Mutex);
    for (; b.HandedUpTo < b.SettledUpTo; ++b.HandedUpTo) {
        TImpl::TWaiting& w = *b.Waiting[b.HandedUpTo];
        if (!w.Committed.Ok()) break;
        settled.push_back(std::move(w.Committed));
        b.Bytes -= w.Job->Bytes();
        // Its handles go; the entry stays until the commit.
        w.Job.reset();
        w.Options.reset();
        w.Progress = nullptr;
    }
    return settled;
}

std::unique_ptr<TCopyBatch::TImpl::TWaiting> TCopyBatch::TImpl::NewWaiting(const TCopyOptions& options) {
    auto w = std::make_unique<TWaiting>();
    w->Options = std::make_unique<TCopyOptions>(options);
    if (options.FaultHook)
        w->Options->FaultHook = [this, hook = options.FaultHook](TFileOpStep step) {
            std::lock_guard lock(HookMutex);
            return hook(step);
        };
    w->Job = std::make_unique<TCopyJob>(*w->Options);
    return w;
}

void TCopyBatch::TImpl::Append(std::unique_ptr<TWaiting> w) {
    std::lock_guard lock(Mutex); // the workers and the committer read Waiting under it
    w->Index = Waiting.size();
    Waiting.push_back(std::move(w));
}

TFileOpResult TCopyBatch::TImpl::AddWhole(std::unique_ptr<TWaiting> w, const std::function<TFileOpResult()>& write) {
    // A copy made here runs alone, once the small copies before it are written: it is not made
    // when one of them failed.
    WaitForWorkers();
    ReportProgress();
    if (!AnyFailed()) {
        if (TFileOpResult r = write(); !r.Ok()) return r;
        Bytes += w->Job->Bytes();
    } else {
        w->Job.reset();
    }
    Append(std::move(w));
    ReportProgress();
    WakeCommitter();
    return {};
}

TFileOpResult TCopyBatch::Add(const TTreePath& source, const TTreePath& target, const TCopyOptions& options) {
    TImpl& b = *impl_;
    // After an overlapped copy failed, the copies added after it are not made: they are given
    // up at the commit in any case.
    if (b.AnyFailed()) {
        b.Append(std::make_unique<TImpl::TWaiting>());
        return {};
    }
    std::unique_ptr<TImpl::TWaiting> w = b.NewWaiting(options);
    if (TFileOpResult r = w->Job->Open(source, target); !r.Ok()) return r;
    // Without workers a small copy is written here too.
    if (w->Job->Bytes() >= kOverlapBytes || !b.StartWorkers()) {
        TCopyJob& job = *w->Job;
        return b.AddWhole(std::move(w), [&job] { return job.Write(); });
    }
    // Its progress is reported once its data is whole, on this thread.
    b.Bytes += w->Job->Bytes();
    w->Overlapped = true;
    w->Progress = std::move(w->Options->Progress);
    w->Options->Progress = nullptr;
    b.AddOverlapped(std::move(w));
    return {};
}

TFileOpResult TCopyBatch::Add(const TCopySource& source, const TTreePath& target, const TCopyOptions& options) {
    TImpl& b = *impl_;
    if (b.AnyFailed()) {
        b.Append(std::make_unique<TImpl::TWaiting>());
        return {};
    }
    std::unique_ptr<TImpl::TWaiting> w = b.NewWaiting(options);
    TCopyJob& job = *w->Job;
    return b.AddWhole(std::move(w), [&] { return job.PrepareFrom(source, target); });
}

std::vector<TFileOpResult> TCopyBatch::Commit() {
    TImpl& b = *impl_;
    b.WaitForWorkers();
    b.HaltCommitter();
    b.ReportProgress();
    std::vector<std::unique_ptr<TImpl::TWaiting>> waiting;
    std::size_t inPlace = 0; // put in place by the committer
    {
        std::lock_guard lock(b.Mutex);
        waiting.swap(b.Waiting);
        inPlace = std::exchange(b.CommittedUpTo, 0);
        b.WholeUpTo = 0;
        b.SettledUpTo = 0;
        b.CommitHalted = false;
    }
    const std::size_t handed = std::exchange(b.HandedUpTo, 0);
    b.Bytes = 0;
    b.ReportedUpTo = 0;
    b.Failed = false;
    // The first overlapped copy that failed ends the batch: the copies after it are given up
    // (last first, so that the folders they share are empty when their maker removes them) and
    // have no outcome; the caller adds them again. The committer never passed it.
    std::optional<TFileOpResult> failure;
    const auto failed = std::find_if(waiting.begin() + static_cast<std::ptrdiff_t>(inPlace), waiting.end(),
                                     [](const auto& w) { return w->Overlapped && !w->Written.Ok(); });
    if (failed != waiting.end()) {
        failure = std::move((*failed)->Written);
        while (waiting.end() != failed) waiting.pop_back();
    }
    std::vector<TImpl::TWaiting*> rest;
    for (std::size_t i = inPlace; i < waiting.size(); ++i) rest.push_back(waiting[i].get());
    if (!rest.empty()) b.PutInPlace(rest, true);
    b.FlushNames();
    std::vector<TFileOpResult> results;
    results.reserve(waiting.size() - handed + 1);
    for (std::size_t i = handed; i < waiting.size(); ++i) results.push_back(std::move(waiting[i]->Committed));
    if (failure) results.push_back(std::move(*failure));
    return results;
}

TFileOpResult CopyOneFile(const NativeString& source, const NativeString& target, const TCopyOptions& options) {
    if (!UsablePath(source) || !UsablePath(target)) return BadPath();
    const TTreePath to = InOwnFolder(target);
    const NativeString name = target.substr(target.find_last_of(kPathSep) + 1);
    if (name.empty() || name == Native(".") || name == Native(".."))
        return Refusal(TFileOpStep::CheckPaths, EINVAL, "The target path names no file");
    if (name.size() > kNameMax) return Failure(TFileOpStep::CheckPaths, ENAMETOOLONG, "The target name is too long");
    TCopyJob job(options);
    // The target's own folder is its root, made with its missing parents as a plain path finds them.
    if (!IsDirectoryPath(to.Root))
        if (const int e = job.MakeFolders(to.Root); e != 0)
            return Failure(TFileOpStep::CreateFolder, e, "Cannot create the target folder");
    return job.Run(InOwnFolder(source), to);
}

TFileOpResult DeleteOneFile(const TTreePath& file, TFolderCache* folders, const TSeenFile& seen) {
    NativeString root;
    std::vector<NativeString> parts;
    if (TFileOpResult r = SplitBelowRoot(file, false, root, parts); !r.Ok()) return r;
    TFolderCache own;
    TFolderCache::TImpl::TEntry* folder = nullptr;
    if (TFileOpResult r = (folders != nullptr ? *folders : own)
                              .Impl()
                              .Resolve(root, parts, parts.size() - 1, TFileOpStep::Delete, "Cannot delete the file",
                                       "deleted", nullptr, nullptr, folder);
        !r.Ok())
        return r;
    const int dir = folder->Dir.Get();
    const NativeString& name = parts.back();
    // With what the scan saw, the entry is taken aside under a private name first: what is
    // checked there is what is removed, even when another file or a folder comes to stand at
    // the name meanwhile.
    NativeString aside;
    if (seen.Kind != TSeenFile::TKind::Unchecked)
        for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
            NativeString candidate = TempNameFor(name, kKeptTag);
            if (::renameat2(dir, name.c_str(), dir, candidate.c_str(), RENAME_NOREPLACE) == 0) {
                aside = std::move(candidate);
                break;
            }
            if (errno == EEXIST) continue;
            // A file system without the flag: checked where it stands, then removed (a swap in
            // between cannot be seen there).
            if (errno == EINVAL) break;
            return Failure(TFileOpStep::Delete, errno, "Cannot delete the file");
        }
    const NativeString& entry = aside.empty() ? name : aside;
    struct stat st {};
    if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure(TFileOpStep::Delete, errno, "Cannot delete the file");
    TFileOpResult refused;
    if (seen.Kind != TSeenFile::TKind::Unchecked && !StillAsSeen(dir, entry, st, seen))
        refused = ChangedSinceScan(TFileOpStep::Delete, "Not deleted");
    else if (S_ISDIR(st.st_mode))
        refused = Refusal(TFileOpStep::Delete, EISDIR, "The path names a folder");
    else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        refused = Refusal(TFileOpStep::Delete, EINVAL,
                          "The path names no file but a FIFO, socket or device; it is never deleted");
    if (!refused.Ok()) {
        if (!aside.empty() && ::renameat2(dir, aside.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0)
            refused.Reason += "; it stays at '" + ShownPath(aside) + "', as another file took its name";
        return refused;
    }
    if (::unlinkat(dir, entry.c_str(), 0) != 0) {
        const int e = errno;
        if (!aside.empty()) ::renameat2(dir, aside.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
        return Failure(TFileOpStep::Delete, e, "Cannot delete the file");
    }
    return {};
}

TFileOpResult DeleteOneFile(const NativeString& path) {
    if (!UsablePath(path)) return BadPath();
    return DeleteOneFile(InOwnFolder(path));
}

bool RemoveStaleTemp(const TFolder& folder, const NativeString& name) {
    return folder.IsOpen() && IsOwnTempName(name) && RemoveStaleTempAt(folder.Fd(), name);
}

TFileOpResult RemoveFolder(const NativeString& path) {
    return OnePathCall(path, TFileOpStep::RemoveFolder, "Cannot remove the folder", ::rmdir);
}

void RemoveEmptyFolders(const TTreePath& folder, const TFolderFilter& mayRemove, bool oneFileSystem) {
    NativeString root;
    std::vector<NativeString> parts;
    if (!SplitBelowRoot(folder, true, root, parts).Ok()) return;
    TFolderCache cache;
    struct stat rootStat {};
    if (oneFileSystem && ::stat(root.c_str(), &rootStat) != 0) return;
    // From the folder up, one folder at a time; the root (no parts left) always stays.
    for (std::size_t count = parts.size(); count > 0; --count) {
        TFolderCache::TImpl::TEntry* e = nullptr;
        if (!cache.Impl()
                 .Resolve(root, parts, count, TFileOpStep::RemoveFolder, "Cannot open the folder", "removed", nullptr,
                          nullptr, e)
                 .Ok())
            return;
        if (!mayRemove(root + e->Rel, IsHiddenName(e->Name))) return;
        if (IsMountPoint(e->Dir.Get(), e->Parent.Get())) return;
        if (oneFileSystem && e->Device != rootStat.st_dev) return;
        // Fails, and the folder and those above it stay, while anything is left in it.
        if (::unlinkat(e->Parent.Get(), e->Name.c_str(), AT_REMOVEDIR) != 0) return;
    }
}

} // namespace platform
