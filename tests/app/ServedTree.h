// A tree "on another machine" for the window's tests: a real folder here, served to the scan and
// the Browser through the remote folders' listing cache as a connection fills it, under a remote
// root such as "ssh://twinfold-test/srv". It can lose its connection after a number of folders.
#pragma once

#include "engine/FolderAccess.h"
#include "platform/ContentHash.h"
#include "platform/FileSystem.h"
#include "remote/RemoteFolder.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

class TServedTree final : public trees::TTreeAccess {
public:
    // `folder`: the real folder, with its trailing separator.
    explicit TServedTree(platform::NativeString folder) : folder_(std::move(folder)) {}

    // Lists this many folders, then the connection is lost (ECONNRESET with the SSH client's
    // words); -1: never.
    int LoseAfterFolders = -1;
    // The scans started, and the lookups the connection was asked for one by one.
    std::atomic<int> Scans{0};

    bool IsLocal() const override { return false; }

    std::unique_ptr<trees::TTreeScan> StartScan(const platform::NativeString&, const trees::TWalkScope& scope,
                                                const std::atomic<bool>* cancel) override {
        ++Scans;
        auto shared = std::make_shared<remote::TRemoteFolder::TShared>();
        shared->Cache = std::make_shared<remote::TListingCache>();
        shared->Content = std::make_shared<TServedContent>(folder_);
        shared->Cancel = cancel;
        // The connection's reader: every listing of the reach, ahead of the walk.
        int budget = LoseAfterFolders;
        Serve(*shared->Cache, {}, scope, budget);
        if (budget != 0) shared->Cache->EndOfWalk();
        return std::make_unique<remote::TRemoteScan>(std::move(shared));
    }

    std::unique_ptr<trees::TContentReader> OpenSource(const platform::TTreePath&, trees::TSourceInfo&,
                                                      platform::TFileOpResult& result) override {
        result = Refused();
        return nullptr;
    }
    platform::TFileOpResult WriteFile(const platform::TTreePath&, trees::TContentReader&, const trees::TSourceInfo&,
                                      const platform::TCopyOptions&) override {
        return Refused();
    }
    platform::TFileOpResult DeleteFile(const platform::TTreePath&, bool, platform::TFolderCache*,
                                       const platform::TSeenFile&) override {
        return Refused();
    }
    void RemoveEmptyFolders(const platform::TTreePath&, const trees::TCleanUpReach&) override {}

private:
    // The content questions, answered where the files are: the hash of a file's bytes.
    class TServedContent final : public remote::TRemoteContent {
    public:
        explicit TServedContent(platform::NativeString folder) : folder_(std::move(folder)) {}
        int Hash(const std::string& file, trees::TContentHash& out) override {
            std::ifstream in(folder_ + file, std::ios::binary);
            if (!in) return ENOENT;
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            platform::TContentHasher hasher;
            hasher.Update(bytes.data(), bytes.size());
            hasher.Final(out.Low, out.High);
            return 0;
        }
        std::unique_ptr<trees::TContentReader> OpenRead(const std::string&, int& error) override {
            error = ENOTSUP;
            return nullptr;
        }
        int Lookup(const std::string&, platform::TFindData&) override { return ENOTSUP; }

    private:
        platform::NativeString folder_;
    };

    static platform::TFileOpResult Refused() {
        platform::TFileOpResult r;
        r.Status = platform::TFileOpStatus::Failed;
        r.Error = ENOTSUP;
        r.Reason = "not served";
        return r;
    }

    // Puts the listing of `rel` (below the root, "" for the root) and, with subfolders, those
    // below it; false once the connection is lost.
    bool Serve(remote::TListingCache& cache, const std::string& rel, const trees::TWalkScope& scope, int& budget) {
        if (budget == 0) {
            cache.Fail(ECONNRESET, "Connection to twinfold-test closed by remote host.");
            return false;
        }
        if (budget > 0) --budget;
        const platform::NativeString path = folder_ + rel + (rel.empty() ? "" : "/");
        const platform::TFolder dir = platform::TFolder::Open(path);
        remote::TRemoteListing listing;
        std::vector<platform::TDirEntry> entries;
        if (!dir.List(entries, &listing.Error)) {
            if (listing.Error == 0) listing.Error = dir.Error();
        }
        for (const platform::TDirEntry& e : entries) {
            remote::TRemoteEntry entry;
            entry.Name = e.Name;
            entry.Kind = e.Kind;
            entry.Hidden = e.Hidden;
            entry.Exists = dir.Lookup(e.Name, entry.Target);
            listing.Entries.push_back(std::move(entry));
        }
        listing.Index();
        std::vector<std::string> subfolders;
        for (const remote::TRemoteEntry& e : listing.Entries)
            if (e.Kind == platform::TEntryKind::Directory && (scope.HiddenFolders || !e.Hidden))
                subfolders.push_back(rel.empty() ? e.Name : rel + "/" + e.Name);
        cache.Put(rel, std::move(listing));
        if (!scope.Subfolders) return true;
        for (const std::string& sub : subfolders)
            if (!Serve(cache, sub, scope, budget)) return false;
        return true;
    }

    platform::NativeString folder_;
};
