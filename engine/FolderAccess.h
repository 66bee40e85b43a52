// How the scan and the file actions reach a tree: its folders, the lookups in them, the bytes of
// its files and the operations on them. A tree on this machine goes through the platform layer
// (LocalTree); a tree on another machine goes through a connection, behind the same interface,
// so that the walk, the classification and every list rule stay one piece of code.
#pragma once

#include "engine/Masks.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trees {

using platform::NativeChar;
using platform::NativeString;

// A strong hash of a file's bytes: XXH3-128, computed where the file is.
struct TContentHash {
    std::uint64_t Low = 0, High = 0;
    bool operator==(const TContentHash&) const = default;
};

// A file's bytes, read from the start: for the content test and as the source of a copy.
class TContentReader {
public:
    virtual ~TContentReader() = default;
    virtual std::uint64_t Length() const = 0;
    // Reads up to `count` bytes; the number read (fewer only at the end of the file), or -1 on
    // an error (Error() says which).
    virtual std::int64_t Read(void* buf, std::size_t count) = 0;
    virtual int Error() const = 0;
};

// An open folder of a tree, as platform::TFolder describes one: a folder that could not be
// opened is an object too, whose Error says why.
class TFolderAccess {
public:
    virtual ~TFolderAccess() = default;

    virtual bool IsOpen() const = 0;
    // 0 when open; an error for which platform::IsNotThereError holds when no folder is there;
    // any other error number when it could not be opened or read (a lost connection included).
    virtual int Error() const = 0;
    // Why the folder is not open, when the error number alone does not say it (the words of
    // the connection that failed); empty otherwise.
    virtual std::string Reason() const { return {}; }
    bool Failed() const { return !IsOpen() && Error() != 0 && !platform::IsNotThereError(Error()); }
    virtual bool CanSearch() const = 0;

    // The subfolder `name`, for listing or (forLookup) for lookups only; a link to a folder is
    // not opened. A child of a folder that is not open has its parent's error.
    virtual std::unique_ptr<TFolderAccess> OpenChild(const NativeString& name, bool forLookup) const = 0;
    // As platform::TFolder::List.
    virtual bool List(std::vector<platform::TDirEntry>& out, int* error = nullptr) const = 0;
#ifdef _WIN32
    // As platform::TFolder::Search; finds nothing where the tree has no such search.
    virtual bool Search(const NativeString& pattern, std::vector<platform::TDirEntry>& out,
                        int* error = nullptr) const = 0;
#endif
    // As platform::TFolder::ListExistingNames.
    virtual bool ListExistingNames(std::vector<NativeString>& out) const = 0;
    // As platform::TFolder::LookupError: 0 and `out` filled in, a not-there error, or another.
    virtual int LookupError(const NativeChar* name, platform::TFindData& out) const = 0;

    // Whether the walk where the tree lies leaves this folder out: with OneFileSystem a folder on
    // another mount than the root, or a file system's trash at the top of a mount. Only a folder
    // of another machine says so; of a folder here the scan tells it itself.
    virtual bool LeftOutWhereItLies() const { return false; }

    // The platform folder behind a folder of this machine (null for another machine's): two
    // local files are compared block by block, holes skipped, without hashing.
    virtual const platform::TFolder* LocalFolder() const { return nullptr; }
    // The file `name`, which a lookup has just seen to be a regular file, opened for reading.
    // Null with `error` set when it cannot be opened.
    virtual std::unique_ptr<TContentReader> OpenRead(const NativeChar* name, int& error) const = 0;
    // The hash of the file `name` where the tree can compute it without moving the bytes: 0 and
    // `out` set, ENOTSUP when it cannot (the bytes are read then), another error on failure.
    virtual int HashContent(const NativeChar* name, TContentHash& out) const = 0;
};

