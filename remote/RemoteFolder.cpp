/*
 * Serves folder lookups and listings from what a walk of the remote tree has put into a shared
 * cache. The walk stores one listing per folder path, and a reader that asks for a folder blocks
 * until its listing arrives, the walk ends or fails, or the reader is cancelled. An opened folder
 * then answers from its listing, and turns to the shared Content object for file contents, hashes
 * and folders that could not be listed. Listings are indexed before they are shared and are
 * constant afterwards, so readers use them without the lock.
 */
#include "remote/RemoteFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace remote {

// Sorts positions and leaves Entries in the order it came: names "b", "a" give byName_ {1, 0}.
// Entries must not change afterwards, or Find would search a stale order.
void TRemoteListing::Index() {
    byName_.resize(Entries.size());
    for (std::uint32_t i = 0; i < byName_.size(); ++i) byName_[i] = i;
    std::sort(byName_.begin(), byName_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return Entries[a].Name < Entries[b].Name; });
}

// Binary search over byName_, so Index must have run. The result points into Entries and lives as
// long as the listing.
const TRemoteEntry* TRemoteListing::Find(std::string_view name) const {
    const auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                                     [this](std::uint32_t i, std::string_view n) { return Entries[i].Name < n; });
    if (it == byName_.end() || Entries[*it].Name != name) return nullptr;
    return &Entries[*it];
}

void TListingCache::Put(const std::string& folder, TRemoteListing listing) {
    // Indexed before the lock is taken, so a large folder's sort does not hold up the readers.
    listing.Index();
    auto shared = std::make_shared<const TRemoteListing>(std::move(listing));
    {
        std::lock_guard lock(mutex_);
        // A second listing for the same folder replaces the first; readers that already hold the
        // old one keep it through their shared pointer.
        listings_[folder] = std::move(shared);
    }
    arrived_.notify_all();
}

// From here on, a folder without a listing is answered with an error instead of waited for.
void TListingCache::EndOfWalk() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    arrived_.notify_all();
}

void TListingCache::Fail(int error, std::string reason) {
    {
        std::lock_guard lock(mutex_);
        // The first ending counts: a failure reported after the walk has ended, or after an
        // earlier failure, changes nothing.
        if (ended_) return;
        ended_ = true;
        failError_ = error;
        failReason_ = std::move(reason);
    }
    arrived_.notify_all();
}

std::shared_ptr<const TRemoteListing> TListingCache::Wait(const std::string& folder, const std::atomic<bool>* cancel) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Looked up before ended_ is tested, so folders listed before a failure can still be read
        // after it.
        if (const auto it = listings_.find(folder); it != listings_.end()) return it->second;
        if (ended_) {
            auto none = std::make_shared<TRemoteListing>();
            // After a normal end the folder was simply not met, hence ENOENT; after a failure, its
            // own error is passed on.
            none->Error = failError_ != 0 ? failError_ : ENOENT;
            none->Reason = failReason_;
            none->Searchable = false;
            return none;
        }
        if (cancel && cancel->load(std::memory_order_relaxed)) return nullptr;
        // A cancel is seen within this pause; an arrival at once.
        arrived_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

// Never returns null: a failure is kept in the folder's error_ and reason_. May block in Wait.
std::unique_ptr<trees::TFolderAccess> TRemoteFolder::Open(std::shared_ptr<const TShared> shared, std::string folder,
                                                          bool forLookup) {
    std::unique_ptr<TRemoteFolder> f(new TRemoteFolder());
    f->shared_ = std::move(shared);
    f->folder_ = std::move(folder);
    std::shared_ptr<const TRemoteListing> listing = f->shared_->Cache->Wait(f->folder_, f->shared_->Cancel);
    if (!listing) {
        f->error_ = ECANCELED;
    } else if (listing->Error == 0) {
        // A folder has a listing, or an error, or neither; the last is open for lookups only. For
        // example, a listing with Error EACCES but Searchable true gives such a folder when
        // forLookup is set, and one with error_ EACCES otherwise.
        f->listing_ = std::move(listing);
    } else if (!(forLookup && (listing->Searchable || listing->LookupOpens))) {
        f->error_ = listing->Error;
        f->reason_ = listing->Reason;
    } else {
        f->searchable_ = listing->Searchable;
    }
    return f;
}

bool TRemoteFolder::CanSearch() const { return IsOpen() && (listing_ ? listing_->Searchable : searchable_); }

