// The folders of a tree on another machine as the scan sees them: listings that the connection
// reads ahead of the walk into a cache, and the lookups answered from them. One piece for every
// way of reaching the machine; each way fills the cache and answers the content questions.
#pragma once

#include "engine/FolderAccess.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace remote {

// One entry of a remote folder's listing.
struct TRemoteEntry {
    std::string Name;                                       // the name's bytes
    platform::TEntryKind Kind = platform::TEntryKind::Skipped; // as the walk sees it
    bool Hidden = false;                                    // the hidden rule of the machine it lies on
    bool Exists = false;      // a lookup finds something (false for a dangling link)
    int LookupError = 0;      // not Exists: why, when it is not that nothing is there (EACCES ...)
    platform::TFindData Target; // what a lookup finds, a link followed; Name left empty
};

// A folder's listing, or why there is none.
struct TRemoteListing {
    int Error = 0;        // 0: listed; else why not (a not-there error, EACCES, ECONNRESET ...)
    std::string Reason;   // the words for Error when its number alone does not say it
    bool Searchable = true; // names in it may be looked up (false when it could not be searched)
    // A folder that could not be listed opens for lookups all the same, as a folder does here
    // when only the right to search it is missing (its lookups then fail): needs no Searchable.
    bool LookupOpens = false;
    // A folder that the walk where it lies does not enter (trees::TFolderAccess::
    // LeftOutWhereItLies): open, without entries.
    bool LeftOut = false;
    std::vector<TRemoteEntry> Entries; // in the order the machine's file system gives them

    // Sorts the name index; call once the entries are complete.
    void Index();
    const TRemoteEntry* Find(std::string_view name) const;

private:
    std::vector<std::uint32_t> byName_;
};

// The listings of one scan's reach, filled by the connection's reader as they arrive, read by
// the walk and the lookup threads. Folders are named by their path below the root: "" for the
// root, "a/b" below it (no leading or trailing '/').
class TListingCache {
public:
    // Reader side.
    void Put(const std::string& folder, TRemoteListing listing);
    // The walk of the tree has ended: every folder not put by now is not there.
    void EndOfWalk();
    // The connection failed: every folder not put by now fails with `error` and `reason`.
    void Fail(int error, std::string reason);

    // The listing of `folder`, waiting for it while it may still come. Null when `cancel` was
    // set meanwhile.
    std::shared_ptr<const TRemoteListing> Wait(const std::string& folder, const std::atomic<bool>* cancel);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::string, std::shared_ptr<const TRemoteListing>> listings_;
    bool ended_ = false;
    int failError_ = 0;
    std::string failReason_;
};

// What only the connection can answer: a file's content, and a lookup in a folder that could
// not be listed (searched, not read). Paths are below the root, as in TListingCache.
class TRemoteContent {
public:
    virtual ~TRemoteContent() = default;
    // As trees::TFolderAccess::HashContent (ENOTSUP when the connection cannot hash).
    virtual int Hash(const std::string& file, trees::TContentHash& out) = 0;
    virtual std::unique_ptr<trees::TContentReader> OpenRead(const std::string& file, int& error) = 0;
    // As platform::TFolder::LookupError.
    virtual int Lookup(const std::string& file, platform::TFindData& out) = 0;
};

// A folder of the remote tree, from its listing in the cache.
class TRemoteFolder final : public trees::TFolderAccess {
public:
    struct TShared {
        std::shared_ptr<TListingCache> Cache;
        std::shared_ptr<TRemoteContent> Content;
        const std::atomic<bool>* Cancel = nullptr;
    };
    // Opens `folder` (a path below the root) from the cache, waiting for its listing.
    // `forLookup`: a folder that could not be listed still opens when it may be searched, or
    // when only the right to search it is lacking (its lookups are refused, as CanSearch says).
    static std::unique_ptr<trees::TFolderAccess> Open(std::shared_ptr<const TShared> shared, std::string folder,
                                                      bool forLookup);

    bool IsOpen() const override { return error_ == 0; }
    int Error() const override { return error_; }
    std::string Reason() const override { return reason_; }
    bool CanSearch() const override;
    bool LeftOutWhereItLies() const override { return listing_ && listing_->LeftOut; }
    std::unique_ptr<trees::TFolderAccess> OpenChild(const platform::NativeString& name, bool forLookup) const override;
    bool List(std::vector<platform::TDirEntry>& out, int* error) const override;
    bool ListExistingNames(std::vector<platform::NativeString>& out) const override;
    int LookupError(const platform::NativeChar* name, platform::TFindData& out) const override;
    std::unique_ptr<trees::TContentReader> OpenRead(const platform::NativeChar* name, int& error) const override;
    int HashContent(const platform::NativeChar* name, trees::TContentHash& out) const override;

private:
    TRemoteFolder() = default;
    std::string PathOf(const char* name) const;

    std::shared_ptr<const TShared> shared_;
    std::string folder_;
    std::shared_ptr<const TRemoteListing> listing_; // null when not open, or open for lookups only
    bool searchable_ = true; // open for lookups only: whether names in it may be looked up
    int error_ = 0;
    std::string reason_;
};

// A scan of a remote tree: the cache that its connection fills, and the root folder from it.
class TRemoteScan final : public trees::TTreeScan {
public:
    explicit TRemoteScan(std::shared_ptr<const TRemoteFolder::TShared> shared) : shared_(std::move(shared)) {}
    std::unique_ptr<trees::TFolderAccess> OpenRoot(bool forLookup) override {
        return TRemoteFolder::Open(shared_, {}, forLookup);
    }

private:
    std::shared_ptr<const TRemoteFolder::TShared> shared_;
};

} // namespace remote
