#include "engine/FolderAccess.h"

#include "engine/Exclusion.h"
#include "engine/RemoteRoot.h"
#include "platform/ContentHash.h"
#include "platform/Trash.h"

#include <cerrno>
#include <mutex>

namespace trees {
namespace {

class TLocalReader final : public TContentReader {
public:
    std::uint64_t Length() const override { return file.Length(); }
    std::int64_t Read(void* buf, std::size_t count) override { return file.Read(buf, count); }
    int Error() const override { return file.Error(); }
    platform::TReadFile file;
};

// A folder of this machine: the platform's folder, nothing more.
class TLocalFolder final : public TFolderAccess {
public:
    explicit TLocalFolder(platform::TFolder folder) : folder_(std::move(folder)) {}

    bool IsOpen() const override { return folder_.IsOpen(); }
    int Error() const override { return folder_.Error(); }
    bool CanSearch() const override { return folder_.CanSearch(); }
    std::unique_ptr<TFolderAccess> OpenChild(const NativeString& name, bool forLookup) const override {
        return std::make_unique<TLocalFolder>(forLookup ? folder_.OpenChildForLookup(name) : folder_.OpenChild(name));
    }
    bool List(std::vector<platform::TDirEntry>& out, int* error) const override { return folder_.List(out, error); }
#ifdef _WIN32
    bool Search(const NativeString& pattern, std::vector<platform::TDirEntry>& out, int* error) const override {
        return folder_.Search(pattern, out, error);
    }
#endif
    bool ListExistingNames(std::vector<NativeString>& out) const override { return folder_.ListExistingNames(out); }
    int LookupError(const NativeChar* name, platform::TFindData& out) const override {
        return folder_.LookupError(name, out);
    }
    const platform::TFolder* LocalFolder() const override { return &folder_; }
    std::unique_ptr<TContentReader> OpenRead(const NativeChar* name, int& error) const override {
        auto reader = std::make_unique<TLocalReader>();
        if (!reader->file.OpenLookedUp(folder_, name)) {
            error = reader->file.Error();
            return nullptr;
        }
        error = 0;
        return reader;
    }
    int HashContent(const NativeChar* name, TContentHash& out) const override {
        platform::TReadFile file;
        if (!file.OpenLookedUp(folder_, name)) return file.Error();
        return platform::HashFileContent(file, out.Low, out.High);
    }

private:
    platform::TFolder folder_;
};

class TLocalScan final : public TTreeScan {
public:
    explicit TLocalScan(NativeString root) : root_(std::move(root)) {}
    std::unique_ptr<TFolderAccess> OpenRoot(bool forLookup) override {
        return std::make_unique<TLocalFolder>(forLookup ? platform::TFolder::OpenForLookup(root_)
                                                        : platform::TFolder::Open(root_));
    }

private:
    NativeString root_;
};

// The bytes and details of a copy's source as the platform's copy takes them.
platform::TCopySource CopySourceOf(TContentReader& source, const TSourceInfo& info) {
    platform::TCopySource from;
    from.Size = info.Size;
    from.WriteTimeNs = info.WriteTimeNs;
    from.AccessTimeNs = info.AccessTimeNs;
    from.Mode = info.Mode;
    from.Read = [&source](void* buf, std::size_t count) { return source.Read(buf, count); };
    from.Error = [&source] { return source.Error(); };
    return from;
}

// Copies from another machine into this one, put in place in groups as the copies between two
// folders of this machine are.
class TLocalWriteBatch final : public TWriteBatch {
public:
    platform::TFileOpResult Add(const platform::TTreePath& target, TContentReader& source, const TSourceInfo& info,
                                const platform::TCopyOptions& options) override {
        return batch_.Add(CopySourceOf(source, info), target, options);
    }
    bool Full() const override { return batch_.Full(); }
    std::vector<platform::TFileOpResult> Commit() override { return batch_.Commit(); }
    std::vector<platform::TFileOpResult> TakeSettled() override { return batch_.TakeSettled(); }

private:
    platform::TCopyBatch batch_;
};

class TLocalTree final : public TTreeAccess {
public:
    bool IsLocal() const override { return true; }
    std::unique_ptr<TTreeScan> StartScan(const NativeString& root, const TWalkScope&,
                                         const std::atomic<bool>*) override {
        return std::make_unique<TLocalScan>(root);
    }
    std::unique_ptr<TContentReader> OpenSource(const platform::TTreePath& file, TSourceInfo& info,
                                               platform::TFileOpResult& result) override {
        return OpenLocalSource(file, info, result, nullptr);
    }
    platform::TFileOpResult WriteFile(const platform::TTreePath& target, TContentReader& source,
                                      const TSourceInfo& info, const platform::TCopyOptions& options) override {
        return platform::WriteOneFile(CopySourceOf(source, info), target, options);
    }
    std::unique_ptr<TWriteBatch> StartWriteBatch() override { return std::make_unique<TLocalWriteBatch>(); }
    platform::TFileOpResult DeleteFile(const platform::TTreePath& file, bool toTrash, platform::TFolderCache* folders,
                                       const platform::TSeenFile& seen) override {
        return toTrash ? platform::TrashOneFile(file, platform::TTrashOptions{folders, {}, seen})
                       : platform::DeleteOneFile(file, folders, seen);
    }
    void RemoveEmptyFolders(const platform::TTreePath& folder, const TCleanUpReach& reach) override {
        platform::RemoveEmptyFolders(
            folder, [&reach](const NativeString& path, bool hidden) { return reach.MayRemove(path, hidden); },
            reach.OneFileSystem);
    }
};

std::mutex openerMutex;
TRemoteOpener remoteOpener;

} // namespace

bool TCleanUpReach::MayRemove(const NativeString& path, bool hidden) const {
    if (!DoSubs) return false;
    if (hidden && !DoHidden) return false;
    if (platform::WithTrailingSep(path) == OtherRoot) return false;
    return !IsExcludedPath(path, ExclMasks);
}

TTreeAccess& LocalTree() {
    static TLocalTree tree;
    return tree;
}

std::unique_ptr<TContentReader> OpenLocalSource(const platform::TTreePath& file, TSourceInfo& info,
                                                platform::TFileOpResult& result,
                                                platform::TFolderCache* folders) {
    auto reader = std::make_unique<TLocalReader>();
    result = platform::OpenTreeFileForCopy(file, reader->file, info.WriteTimeNs, info.AccessTimeNs,
                                           info.Mode, folders);
    if (!result.Ok()) return nullptr;
    info.Size = reader->file.Length();
    return reader;
}

void SetRemoteOpener(TRemoteOpener opener) {
    std::lock_guard lock(openerMutex);
    remoteOpener = std::move(opener);
}

std::shared_ptr<TTreeAccess> TreeAccessFor(const NativeString& root, std::string& reason) {
    reason.clear();
    if (!IsRemoteRoot(root)) return std::shared_ptr<TTreeAccess>(&LocalTree(), [](TTreeAccess*) {});
    if (!ParseRemoteRoot(root, &reason)) return nullptr;
    TRemoteOpener opener;
    {
        std::lock_guard lock(openerMutex);
        opener = remoteOpener;
    }
    if (!opener) {
        reason = "folders on other machines cannot be reached from this program";
        return nullptr;
    }
    return opener(root, reason);
}

} // namespace trees
