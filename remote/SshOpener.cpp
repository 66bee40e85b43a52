/*
 * Opens trees on other machines over SSH and keeps one per root, so that repeated opens of the
 * same root share a connection. InstallSshOpener registers a pool as the remote opener; the pool's
 * Open parses the root, connects through the agent or SFTP and wraps the result in a TPooledTree.
 * Each operation on that tree first asks Current for a link, then runs over it, and what it
 * returns is wrapped so that later failures mark the same link as lost. A marked link is not used
 * for new operations: the next call to Current replaces it or reports why it cannot. Scans,
 * readers and batches stay on the link they began with.
 */
#include "remote/SshOpener.h"

#include "engine/RemoteRoot.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

namespace remote {

// The pool calls both functions through this struct, so a different pair given to its constructor
// takes their place without any change to the pool.
TConnectionWays DefaultConnectionWays() { return {OpenAgentTree, OpenSftpTree}; }

namespace {

using platform::NativeChar;
using platform::NativeString;

// One connection, and whether something that went over it found it lost.
struct TLink {
    // The tree must not be null: the operations below use it without a check.
    explicit TLink(std::shared_ptr<trees::TTreeAccess> tree) : Tree(std::move(tree)) {}
    // May be given any code, including that of a success; codes that IsConnectionLost does not
    // accept leave the link in use. The flag is never cleared, since a new connection gets a new
    // TLink. Relaxed order is enough because no other data is published through the flag.
    void Note(int error) {
        if (IsConnectionLost(error)) Lost.store(true, std::memory_order_relaxed);
    }
    std::shared_ptr<trees::TTreeAccess> Tree;
    std::atomic<bool> Lost{false};
};

// The error of everything asked of a tree whose connection could not be made again.
constexpr int kUnreachable = ENOTCONN;

// Passes a reader through and holds its link, so the connection stays alive while a file is being
// read, even if the tree has moved on to a new one.
class TWatchedReader final : public trees::TContentReader {
public:
    TWatchedReader(std::unique_ptr<trees::TContentReader> inner, std::shared_ptr<TLink> link)
        : inner_(std::move(inner)), link_(std::move(link)) {}
    std::uint64_t Length() const override { return inner_->Length(); }
    std::int64_t Read(void* buf, std::size_t count) override {
        const std::int64_t got = inner_->Read(buf, count);
        // Zero bytes is not a failure; a negative count alone makes the reader's error worth
        // looking at.
        if (got < 0) link_->Note(inner_->Error());
        return got;
    }
    int Error() const override { return inner_->Error(); }

private:
    std::unique_ptr<trees::TContentReader> inner_;
    std::shared_ptr<TLink> link_;
};

// Null stays null: callers take a null reader as a failed open, and a wrapper around null would
// hide that and crash on first use.
std::unique_ptr<trees::TContentReader> Watched(std::unique_ptr<trees::TContentReader> reader,
                                               const std::shared_ptr<TLink>& link) {
    if (!reader) return nullptr;
    return std::make_unique<TWatchedReader>(std::move(reader), link);
}

// A write batch over one connection, which it keeps; its failures tell whether it was lost.
class TWatchedBatch final : public trees::TWriteBatch {
public:
    TWatchedBatch(std::unique_ptr<trees::TWriteBatch> inner, std::shared_ptr<TLink> link)
        : inner_(std::move(inner)), link_(std::move(link)) {}
    platform::TFileOpResult Add(const platform::TTreePath& target, trees::TContentReader& source,
                                const trees::TSourceInfo& info, const platform::TCopyOptions& options) override {
        platform::TFileOpResult result = inner_->Add(target, source, info, options);
        // The failure is returned unchanged as well as noted, so the caller still sees it for its
        // own file.
        if (!result.Ok()) link_->Note(result.Error);
        return result;
    }
    bool Full() const override { return inner_->Full(); }
    std::vector<platform::TFileOpResult> TakeSettled() override { return inner_->TakeSettled(); }
    // Also true when something outside the batch, such as a reader on the same link, found the
    // loss. The batch does not move to a new connection.
    bool Lost() const override { return inner_->Lost() || link_->Lost.load(std::memory_order_relaxed); }
    std::vector<platform::TFileOpResult> Commit() override {
        std::vector<platform::TFileOpResult> results = inner_->Commit();
        // One commit can settle several files, so every result is looked at: with two successes
        // and one failure, the one failure is enough to mark the link.
        for (const platform::TFileOpResult& r : results)
            if (!r.Ok()) link_->Note(r.Error);
        return results;
    }

private:
    std::unique_ptr<trees::TWriteBatch> inner_;
    std::shared_ptr<TLink> link_;
};

// A folder of a scan, passed through, whose failures tell whether the connection was lost.
class TWatchedFolder final : public trees::TFolderAccess {
public:
    TWatchedFolder(std::unique_ptr<trees::TFolderAccess> inner, std::shared_ptr<TLink> link)
        : inner_(std::move(inner)), link_(std::move(link)) {
        // Must read the member, since the parameter was moved from. Noting here covers OpenRoot
        // and OpenChild alike, as both build this wrapper around whatever the inner call returned.
        if (!inner_->IsOpen()) link_->Note(inner_->Error());
    }
    bool IsOpen() const override { return inner_->IsOpen(); }
    int Error() const override { return inner_->Error(); }
    std::string Reason() const override { return inner_->Reason(); }
    bool CanSearch() const override { return inner_->CanSearch(); }
    std::unique_ptr<trees::TFolderAccess> OpenChild(const NativeString& name, bool forLookup) const override {
        return std::make_unique<TWatchedFolder>(inner_->OpenChild(name, forLookup), link_);
    }
    bool List(std::vector<platform::TDirEntry>& out, int* error) const override {
        // A local code is used because the caller may pass a null `error`, and the loss must be
        // noticed even then.
        int e = 0;
        const bool listed = inner_->List(out, &e);
        if (!listed) link_->Note(e);
        if (error) *error = e;
        return listed;
    }
    bool ListExistingNames(std::vector<NativeString>& out) const override { return inner_->ListExistingNames(out); }
    int LookupError(const NativeChar* name, platform::TFindData& out) const override {
        const int e = inner_->LookupError(name, out);
        link_->Note(e);
        return e;
    }
    std::unique_ptr<trees::TContentReader> OpenRead(const NativeChar* name, int& error) const override {
        std::unique_ptr<trees::TContentReader> reader = inner_->OpenRead(name, error);
        // The code is read before the reader is wrapped, and only without a reader, when `error`
        // tells why the open failed.
        if (!reader) link_->Note(error);
        return Watched(std::move(reader), link_);
    }
    int HashContent(const NativeChar* name, trees::TContentHash& out) const override {
        const int e = inner_->HashContent(name, out);
        link_->Note(e);
        return e;
    }

private:
    std::unique_ptr<trees::TFolderAccess> inner_;
    std::shared_ptr<TLink> link_;
};

// Wraps the root folder, which in turn wraps its children, so a whole walk reports to one link. If
// the tree reconnects during the walk, late failures mark the old link and not the new one.
class TWatchedScan final : public trees::TTreeScan {
public:
    TWatchedScan(std::unique_ptr<trees::TTreeScan> inner, std::shared_ptr<TLink> link)
        : inner_(std::move(inner)), link_(std::move(link)) {}
    std::unique_ptr<trees::TFolderAccess> OpenRoot(bool forLookup) override {
        return std::make_unique<TWatchedFolder>(inner_->OpenRoot(forLookup), link_);
    }

private:
    std::unique_ptr<trees::TTreeScan> inner_;
    std::shared_ptr<TLink> link_;
};

// A folder of a tree that could not be reached: it fails with the connection's words.
class TUnreachableFolder final : public trees::TFolderAccess {
public:
    explicit TUnreachableFolder(std::string reason) : reason_(std::move(reason)) {}
    bool IsOpen() const override { return false; }
    int Error() const override { return kUnreachable; }
    std::string Reason() const override { return reason_; }
    bool CanSearch() const override { return false; }
    std::unique_ptr<trees::TFolderAccess> OpenChild(const NativeString&, bool) const override {
        // Returns a failing folder rather than null, so code that goes on to ask the child for its
        // state gets the same reason.
        return std::make_unique<TUnreachableFolder>(reason_);
    }
    bool List(std::vector<platform::TDirEntry>& out, int* error) const override {
        // Emptied so that a caller reusing its vector does not take entries of an earlier folder
        // for this one's.
        out.clear();
        if (error) *error = kUnreachable;
        return false;
    }
    bool ListExistingNames(std::vector<NativeString>& out) const override {
        out.clear();
        return false;
    }
    int LookupError(const NativeChar*, platform::TFindData&) const override { return kUnreachable; }
    std::unique_ptr<trees::TContentReader> OpenRead(const NativeChar*, int& error) const override {
        error = kUnreachable;
        return nullptr;
    }
    int HashContent(const NativeChar*, trees::TContentHash&) const override { return kUnreachable; }

private:
    std::string reason_;
};

// Lets StartScan return a scan even without a connection; the failure then shows up when its root
// folder is opened.
class TUnreachableScan final : public trees::TTreeScan {
public:
    explicit TUnreachableScan(std::string reason) : reason_(std::move(reason)) {}
    std::unique_ptr<trees::TFolderAccess> OpenRoot(bool) override {
        return std::make_unique<TUnreachableFolder>(reason_);
    }

private:
    std::string reason_;
};

// Builds the result for an operation that was never sent, with the connection's own words as the
// reason.
platform::TFileOpResult Unreachable(const std::string& reason) {
    platform::TFileOpResult result;
    result.Status = platform::TFileOpStatus::Failed;
    result.Error = kUnreachable;
    result.Reason = reason;
    return result;
}

using TConnect = std::function<std::shared_ptr<trees::TTreeAccess>(std::string& reason)>;

// The tree of one root over its connection, which it makes again when it was lost: at the next
// operation after the loss, once; after a failed try only a new scan tries again, so that a
// run of file actions does not wait for a host that is gone at every file.
class TPooledTree final : public trees::TTreeAccess {
public:
    // Takes a connection that is already made; `connect` is first called after that one is lost.
    TPooledTree(TConnect connect, std::shared_ptr<trees::TTreeAccess> first)
        : connect_(std::move(connect)), link_(std::make_shared<TLink>(std::move(first))) {}

