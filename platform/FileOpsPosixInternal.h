// Internal to the file operations on Linux: the descriptors they hold and the folders a run
// resolved, shared by the copy, the delete and the trash.
#pragma once

#include "platform/FileOps.h"
#include "platform/FileOpsResult.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace detail {

class TFd {
  public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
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
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes now and reports the errno of close (a late write error on some file systems).
    int Close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

  private:
    int fd_;
};

inline int OpenAt(int dirfd, const NativeString& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The flushes of the copy: of one file or folder, and of a whole file system. A build for the
// benchmarks only (TWINFOLD_BENCH_NO_FLUSH) leaves them out, to measure what they cost beside
// a copy that never flushes; no program that users get is built so.
inline int Flush(int fd, bool wholeFileSystem) {
#ifdef TWINFOLD_BENCH_NO_FLUSH
    (void)fd;
    (void)wholeFileSystem;
    return 0;
#else
    return wholeFileSystem ? ::syncfs(fd) : ::fsync(fd);
#endif
}
inline int FlushFile(int fd) { return Flush(fd, false); }
inline int FlushFileSystem(int fd) { return Flush(fd, true); }

// Runs a system call unless the fault hook fails it with an errno first.
template <class Call>
auto CheckedCall(const std::function<int(TFileOpStep)>& hook, TFileOpStep step, Call call) -> decltype(call()) {
    if (hook)
        if (const int e = hook(step); e != 0) {
            errno = e;
            return -1;
        }
    return call();
}

// How much of `name` fits in `room` bytes: all of it, or a part cut between whole characters
// when the name is UTF-8.
inline std::size_t KeptLength(const NativeString& name, std::size_t room) {
    if (name.size() <= room) return name.size();
    if (!IsValidUtf8(name)) return room;
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t len = Utf8SequenceLength(name, i);
        if (i + len > room) break;
        i += len;
    }
    return i;
}

// A folder made by a copy, removed again when the copy fails: its parent and its name, its
// place on the target path (the index of its name there) and its identity.
struct TMadeFolder {
    TFd Parent;
    NativeString Name;
    std::size_t Depth = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
};

// The owner and permission bits that a folder made by a copy gets once the copy is in place.
// It is made 0700, so that it is never more open than its source meanwhile and the copies of
// the run can still be made in it.
struct TFolderAttributes {
    TFd Parent;
    NativeString Name;
    dev_t Device = 0;
    ino_t Inode = 0;
    mode_t Mode = 0; // permission bits, the set-id and sticky bits with them
    // The source folder's owner and group (-1: none known); a set-id bit is kept only where
    // the folder has that owner or group. With TakeOwner (a copy run by root) the folder gets them.
    uid_t Owner = static_cast<uid_t>(-1);
    gid_t Group = static_cast<gid_t>(-1);
    bool TakeOwner = false;
};
// Gives the folder `a` names, when it is still the folder that was made, its owner and bits.
void SetFolderAttributes(const TFolderAttributes& a);

// The name under which the folder `dirfd` lists the entry that a lookup of `name` finds
// (`name` itself where it is listed so), or empty when the lookup finds nothing. On a folder
// that ignores letter case the two may differ.
NativeString SpellingInFolder(int dirfd, const NativeString& name);

// Whether the folder `dirfd` may find a name in another case: a casefolded folder, or a file
// system that ignores case (FAT, exFAT, SMB shares).
bool FolderMayIgnoreCase(int dirfd);

struct TTrashPlaces; // the trash folders a run found, kept by the trash (TrashPosix.cpp)
std::shared_ptr<TTrashPlaces> NewTrashPlaces();

// Moves the entry `name` of the open folder `dir` into the trash of its file system, its record
// naming the file `recordedName` of that folder: the old version of a file that a copy has just
// replaced, kept aside under a name of its own. May be called from several threads with the
// same `places`. On failure nothing has moved.
TFileOpResult TrashAs(TTrashPlaces& places, int dir, const NativeString& name, const NativeString& recordedName,
                      const std::function<int(TFileOpStep)>& hook);

// A file time (100-nanosecond units since 1601) of a system time: the scan's listings and the
// operations' looks at what the scan saw convert with this one function.
inline TFileTime FileTimeOf(const struct timespec& ts) {
    constexpr std::int64_t kUnixEpochIn1601Seconds = 11644473600LL;
    return (static_cast<std::int64_t>(ts.tv_sec) + kUnixEpochIn1601Seconds) * 10'000'000LL + ts.tv_nsec / 100;
}