// A folder that was not opened, as its parent's failure left it: nothing is looked up in it.
class TUnopenedFolder final : public TFolderAccess {
public:
    bool IsOpen() const override { return false; }
    int Error() const override { return 0; }
    bool CanSearch() const override { return false; }
    std::unique_ptr<TFolderAccess> OpenChild(const NativeString&, bool) const override {
        return std::make_unique<TUnopenedFolder>();
    }
    bool List(std::vector<platform::TDirEntry>& out, int* error) const override {
        out.clear();
        if (error) *error = 0;
        return false;
    }
#ifdef _WIN32
    bool Search(const NativeString& pattern, std::vector<platform::TDirEntry>& out, int* error) const override {
        static_cast<void>(pattern);
        return List(out, error);
    }
#endif
    bool ListExistingNames(std::vector<NativeString>& out) const override {
        out.clear();
        return false;
    }
    int LookupError(const NativeChar*, platform::TFindData&) const override { return ENOENT; }
    std::unique_ptr<TContentReader> OpenRead(const NativeChar*, int& error) const override {
        error = ENOENT;
        return nullptr;
    }
    int HashContent(const NativeChar*, TContentHash&) const override { return ENOENT; }
};

// What a scan reads of a tree. A tree on another machine reads all of it at once, ahead of
// the walk, so that the walk finds each listing waiting.
struct TWalkScope {
    bool Subfolders = true;
    bool HiddenFolders = false; // enter folders the hidden rule hides
    // Enter no folder on another file system or mount than the root's, where the machine that
    // walks can tell.
    bool OneFileSystem = false;
    // Remove the temporary files that killed copies left in the folders walked
    // (platform::RemoveStaleTemp); off for a scan that must change nothing.
    bool SweepStaleTemps = false;
};

// One scan's view of a tree, from the scan's start to its end.
class TTreeScan {
public:
    virtual ~TTreeScan() = default;
    // The root folder, for listing or (forLookup) for lookups only. A root that does not exist
    // gives a folder whose error is a not-there error.
    virtual std::unique_ptr<TFolderAccess> OpenRoot(bool forLookup) = 0;
};

// What a copy's target takes from its source besides the bytes.
struct TSourceInfo {
    std::uint64_t Size = 0;
    std::int64_t WriteTimeNs = 0;  // modification time, nanoseconds since 1970 (UTC)
    std::int64_t AccessTimeNs = 0; // access time, the same way
    std::uint32_t Mode = 0;        // permission bits; 0: those a new file gets
};

// The folders that the clean-up after a delete may look into and remove: those the last scan
// looked at. Plain data, so that a tree on another machine can apply it there.
struct TCleanUpReach {
    bool DoSubs = true;   // the scan looked below the root
    bool DoHidden = false; // ... into hidden folders too
    TMaskList ExclMasks;  // ... but into no folder these match (by its full path)
    NativeString OtherRoot; // the scan's other root, with its separator: it stays where it lies inside
    bool OneFileSystem = false; // the scan entered no folder on another file system or mount

    // Whether the clean-up may look into and remove the folder at `path` (a full path of the
    // tree, no trailing separator; `hidden` by the hidden rule of the machine it lies on).
    bool MayRemove(const NativeString& path, bool hidden) const;
};

// Copies into a tree whose renames wait to be put in place together, as those of
// platform::TCopyBatch do: one flush for many files where the tree lies. Add streams the bytes
// of `source` (progress and cancel as WriteFile) and leaves the copy waiting: Done; a failure
// or cancel it sees itself is returned at once, and nothing of that copy waits. Commit puts the
// waiting copies in place and gives the outcomes that TakeSettled has not taken, in the order
// added; a copy that failed where the tree lies ends them there (its outcome the last), and the
// copies added after it are given up untouched without an outcome, to be added again. Used by
// one thread at a time.
class TWriteBatch {
public:
    virtual ~TWriteBatch() = default;
    virtual platform::TFileOpResult Add(const platform::TTreePath& target, TContentReader& source,
                                        const TSourceInfo& info, const platform::TCopyOptions& options) = 0;
    virtual bool Full() const = 0;
    virtual std::vector<platform::TFileOpResult> Commit() = 0;
    // As platform::TCopyBatch::TakeSettled: the outcomes of the first copies already in place
    // where the tree lies, up to the first that failed; never waits.
    virtual std::vector<platform::TFileOpResult> TakeSettled() { return {}; }
    // Whether the connection it goes over was lost: what waits fails at the commit, and a new
    // batch of the tree is needed for the next copies.
    virtual bool Lost() const { return false; }
};