    bool IsLocal() const override { return false; }

    std::unique_ptr<trees::TTreeScan> StartScan(const NativeString& root, const trees::TWalkScope& scope,
                                                const std::atomic<bool>* cancel) override {
        std::string reason;
        // The one call that passes true: a new scan may try to connect even after an earlier try
        // failed.
        const std::shared_ptr<TLink> link = Current(reason, true);
        if (!link) return std::make_unique<TUnreachableScan>(reason);
        return std::make_unique<TWatchedScan>(link->Tree->StartScan(root, scope, cancel), link);
    }

    std::unique_ptr<trees::TContentReader> OpenSource(const platform::TTreePath& file, trees::TSourceInfo& info,
                                                      platform::TFileOpResult& result) override {
        std::string reason;
        const std::shared_ptr<TLink> link = Current(reason, false);
        if (!link) {
            result = Unreachable(reason);
            return nullptr;
        }
        std::unique_ptr<trees::TContentReader> reader = link->Tree->OpenSource(file, info, result);
        // With no reader, `result` holds the error of the failed open.
        if (!reader) link->Note(result.Error);
        return Watched(std::move(reader), link);
    }

    platform::TFileOpResult WriteFile(const platform::TTreePath& target, trees::TContentReader& source,
                                      const trees::TSourceInfo& info, const platform::TCopyOptions& options) override {
        return Over([&](trees::TTreeAccess& tree) { return tree.WriteFile(target, source, info, options); });
    }

