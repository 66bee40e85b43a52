// The directory listing, single-path lookup and file reading that the comparison engine uses.
#pragma once

#include "platform/NativeString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// Attribute bits of a listing entry, as the engine tests them.
enum TFileAttr : std::uint32_t {
    kAttrHidden = 0x2,
    kAttrVolumeLabel = 0x8,
    kAttrDirectory = 0x10,
};

// Last-write time in UTC, 100-nanosecond units since 1 January 1601.
using TFileTime = std::int64_t;

// One entry of a folder listing or a single-path lookup.
struct TFindData {
    std::uint32_t Attributes = 0;
    NativeString Name;
    std::uint64_t Size = 0;
    TFileTime WriteTime = 0;
    bool Regular = false; // a regular file (after following a link)
    // The file's identity (after following a link): its device and inode number on Linux, the
    // volume serial number and file index on Windows where a lookup gives them; 0 when unknown
    // (a file on another machine). Two names with the same non-zero identity are one file.
    std::uint64_t Device = 0, Inode = 0;
};

// What a listing entry is, as far as the walk cares.
enum class TEntryKind : std::uint8_t {
    File,      // a regular file, or a link to one
    Directory, // a real folder (links to folders are not reported as folders)
    Skipped,   // a link to a folder, a dangling link, a FIFO, socket or device
};

struct TDirEntry {
    NativeString Name;
    TEntryKind Kind = TEntryKind::Skipped;
    bool Hidden = false;
};

// Whether an error number means that nothing of the kind asked for is at a name: no entry, an
// entry that is no folder where a folder was asked for, or a link where none is passed through.
bool IsNotThereError(int error);
// Whether an error number stands for a lack of resources (handles, memory, an interrupted call),
// which passes: worth waiting out and trying again, never a property of the file.
bool IsResourceError(int error);

// A folder's identity: device and inode on Linux, volume serial number and file index on Windows.
using TFolderId = std::pair<std::uint64_t, std::uint64_t>;

// The identity of the folder that `path` names now (a link at its end followed); none when no
// folder is there or it cannot be examined. One call: cheap enough before every file of a run.
std::optional<TFolderId> FolderIdentity(const NativeString& path);
// Where an open folder lies: its identity, the mount it is reached through, and whether it is
// the top folder of that mount (a mount point: a file system's top, or a bind mount's).
struct TFolderPlace {
    TFolderId Id{0, 0};
    std::uint64_t Mount = 0; // the mount's id, or the device where the system gives no mount id
    bool MountTop = false;
};

// Whether a folder at `place` lies off its root's file system, for a walk that stays on it: on
// another mount, or at the top of one (a bind mount of the same file system). Never where the
// root's mount is not known.
inline bool OffRootFileSystem(const TFolderPlace& place, const TFolderPlace& root) {
    return root.Mount != 0 && (place.Mount != root.Mount || place.MountTop);
}

// The names that a file system's trash takes at its top folder: ".Trash" (the administrator's,
// one folder per user inside) and ".Trash-" followed by a user id.
bool IsTopTrashName(const NativeString& name);

// An open folder. On Linux lookups through it are relative to the folder, so they cost no path
// walk and work below any depth; on Windows it holds the folder's full path in the long-path
// form and each operation is one directory search. Move-only; closes on destruction. Below a
// root nothing is opened through a link: a link to a folder (on Windows any folder with the
// reparse-point attribute, junctions included) counts as no folder.
class TFolder {
public:
    TFolder() = default;
    ~TFolder();
#ifdef _WIN32
    TFolder(TFolder&& other) noexcept = default;
    TFolder& operator=(TFolder&& other) noexcept = default;
#else
    TFolder(TFolder&& other) noexcept : fd_(other.fd_), error_(other.error_), listed_(other.listed_) { other.fd_ = -1; }
    TFolder& operator=(TFolder&& other) noexcept;
#endif
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    // Opens a folder by its full path for listing (a root may be a link to a folder).
    static TFolder Open(const NativeString& path);
    // Opens the subfolder `name` of this folder for listing; a link to a folder is not opened.
    TFolder OpenChild(const NativeString& name) const;
    // Opens the subfolder `name` for lookups only; a link to a folder is not opened. Needs no
    // read permission on the folder, only the right to search it.
    TFolder OpenChildForLookup(const NativeString& name) const;
    // Opens a root for lookups by its full path (a root may be a link to a folder).
    static TFolder OpenForLookup(const NativeString& path);

#ifdef _WIN32
    bool IsOpen() const { return !path_.empty(); }
#else
    bool IsOpen() const { return fd_ >= 0; }
#endif
    // Why the folder is not open: 0 when it is, an error for which IsNotThereError holds when
    // there is no folder by that name, any other error number when it could not be opened or
    // searched. A child of a folder that is not open has its parent's error.
    int Error() const { return error_; }
    // Not open for a reason other than that the folder is not there.
    bool Failed() const { return !IsOpen() && error_ != 0 && !IsNotThereError(error_); }
    // Whether names in the folder may be looked up (the right to search it), for telling why
    // a lookup was refused: the folder, or the target of a link in it.
    bool CanSearch() const;
    // The identity of the open folder; none when it is not open or cannot be examined.
    std::optional<TFolderId> Identity() const;