// The access to one tree, named by its root as the user gave it: a local folder, or a folder
// on another machine (RemoteRoot.h). Paths given to it are full paths that begin with the root
// (platform::TTreePath), with the same rules everywhere: nothing is followed through a link,
// and the root always stays.
class TTreeAccess {
public:
    virtual ~TTreeAccess() = default;

    // Whether the tree lies on this machine: the platform layer reaches it directly.
    virtual bool IsLocal() const = 0;

    // Starts a scan of the tree at `root` (the root with its trailing separator). `cancel`, set
    // from any thread, ends every wait of the scan's folders (they fail with ECANCELED).
    virtual std::unique_ptr<TTreeScan> StartScan(const NativeString& root, const TWalkScope& scope,
                                                 const std::atomic<bool>* cancel) = 0;

    // The file `file` opened for reading as a copy's source; null with `result` saying why.
    virtual std::unique_ptr<TContentReader> OpenSource(const platform::TTreePath& file, TSourceInfo& info,
                                                       platform::TFileOpResult& result) = 0;
    // The fail-safe copy of `source`'s bytes to `target`, as platform::CopyOneFile makes it: a
    // temporary file in the target folder renamed over the target only when complete, with
    // `info`'s times and permission bits; missing folders of the target path are made. On
    // failure or cancel the target stays as it was.
    virtual platform::TFileOpResult WriteFile(const platform::TTreePath& target, TContentReader& source,
                                              const TSourceInfo& info, const platform::TCopyOptions& options) = 0;
    // A batch of such copies into this tree; null where the tree has none (each WriteFile is
    // then put in place on its own). The batch uses the tree's connection and ends before it.
    virtual std::unique_ptr<TWriteBatch> StartWriteBatch() { return nullptr; }
    // Deletes a file for good or (toTrash) into the trash of the machine it lies on, as
    // platform::DeleteOneFile and platform::TrashOneFile do, once it is seen to be the file
    // `seen` describes. `folders`: kept by local trees.
    virtual platform::TFileOpResult DeleteFile(const platform::TTreePath& file, bool toTrash,
                                               platform::TFolderCache* folders, const platform::TSeenFile& seen) = 0;
    // As platform::RemoveEmptyFolders (`folder` and then each parent it leaves empty), with the
    // folders that `reach` allows.
    virtual void RemoveEmptyFolders(const platform::TTreePath& folder, const TCleanUpReach& reach) = 0;
};

// The tree access of this machine.
TTreeAccess& LocalTree();

// LocalTree's OpenSource, with the file resolved through the run's folders `folders` (below a
// kept root from its handle: platform::OpenTreeFileForCopy); null: as OpenSource.
std::unique_ptr<TContentReader> OpenLocalSource(const platform::TTreePath& file, TSourceInfo& info,
                                                platform::TFileOpResult& result,
                                                platform::TFolderCache* folders);

// Opens the access to a tree on another machine; null with `reason` when it cannot.
using TRemoteOpener = std::function<std::shared_ptr<TTreeAccess>(const NativeString& root, std::string& reason)>;
// Installed by a program that reaches other machines; without one, remote roots are refused.
void SetRemoteOpener(TRemoteOpener opener);

// The access to the tree at `root`: this machine's for a local path, a connection's for a
// remote root (IsRemoteRoot). Null, with `reason` in English, when it cannot be reached.
std::shared_ptr<TTreeAccess> TreeAccessFor(const NativeString& root, std::string& reason);

} // namespace trees