    // None when the tree cannot be reached: each copy then fails on its own with the reason.
    std::unique_ptr<trees::TWriteBatch> StartWriteBatch() override {
        std::string reason;
        const std::shared_ptr<TLink> link = Current(reason, false);
        if (!link) return nullptr;
        std::unique_ptr<trees::TWriteBatch> batch = link->Tree->StartWriteBatch();
        // A tree that gives no batch looks the same to the caller as one that cannot be reached:
        // null.
        if (!batch) return nullptr;
        return std::make_unique<TWatchedBatch>(std::move(batch), link);
    }

    platform::TFileOpResult DeleteFile(const platform::TTreePath& file, bool toTrash, platform::TFolderCache* folders,
                                       const platform::TSeenFile& seen) override {
        return Over([&](trees::TTreeAccess& tree) { return tree.DeleteFile(file, toTrash, folders, seen); });
    }

    void RemoveEmptyFolders(const platform::TTreePath& folder, const trees::TCleanUpReach& reach) override {
        std::string reason;
        // A tree that cannot be reached keeps its folders.
        if (const std::shared_ptr<TLink> link = Current(reason, false)) link->Tree->RemoveEmptyFolders(folder, reach);
    }

private:
    // Runs one operation without holding the mutex, so operations can overlap; the local link
    // keeps the connection alive meanwhile. A failed operation is not repeated. Say A, B and C are
    // deleted in turn: A fails and marks the link, B makes Current reconnect, and if that fails, C
    // gets the stored reason at once.
    template <class Operation> platform::TFileOpResult Over(Operation operation) {
        std::string reason;
        const std::shared_ptr<TLink> link = Current(reason, false);
        if (!link) return Unreachable(reason);
        platform::TFileOpResult result = operation(*link->Tree);
        if (!result.Ok()) link->Note(result.Error);
        return result;
    }