    // Reads all entries but "." and "..", in the order the file system returns them. Entries
    // that vanish while they are examined are left out. Returns false when the folder cannot
    // be read, or (EACCES) when an entry's kind cannot be told for lack of the right to search
    // the folder; `out` is then empty and `error`, when given, holds the reason.
    bool List(std::vector<TDirEntry>& out, int* error = nullptr) const;
#ifdef _WIN32
    // The entries the system's directory search finds for `pattern` (FindFirstFileW on the
    // folder + pattern): its own wildcard rules, short names and letter case included. A
    // pattern that holds a separator finds nothing, as its names would lie in another folder.
    bool Search(const NativeString& pattern, std::vector<TDirEntry>& out, int* error = nullptr) const;
#endif

    // The names of the files that a lookup in this folder would find, sorted for ContainsName:
    // regular files and links to them. False when the folder cannot be read (a lookup may
    // still work).
    bool ListExistingNames(std::vector<NativeString>& out) const;

    // Single-path lookup of `name` inside this folder, following a link to its target. Leaves
    // `out.Name` as it was: the caller has the name.
    // False when nothing (or only a dangling link) is there.
    bool Lookup(const NativeChar* name, TFindData& out) const;
    bool Lookup(const NativeString& name, TFindData& out) const { return Lookup(name.c_str(), out); }
    // The same lookup with its reason: 0 when something is there (`out` filled in), an error
    // for which IsNotThereError holds when nothing or a dangling link is, another error number
    // when the lookup failed.
    int LookupError(const NativeChar* name, TFindData& out) const;
    // Whether the entry `name` itself is a symbolic link (on Windows: a reparse point), which
    // a lookup follows. False when it is not, or cannot be examined.
    bool IsLink(const NativeChar* name) const;
    // Where this folder lies; false when that cannot be told (on Windows, where no folder that
    // is a mount point is entered, always).
    bool Place(TFolderPlace& out) const;

#ifdef _WIN32
    // The folder's full path in the long-path form, with a trailing separator.
    const NativeString& LongPath() const { return path_; }

private:
    explicit TFolder(NativeString longPath) : path_(std::move(longPath)) {}
    static TFolder Failure(int error) {
        TFolder f;
        f.error_ = error;
        return f;
    }
    NativeString path_; // empty when not open
    int error_ = 0;
#else
    int Fd() const { return fd_; }

private:
    static TFolder FromFd(int fd);
    static TFolder Failure(int error) {
        TFolder f;
        f.error_ = error;
        return f;
    }
    int fd_ = -1;
    int error_ = 0;
    mutable bool listed_ = false; // read to its end once: rewind before the next listing
#endif
};

// A character of a name in the letter case that name masks compare in: ASCII letters folded
// on Linux; on Windows the file system's own rule, the system's upper-case table for every
// letter (surrogates stay as they are).
#ifdef _WIN32
NativeChar FoldNameChar(NativeChar c);
#else
inline NativeChar FoldNameChar(NativeChar c) { return (c >= 'A' && c <= 'Z') ? static_cast<NativeChar>(c - 'A' + 'a') : c; }
#endif

// Whether a lookup of `name` would find one of `sortedNames` (from ListExistingNames): the
// same bytes on Linux, the same name without regard to letter case on Windows.
bool ContainsName(const std::vector<NativeString>& sortedNames, const NativeString& name);

// Single-path lookup by full path, following a link to its target.
bool FindFile(const NativeString& path, TFindData& out);

// The hidden rule of Linux for a name without its folder: it begins with ".". (On Windows
// hidden is an attribute bit of the entry, and no name is hidden by itself.)
bool IsHiddenName(const NativeString& name);

// Local calendar time of a file time, whole seconds. False when it cannot be converted.
struct TCivilTime {
    int Year = 1900, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};
bool FileTimeToLocalCivil(TFileTime t, TCivilTime& out);

// A regular file opened for reading only; the content test's reader. Non-regular files are
// refused without being opened for data (no blocking on FIFOs, no device side effects).
struct TReadFileOpener; // the file operations' way to hand a TReadFile a file they opened