// Whether the entry `name` of the folder `dir`, whose own details (not followed) are `st`, is
// still what the scan saw there (`seen`): never a folder; a link at the last step counts as
// the file it names, and a link that names no file as nothing (as the scan saw it). Without
// anything seen, a regular file (or a link to one) passes.
inline bool StillAsSeen(int dir, const NativeString& name, struct stat st, const TSeenFile& seen) {
    if (S_ISDIR(st.st_mode)) return false;
    if (S_ISLNK(st.st_mode) && ::fstatat(dir, name.c_str(), &st, 0) != 0) return seen.Kind != TSeenFile::TKind::File;
    if (seen.Kind == TSeenFile::TKind::Unchecked) return S_ISREG(st.st_mode);
    return MatchesSeen(seen, S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size), FileTimeOf(st.st_mtim),
                       static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

} // namespace detail

// A resolved folder: its handle, its parent's handle and its name there (to see that the entry
// is still the same folder), and its identity.
struct TFolderCache::TImpl {
    struct TEntry {
        NativeString Root, Rel;
        detail::TFd Dir, Parent; // no parent for the root itself
        NativeString Name;
        dev_t Device = 0;
        ino_t Inode = 0;
        bool Swept = false; // stale temporary files looked for
        // Made by this run, so empty when made: nothing but the run's own copies came to stand
        // in it since, and a target in it needs no look at what stands there (see CheckTarget).
        bool Made = false;
        bool Renamed = false; // copies were put in place here since the folder was last flushed
        bool KeptRoot = false; // the root itself, through the handle the cache keeps of it
        int IgnoresCase = -1;  // whether the folder may find a name in another case; -1: not looked at
        std::uint64_t Used = 0;
        // A handle of the folder for the copies that wait in a batch to be put in place: they
        // share it, and it stays theirs when the cache lets the folder go.
        std::shared_ptr<const detail::TFd> Held;

        TEntry() = default;
        TEntry(const TEntry&) = delete;
        TEntry& operator=(const TEntry&) = delete;
        // The new names of the copies of a run reach the disk when the run lets the folder go:
        // one flush for all the files of a folder. Each file itself was flushed before its
        // rename, so a name never stands for a copy that is not on disk.
        ~TEntry() {
            if (!Renamed || !Dir.IsOpen()) return;
            detail::TFd flush(detail::OpenAt(Dir.Get(), ".", O_RDONLY | O_DIRECTORY));
            if (flush.IsOpen()) detail::FlushFile(flush.Get());
        }
    };
    detail::TRecentFolders<TEntry> Recent;
    // Folders made by the run whose bits would keep its copies out (no writing or entering for
    // their owner): given those bits when the run lets go of its folders, the deepest first.
    std::vector<detail::TFolderAttributes> Closing;
    ~TImpl() {
        for (auto it = Closing.rbegin(); it != Closing.rend(); ++it)
            detail::SetFolderAttributes(*it);
    }
    // The trash folders found by the trash calls of the run.
    std::shared_ptr<detail::TTrashPlaces> Trash;

    // The roots opened once for the whole run (KeepRoot): the handle, once opened, and the
    // identity it must have.
    struct TKeptRoot {
        NativeString Root; // with its trailing separator
        TFolderId Identity;
        detail::TFd Dir;
    };
    std::vector<TKeptRoot> KeptRoots;

    // Whether `e` still names the folder it was resolved to (a kept root always does).
    static bool StillSame(const TEntry& e) {
        if (e.KeptRoot) return true;
        struct stat st {};
        const int r = e.Parent.IsOpen() ? ::fstatat(e.Parent.Get(), e.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                        : ::stat(e.Root.c_str(), &st);
        return r == 0 && S_ISDIR(st.st_mode) && st.st_dev == e.Device && st.st_ino == e.Inode;
    }

    // The folder `parts[0..count)` below `root`, opened without following links, from the
    // cache when it still holds it. With `made`, missing folders are made and recorded.
    TFileOpResult Resolve(const NativeString& root, const std::vector<NativeString>& parts, std::size_t count,
                          TFileOpStep step, std::string_view what, std::string_view verb,
                          std::vector<detail::TMadeFolder>* made, const std::function<int(TFileOpStep)>* hook,
                          TEntry*& out);

  private:
    TFileOpResult Walk(const NativeString& root, const std::vector<NativeString>& parts, std::size_t count,
                       TFileOpStep step, std::string_view what, std::string_view verb,
                       std::vector<detail::TMadeFolder>* made, const std::function<int(TFileOpStep)>* hook, TEntry& e);
};


} // namespace platform