    // The connection to use, made again when the last one was lost; null with `reason` when
    // it cannot be made.
    std::shared_ptr<TLink> Current(std::string& reason, bool newScan) {
        // Held while connecting too, so threads that notice the loss together wait for one attempt
        // and then share its link, or its failure if they are not starting a scan.
        std::lock_guard lock(mutex_);
        if (link_ && !link_->Lost.load(std::memory_order_relaxed)) return link_;
        // The stored reason is returned without calling connect_, which could take long for a host
        // that is gone.
        if (gaveUp_ && !newScan) {
            reason = failure_;
            return nullptr;
        }
        link_.reset(); // the lost connection ends with the last of its folders and readers
        std::shared_ptr<trees::TTreeAccess> tree = connect_(reason);
        if (!tree) {
            gaveUp_ = true;
            failure_ = reason;
            return nullptr;
        }
        // Without this reset, a later loss of the new connection would be answered with the old
        // failure instead of a fresh try.
        gaveUp_ = false;
        link_ = std::make_shared<TLink>(std::move(tree));
        return link_;
    }

    TConnect connect_;
    std::mutex mutex_;
    std::shared_ptr<TLink> link_;
    bool gaveUp_ = false;
    std::string failure_;
};

} // namespace

// Held by shared pointer so that a reconnecting tree can keep it alive during the attempt. The
// mutex guards Trees; Command and Ways are set in the pool's constructor and only read afterwards,
// which is why Connect runs without the lock.
struct TSshTreePool::TState {
    TSshCommand Command;
    TConnectionWays Ways;
    std::mutex Mutex;
    std::map<NativeString, std::shared_ptr<TPooledTree>> Trees;