class TReadFile {
    friend struct TReadFileOpener;

public:
    TReadFile() = default;
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    bool Open(const NativeString& path);
    // Opens `name` in `folder`, which a lookup has just seen to be a regular file.
    bool OpenLookedUp(const TFolder& folder, const NativeChar* name);
    std::uint64_t Length() const { return length_; }
    // Reads up to `count` bytes; returns the number read, or -1 on error. Retries short reads.
    std::int64_t Read(void* buf, std::size_t count);
    // The error number of the last Open or Read that failed (0 when none did). A path that is
    // no regular file when opened gives EINVAL.
    int Error() const { return error_; }

    // Whether the file may have holes: fewer blocks on disk than its length on Linux, the
    // sparse attribute on Windows.
    bool MaySparse() const { return sparse_; }
    // Where the hole that `pos` lies in ends (pos itself when data is there, or when the file
    // system cannot tell). A hole reads as zero bytes.
    std::uint64_t HoleEnd(std::uint64_t pos) const;
    // Moves the read position; false on error.
    bool Seek(std::uint64_t pos);

#ifdef _WIN32
    // Opened with FILE_SHARE_READ only: a file that another program holds open for writing
    // cannot be opened, and nobody can write to it while it is being read.
    bool IsOpen() const { return handle_ != nullptr; }

private:
    bool Adopt(void* handle);
    void* handle_ = nullptr;
#else
    bool IsOpen() const { return fd_ >= 0; }

private:
    bool Adopt(int fd);
    int fd_ = -1;
#endif
    std::uint64_t length_ = 0;
    bool sparse_ = false;
    int error_ = 0;
};

// Raises the soft limit of open files to the hard limit; a deep walk keeps one folder open
// per level on each side. Nothing to do on Windows, where a folder holds no handle.
void RaiseOpenFileLimit();
// The number of files this process may have open (the soft limit); on Windows, where a folder
// holds no handle, a number large enough to bound nothing.
std::size_t OpenFileLimit();

// How two folders lie to each other by identity (device and inode on Linux, volume serial
// number and file index on Windows), whatever links or other names lead to them.
enum class TFolderRelation : std::uint8_t {
    Apart,       // neither is the other or lies inside it; also when either cannot be examined
    Same,        // one folder under two names
    FirstInside, // the first lies inside the second
    SecondInside // the second lies inside the first
};

// The identities of a folder and of each folder above it, the folder's own first; empty when it
// cannot be examined. Above the top of a mount that shows a folder of its file system (a bind
// mount) come both the folders above the mount point and those above that folder in its file
// system, as far as another mount of it shows them: a folder lies inside each of them.
std::vector<TFolderId> FolderChain(const NativeString& path);

inline TFolderRelation RelateFolders(const NativeString& first, const NativeString& second) {
    const std::vector<TFolderId> a = FolderChain(first), b = FolderChain(second);
    if (a.empty() || b.empty()) return TFolderRelation::Apart;
    if (a.front() == b.front()) return TFolderRelation::Same;
    for (const TFolderId& id : a)
        if (id == b.front()) return TFolderRelation::FirstInside;
    for (const TFolderId& id : b)
        if (id == a.front()) return TFolderRelation::SecondInside;
    return TFolderRelation::Apart;
}

// The offset of local time from UTC now, in seconds (positive east of Greenwich).
std::int32_t CurrentUtcOffsetSeconds();

// Reads folders ahead of a walk on a few threads of its own, so that the walk finds their
// listings in the system's cache: on a cold disk several folders are read at once where the
// walk alone waits for one at a time. Nothing read ahead is used: the walk's results, their
// order and its own handles do not depend on it. A folder is opened from its root without
// following a link (where the kernel cannot refuse links on the way, nothing is read ahead);
// one that cannot be read is left alone. Holds a handle for each root and one per thread. On
// Windows nothing is read ahead: the walk reads as before.
class TFolderReadAhead {
public:
    // `roots`: the folders that the paths given to Ahead lie below, opened once here.
    TFolderReadAhead(const std::vector<NativeString>& roots, unsigned threads);
    ~TFolderReadAhead(); // stops the threads; what is still queued is dropped
    TFolderReadAhead(const TFolderReadAhead&) = delete;
    TFolderReadAhead& operator=(const TFolderReadAhead&) = delete;

    // A folder: the number of its root and its path below it.
    using TFolderRef = std::pair<std::size_t, NativeString>;
    // Queues `folders` (in the order the walk comes to them) ahead of those queued before,
    // which the walk comes to later. At most kQueued wait; the ones furthest ahead are dropped.
    void Ahead(std::vector<TFolderRef> folders);
    static constexpr std::size_t kQueued = 512;

    // The handles it may hold: its roots and threads.
    std::size_t Handles() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace platform
