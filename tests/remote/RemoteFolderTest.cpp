/*
 * Exercises TRemoteFolder against a hand-filled TListingCache and a stub for content, so no
 * connection is needed. Listings are put into the cache by path, with the empty string for the
 * root, and folders opened from the shared state read them there. The first test fills the cache
 * from a second thread while the main thread opens and queries folders, then checks a failed
 * cache. The second covers a folder with an unreadable listing and a cancelled wait.
 */
#include "remote/RemoteFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

using remote::TListingCache;
using remote::TRemoteEntry;
using remote::TRemoteFolder;
using remote::TRemoteListing;

TRemoteEntry File(std::string name, std::uint64_t size) {
    TRemoteEntry e;
    e.Name = std::move(name);
    e.Kind = platform::TEntryKind::File;
    e.Exists = true;
    e.Target.Regular = true;
    e.Target.Size = size;
    return e;
}

TRemoteEntry Folder(std::string name) {
    TRemoteEntry e;
    e.Name = std::move(name);
    e.Kind = platform::TEntryKind::Directory;
    e.Exists = true;
    e.Target.Attributes = platform::kAttrDirectory;
    return e;
}

// Lookup succeeds for every name and records it, so a test can tell an answer that came from here
// from one taken out of a listing.
class TNoContent : public remote::TRemoteContent {
public:
    int Hash(const std::string&, trees::TContentHash&) override { return ENOTSUP; }
    std::unique_ptr<trees::TContentReader> OpenRead(const std::string&, int& error) override {
        error = ENOTSUP;
        return nullptr;
    }
    int Lookup(const std::string& file, platform::TFindData& out) override {
        looked.push_back(file);
        out.Regular = true;
        return 0;
    }
    std::vector<std::string> looked;
};

// The shared state is built from cache and content, so it is declared after them. It keeps a bare
// pointer to cancel, so the fixture must outlive the folders opened from it.
struct TFixture {
    std::shared_ptr<TListingCache> cache = std::make_shared<TListingCache>();
    std::shared_ptr<TNoContent> content = std::make_shared<TNoContent>();
    std::atomic<bool> cancel{false};
    std::shared_ptr<const TRemoteFolder::TShared> shared =
        std::make_shared<const TRemoteFolder::TShared>(TRemoteFolder::TShared{cache, content, &cancel});
};

// The walk finds what the listings say, whatever order they arrive in, and a folder that never
// comes is not there once the walk has ended; a lost connection is a failure, not an absence.
TEST(RemoteFolder, ListingsLookupsAndTheEndOfTheWalk) {
    TFixture f;
    std::thread reader([&] {
        TRemoteListing sub;
        // The second name holds a newline and a byte that is not valid UTF-8: names must pass
        // through as raw bytes.
        sub.Entries = {File("z", 1), File("a\nb\xff", 2)};
        f.cache->Put("dir", std::move(sub));
        TRemoteListing root;
        // Exists is not set here, yet the entry still counts as listed: List returns it, while
        // lookups give ENOENT.
        TRemoteEntry dangling;
        dangling.Name = "dangling";
        root.Entries = {Folder("dir"), File("f", 5), dangling, Folder("gone")};
        f.cache->Put("", std::move(root));
        // Comes after both Put calls, because it settles that "gone", listed in the root but never
        // put, will not arrive.
        f.cache->EndOfWalk();
    });
    std::unique_ptr<trees::TFolderAccess> root = TRemoteFolder::Open(f.shared, {}, false);
    ASSERT_TRUE(root->IsOpen());
    std::vector<platform::TDirEntry> entries;
    ASSERT_TRUE(root->List(entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Name, "dir"); // the machine's order, not sorted
    std::vector<std::string> names;
    ASSERT_TRUE(root->ListExistingNames(names));
    // Of the four entries, "dir" and "gone" are left out as folders and "dangling" as not
    // existing.
    EXPECT_EQ(names, std::vector<std::string>{"f"});

    platform::TFindData found;
    // Set beforehand to show that a lookup fills in the size but leaves the caller's name alone.
    found.Name = "kept";
    EXPECT_EQ(root->LookupError("f", found), 0);
    EXPECT_EQ(found.Size, 5u);
    EXPECT_EQ(found.Name, "kept");
    EXPECT_EQ(root->LookupError("dangling", found), ENOENT);
    EXPECT_EQ(root->LookupError("none", found), ENOENT);

    std::unique_ptr<trees::TFolderAccess> dir = root->OpenChild("dir", false);
    ASSERT_TRUE(dir->IsOpen());
    EXPECT_EQ(dir->LookupError("a\nb\xff", found), 0);
    EXPECT_EQ(found.Size, 2u);
    EXPECT_EQ(root->OpenChild("f", true)->Error(), ENOTDIR);
    EXPECT_EQ(root->OpenChild("none", true)->Error(), ENOENT);
    // Once joined, the walk has certainly ended, so the result for "gone" does not depend on
    // thread timing.
    reader.join();
    const auto gone = root->OpenChild("gone", false);
    EXPECT_FALSE(gone->IsOpen());
    EXPECT_FALSE(gone->Failed()); // listed as a folder, never sent: vanished meanwhile

    TFixture lost;
    lost.cache->Fail(ECONNRESET, "the connection was lost");
    const auto failed = TRemoteFolder::Open(lost.shared, {}, true);
    EXPECT_TRUE(failed->Failed());
    EXPECT_EQ(failed->Reason(), "the connection was lost");
    // A child of a failed folder carries the parent's error instead of ENOENT.
    EXPECT_EQ(failed->OpenChild("x", false)->Error(), ECONNRESET);
}

// A folder that could not be read but may be searched opens for lookups, which the connection
// answers one by one; a cancel ends a wait for a listing that does not come.
TEST(RemoteFolder, SearchOnlyFoldersAndCancel) {
    TFixture f;
    TRemoteListing unreadable;
    unreadable.Error = EACCES;
    unreadable.Searchable = true;
    f.cache->Put("", std::move(unreadable));
    // The same listing fails here and opens below; only the last argument differs.
    EXPECT_TRUE(TRemoteFolder::Open(f.shared, {}, false)->Failed());
    const auto forLookup = TRemoteFolder::Open(f.shared, {}, true);
    ASSERT_TRUE(forLookup->IsOpen());
    platform::TFindData found;
    EXPECT_EQ(forLookup->LookupError("x", found), 0);
    EXPECT_EQ(f.content->looked, std::vector<std::string>{"x"});
    std::vector<platform::TDirEntry> entries;
    int error = 0;
    // Opening for lookups does not hide the listing's own error.
    EXPECT_FALSE(forLookup->List(entries, &error));
    EXPECT_EQ(error, EACCES);

    // Nothing is put for "never" and the walk is not ended, so only this flag can end the wait.
    f.cancel = true;
    EXPECT_EQ(TRemoteFolder::Open(f.shared, "never", false)->Error(), ECANCELED);
}

} // namespace