    // A new connection to the tree at `root`: the agent where it is installed, else SFTP.
    std::shared_ptr<trees::TTreeAccess> Connect(const NativeString& root, const TRemoteRoot& where,
                                                std::string& reason) const {
        const std::string description = where.Destination();
        bool notInstalled = false;
        std::string why;
        if (std::shared_ptr<trees::TTreeAccess> tree = Ways.Agent(Command.ForAgent(where), root, where.Path, why, notInstalled))
            return tree;
        // SFTP is tried just when the agent is not installed. After any other failure the agent's
        // reason is reported and no second connection is made.
        if (!notInstalled) {
            reason = ConnectionFailure(description, why);
            return nullptr;
        }
        // Keeps the agent's words out of the SFTP message.
        why.clear();
        if (std::shared_ptr<trees::TTreeAccess> tree = Ways.Sftp(Command.ForSftp(where), root, where.Path, why))
            return tree;
        // Names both facts: a `why` of "no such folder" becomes "no such folder (over SFTP;
        // twinfold-cli is not installed there)" with the default agent name.
        reason = ConnectionFailure(description, why + " (over SFTP; " + Command.RemoteCli + " is not installed there)");
        return nullptr;
    }
};

TSshTreePool::TSshTreePool(TSshCommand command, TConnectionWays ways) : state_(std::make_shared<TState>()) {
    state_->Command = std::move(command);
    state_->Ways = std::move(ways);
}

TSshTreePool::~TSshTreePool() = default;

std::shared_ptr<trees::TTreeAccess> TSshTreePool::Open(const NativeString& root, std::string& reason) {
    reason.clear();
    // With the separator added, a root typed with or without it finds the same entry.
    const NativeString key = platform::WithTrailingSep(root);
    {
        std::lock_guard lock(state_->Mutex);
        // The tree is returned even if its connection has been lost, since its next operation
        // reconnects.
        if (const auto kept = state_->Trees.find(key); kept != state_->Trees.end()) return kept->second;
    }
    std::string error;
    const std::optional<TRemoteRoot> where = ParseRemoteRoot(key, &error);
    if (!where) {
        reason = error.empty() ? "not a folder on another machine" : error;
        return nullptr;
    }
    // The connection is made without the pool's lock: other roots need not wait for it.
    std::shared_ptr<trees::TTreeAccess> first = state_->Connect(key, *where, reason);
    // A failed first connection is not kept, so the next Open of this root tries again.
    if (!first) return nullptr;
    // The state owns the trees and each tree owns this callback; a shared pointer here would form
    // a cycle, and neither would ever be freed.
    const std::weak_ptr<TState> weakState = state_;
    auto tree = std::make_shared<TPooledTree>(
        [weakState, key, where = *where](std::string& why) -> std::shared_ptr<trees::TTreeAccess> {
            // Locked for the whole attempt, so the state cannot go away while Connect uses it.
            // Once the pool is gone, a tree still held elsewhere keeps its present connection but
            // cannot make a new one.
            const std::shared_ptr<TState> s = weakState.lock();
            if (!s) {
                why = "the connections to other machines are closed";
                return nullptr;
            }
            return s->Connect(key, where, why);
        },
        std::move(first));
    std::lock_guard lock(state_->Mutex);
    // Opened at the same time by another thread: the first one kept serves both.
    const auto [kept, added] = state_->Trees.emplace(key, tree);
    return kept->second;
}

std::string InstallSshOpener(const TSshOptions& options) {
    std::string error;
    // The terminal is checked once, here, and the choice holds for every later connection,
    // reconnects included.
    std::optional<TSshCommand> command = MakeSshCommand(options, HasTerminal(), error);
    // On failure nothing is installed, and the text tells the caller why; an empty string means
    // success.
    if (!command) return error;
    auto pool = std::make_shared<TSshTreePool>(std::move(*command));
    // The callback owns the pool, which therefore lives as long as the opener is kept.
    trees::SetRemoteOpener([pool](const NativeString& root, std::string& reason) { return pool->Open(root, reason); });
    return {};
}

} // namespace remote