std::string TRemoteFolder::PathOf(const char* name) const {
    // The tree's own folder is the empty path, so its child is "docs" and not "/docs". The result
    // is also the key under which the cache is asked, so the walk must store paths in this form.
    return folder_.empty() ? std::string(name) : folder_ + "/" + name;
}

std::unique_ptr<trees::TFolderAccess> TRemoteFolder::OpenChild(const platform::NativeString& name,
                                                               bool forLookup) const {
    std::unique_ptr<TRemoteFolder> child(new TRemoteFolder());
    child->shared_ = shared_;
    child->folder_ = PathOf(name.c_str());
    if (!IsOpen()) {
        // A child of a folder that failed takes over its error, without waiting or asking the far
        // side.
        child->error_ = error_;
        child->reason_ = reason_;
        return child;
    }
    if (!listing_) {
        // Open for lookups only: the walk could not list this folder, so its subfolders are in
        // no listing. Through a folder that may not be searched nothing is reached.
        if (!searchable_) {
            child->error_ = EACCES;
            return child;
        }
        platform::TFindData found;
        // Asks the far side directly, as waiting on the cache would bring no listing for this
        // path.
        const int error = shared_->Content->Lookup(child->folder_, found);
        if (error != 0) child->error_ = error;
        else if ((found.Attributes & platform::kAttrDirectory) == 0) child->error_ = ENOTDIR;
        else if (!forLookup) child->error_ = EACCES; // its listing was never read
        return child;
    }
    {
        // The listing says at once what is no folder: nothing to wait for.
        const TRemoteEntry* e = listing_->Find(name);
        if (!e) {
            child->error_ = ENOENT;
            return child;
        }
        if (e->Kind != platform::TEntryKind::Directory) {
            child->error_ = ENOTDIR;
            return child;
        }
    }
    // Only a name listed as a folder gets here, so the wait is for something the walk can be
    // expected to deliver. The child built above served for its path and is dropped.
    return Open(shared_, std::move(child->folder_), forLookup);
}

bool TRemoteFolder::List(std::vector<platform::TDirEntry>& out, int* error) const {
    out.clear();
    if (!listing_) {
        // A folder open for lookups only has no error of its own, so EACCES stands for the listing
        // that could not be read.
        if (error) *error = IsOpen() ? EACCES : error_;
        return false;
    }
    out.reserve(listing_->Entries.size());
    for (const TRemoteEntry& e : listing_->Entries) out.push_back(platform::TDirEntry{e.Name, e.Kind, e.Hidden});
    if (error) *error = 0;
    return true;
}

bool TRemoteFolder::ListExistingNames(std::vector<platform::NativeString>& out) const {
    out.clear();
    if (!listing_) return false;
    for (const TRemoteEntry& e : listing_->Entries)
        if (e.Exists && e.Target.Regular) out.push_back(e.Name);
    // Entries keep the order they arrived in, so the names are sorted here.
    std::sort(out.begin(), out.end());
    return true;
}

int TRemoteFolder::LookupError(const platform::NativeChar* name, platform::TFindData& out) const {
    if (!IsOpen()) return error_ != 0 ? error_ : ENOENT;
    if (!listing_) {
        if (!searchable_) return EACCES;
        // The caller's Name is set aside and put back, because the lookup fills the whole
        // structure; the same is done below for the assignment from the listing.
        platform::NativeString keep = std::move(out.Name);
        const int error = shared_->Content->Lookup(PathOf(name), out);
        out.Name = std::move(keep);
        return error;
    }
    const TRemoteEntry* e = listing_->Find(name);
    // A listed entry whose target could not be examined gives the error the walk met, such as
    // EACCES; with none recorded, or no such entry, it is ENOENT.
    if (!e || !e->Exists) return e && e->LookupError != 0 ? e->LookupError : ENOENT;
    platform::NativeString keep = std::move(out.Name);
    out = e->Target;
    out.Name = std::move(keep);
    return 0;
}

std::unique_ptr<trees::TContentReader> TRemoteFolder::OpenRead(const platform::NativeChar* name, int& error) const {
    if (!IsOpen()) {
        error = error_ != 0 ? error_ : ENOENT;
        return nullptr;
    }
    // The listing is not consulted: the far side decides whether the file is there now, so a file
    // listed earlier may still fail to open.
    return shared_->Content->OpenRead(PathOf(name), error);
}

int TRemoteFolder::HashContent(const platform::NativeChar* name, trees::TContentHash& out) const {
    if (!IsOpen()) return error_ != 0 ? error_ : ENOENT;
    return shared_->Content->Hash(PathOf(name), out);
}

} // namespace remote
