// The client side of the agent's protocol (AgentProtocol.h): a tree on another machine reached
// through `twinfold-cli serve --stdio` there. One connection carries every request of the tree,
// each with its own id; one thread reads the answers and hands each to the request it belongs to.
#include "remote/AgentProtocol.h"
#include "remote/ChildProcess.h"
#include "remote/Connection.h"
#include "remote/RemoteFolder.h"
#include "remote/SshCommand.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace remote {
namespace {

using namespace agent;
using platform::NativeString;
using platform::TFileOpResult;

TFileOpResult Failure(platform::TFileOpStep step, int error, std::string reason) {
    TFileOpResult r;
    r.Status = platform::TFileOpStatus::Failed;
    r.Step = step;
    r.Error = error;
    r.Reason = std::move(reason);
    return r;
}

// What waits for the frames of one request.
class TReceiver {
public:
    virtual ~TReceiver() = default;
    // A frame for the request; true when it is the request's last.
    virtual bool Frame(TKind kind, std::string body) = 0;
    // The connection is lost: no more frames come.
    virtual void Lost(int error, const std::string& reason) = 0;
};

// A request with one answer.
class TReply final : public TReceiver {
public:
    bool Frame(TKind kind, std::string body) override {
        std::lock_guard lock(mutex_);
        kind_ = kind;
        body_ = std::move(body);
        done_ = true;
        arrived_.notify_all();
        return true;
    }
    void Lost(int error, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        error_ = error;
        reason_ = reason;
        done_ = true;
        arrived_.notify_all();
    }
    // The answer's body; false with `error` and `reason` when the connection was lost or the
    // answer is of another kind.
    bool Wait(TKind expected, std::string& body, int& error, std::string& reason) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [this] { return done_; });
        if (error_ != 0) {
            error = error_;
            reason = reason_;
            return false;
        }
        if (kind_ != expected) {
            error = EPROTO;
            reason = "the agent's answer is not the one asked for";
            return false;
        }
        body = std::move(body_);
        return true;
    }
    bool Arrived() {
        std::lock_guard lock(mutex_);
        return done_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool done_ = false;
    TKind kind_{};
    std::string body_;
    int error_ = 0;
    std::string reason_;
};

// A file's bytes as the agent sends them.
class TReadStream final : public TReceiver {
public:
    bool Frame(TKind kind, std::string body) override {
        std::lock_guard lock(mutex_);
        TReader r(body);
        if (kind == TKind::ReadReply) {
            result_ = r.Result();
            size_ = r.U64();
            writeNs_ = r.I64();
            accessNs_ = r.I64();
            mode_ = r.U32();
            replied_ = true;
            if (!r.Done()) End(EPROTO, "the agent's answer is not well formed");
            else if (!result_.Ok()) ended_ = true;
        } else if (kind == TKind::Data) {
            if (!ended_) chunks_.Push(std::move(body));
        } else if (kind == TKind::DataEnd) {
            const int error = r.I32();
            End(r.Done() ? error : EPROTO, {});
        } else {
            End(EPROTO, "the agent's answer is not the one asked for");
        }
        changed_.notify_all();
        return ended_; // no more frames come once the file failed to open, ended or failed

    }
    void Lost(int error, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        End(error, reason);
        changed_.notify_all();
    }

    // Waits for the agent's first answer: the file opened, or why not.
    TFileOpResult WaitOpened(trees::TSourceInfo& info) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return replied_ || ended_; });
        if (!replied_) return Failure(platform::TFileOpStep::OpenSource, error_, reason_);
        info.Size = size_;
        info.WriteTimeNs = writeNs_;
        info.AccessTimeNs = accessNs_;
        info.Mode = mode_;
        return result_;
    }

    // Up to `count` bytes, waiting for them; 0 at the end, -1 on an error. `taken` says how many
    // bytes were taken from what arrived.
    std::int64_t Take(void* buf, std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !chunks_.Empty() || ended_; });
        if (chunks_.Empty()) return error_ == 0 ? 0 : -1;
        return static_cast<std::int64_t>(chunks_.Take(buf, count));
    }
    int Error() {
        std::lock_guard lock(mutex_);
        return error_;
    }
    bool Ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    void End(int error, const std::string& reason) {
        if (ended_ && error_ != 0) return;
        ended_ = true;
        if (error != 0) {
            error_ = error;
            reason_ = reason;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool replied_ = false, ended_ = false;
    TFileOpResult result_;
    std::uint64_t size_ = 0;
    std::int64_t writeNs_ = 0, accessNs_ = 0;
    std::uint32_t mode_ = 0;
    TChunks chunks_;
    int error_ = 0;
    std::string reason_;
};

// The listings of a walk, put into the scan's cache as they arrive.
class TWalkReceiver final : public TReceiver {
public:
    explicit TWalkReceiver(std::shared_ptr<TListingCache> cache) : cache_(std::move(cache)) {}

    bool Frame(TKind kind, std::string body) override {
        if (kind == TKind::WalkEnd) {
            cache_->EndOfWalk();
            ended_ = true;
            return true;
        }
        TReader r(body);
        TRemoteListing listing;
        const std::string folder = r.Text();
        listing.Error = r.I32();
        listing.Reason = r.Text();
        const std::uint8_t flags = r.U8();
        listing.Searchable = (flags & kListingSearchable) != 0;
        listing.LookupOpens = (flags & kListingLookupOpens) != 0;
        listing.LeftOut = (flags & kListingLeftOut) != 0;
        const std::uint32_t count = r.U32();
        for (std::uint32_t i = 0; i < count && r.Ok(); ++i) {
            TRemoteEntry e;
            e.Name = r.Text();
            const std::uint8_t entryKind = r.U8();
            const std::uint8_t entryFlags = r.U8();
            e.Hidden = (entryFlags & kEntryHidden) != 0;
            e.Exists = (entryFlags & kEntryExists) != 0;
            if ((entryFlags & kEntryLookupFailed) != 0) e.LookupError = r.I32();
            e.Target = r.FindData();
            if (entryKind > static_cast<std::uint8_t>(platform::TEntryKind::Skipped)) break;
            e.Kind = static_cast<platform::TEntryKind>(entryKind);
            listing.Entries.push_back(std::move(e));
        }
        if (kind != TKind::Listing || !r.Done() || listing.Entries.size() != count) {
            cache_->Fail(EPROTO, "the agent's listing is not well formed");
            ended_ = true;
            return true;
        }
        cache_->Put(folder, std::move(listing));
        return false;
    }
    void Lost(int error, const std::string& reason) override {
        cache_->Fail(error, reason);
        ended_ = true;
    }
    bool Ended() const { return ended_; }

private:
    std::shared_ptr<TListingCache> cache_;
    std::atomic<bool> ended_{false};
};

// The last line of a program's error output.
std::string LastLine(const std::string& text) {
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

class TConnection final : public TRemoteContent, public std::enable_shared_from_this<TConnection> {
public:
    ~TConnection() override {
        // The agent ends when its input does; its output then ends the reader.
        {
            std::lock_guard lock(writeMutex_);
            child_.CloseWrite();
        }
        {
            // A carrier that does not end (an SSH client waiting on a network that is gone) is
            // ended: the reader cannot be in its Wait while readingEnded_ is false under the lock.
            std::unique_lock lock(endMutex_);
            if (reader_.joinable() && !ended_.wait_for(lock, kCarrierEndWait, [this] { return readingEnded_; }))
                child_.Kill();
        }
        if (reader_.joinable()) reader_.join();
    }

    bool Start(const TConnectionCommand& command, const std::string& remotePath, std::string& reason,
               bool& notInstalled) {
        description_ = command.Description.empty() ? "the other machine" : command.Description;
        std::vector<std::string> argv = command.Argv;
        for (const std::string& word : {std::string("serve"), std::string("--stdio"), remotePath})
            argv.push_back(command.RemoteShell ? QuoteForShell(word) : word);
        std::string error;
        if (!child_.Start(argv, command.Environment, command.NewSession, error)) {
            reason = error;
            return false;
        }
        const std::string hello = Hello();
        char theirs[kHelloBytes];
        // Our hello goes first; the pipe holds it whether or not the far side reads it.
        child_.WriteAll(hello.data(), hello.size());
        if (!child_.ReadExact(theirs, sizeof theirs)) {
            const int status = child_.Wait();
            const std::string words = LastLine(child_.ErrorOutput());
            notInstalled = status == 127 || words.find("not found") != std::string::npos;
            reason = notInstalled ? "twinfold-cli is not installed on " + description_
                                  : "the agent on " + description_ + " did not start";
            if (!words.empty()) reason += ": " + words;
            return false;
        }
        std::uint32_t version = 0;
        if (CheckHello(theirs, version) != THelloCheck::Good) {
            reason = "the program started on " + description_ + " does not speak the agent protocol";
            child_.Kill();
            return false;
        }
        if (version != kProtocolVersion) {
            reason = VersionMessage(kProtocolVersion, version, false);
            child_.Kill();
            return false;
        }
        if (!platform::StartThread(reader_, [this] { ReadAnswers(); })) {
            reason = "cannot start a thread to read the answers of the agent on " + description_ +
                     " (a limit of processes)";
            child_.Kill();
            return false;
        }
        return true;
    }

    // Registers a request's receiver: its id, or 0 when the connection is lost (the receiver has
    // been told).
    std::uint32_t Register(const std::shared_ptr<TReceiver>& receiver) {
        std::unique_lock lock(mutex_);
        if (lost_) {
            const int error = lostError_;
            const std::string reason = lostReason_;
            lock.unlock();
            receiver->Lost(error, reason);
            return 0;
        }
        std::uint32_t id = nextId_++;
        if (id == 0) id = nextId_++;
        receivers_[id] = receiver;
        return id;
    }

    // An id for a request that has no answer of its own; 0 when the connection is lost.
    std::uint32_t NewId(int& error, std::string& reason) {
        std::lock_guard lock(mutex_);
        if (lost_) {
            error = lostError_;
            reason = lostReason_;
            return 0;
        }
        std::uint32_t id = nextId_++;
        if (id == 0) id = nextId_++;
        return id;
    }

    // The agent keeps one batch of waiting copies per connection: one writer at a time.
    bool TakeWriteBatch() { return !batchTaken_.exchange(true); }
    void ReturnWriteBatch() { batchTaken_.store(false); }

    // Sends a frame; false when it could not be written. A failure shows as the connection
    // lost, which the reader tells.
    bool Send(TKind kind, std::uint32_t id, std::string_view body) {
        const std::string frame = Frame(kind, id, body);
        std::lock_guard lock(writeMutex_);
        return child_.WriteAll(frame.data(), frame.size());
    }

    bool Lost() {
        std::lock_guard lock(mutex_);
        return lost_;
    }
    // Why the connection was lost, as far as it is known yet.
    TFileOpResult LostCopy() {
        std::lock_guard lock(mutex_);
        if (lost_) return Failure(platform::TFileOpStep::CopyData, lostError_, lostReason_);
        return Failure(platform::TFileOpStep::CopyData, EPIPE, "the connection to " + description_ + " was lost");
    }

    // A request with one answer of kind `expected`.
    bool Ask(TKind kind, std::string_view body, TKind expected, std::string& answer, int& error, std::string& reason) {
        auto reply = std::make_shared<TReply>();
        const std::uint32_t id = Register(reply);
        if (id != 0) Send(kind, id, body);
        return reply->Wait(expected, answer, error, reason);
    }

    TFileOpResult AskOp(TKind kind, std::string_view body, platform::TFileOpStep step) {
        std::string answer, reason;
        int error = 0;
        if (!Ask(kind, body, TKind::OpResult, answer, error, reason)) return Failure(step, error, reason);
        TReader r(answer);
        TFileOpResult result = r.Result();
        if (!r.Done()) return Failure(step, EPROTO, "the agent's answer is not well formed");
        return result;
    }

    int Hash(const std::string& file, trees::TContentHash& out) override {
        std::string answer, reason;
        int error = 0;
        if (!Ask(TKind::Hash, TWriter().Text(file).Bytes(), TKind::HashReply, answer, error, reason)) return error;
        TReader r(answer);
        error = r.I32();
        out.Low = r.U64();
        out.High = r.U64();
        return r.Done() ? error : EPROTO;
    }

    int Lookup(const std::string& file, platform::TFindData& out) override {
        std::string answer, reason;
        int error = 0;
        if (!Ask(TKind::Lookup, TWriter().Text(file).Bytes(), TKind::LookupReply, answer, error, reason)) return error;
        TReader r(answer);
        error = r.I32();
        out = r.FindData();
        return r.Done() ? error : EPROTO;
    }

    std::unique_ptr<trees::TContentReader> OpenRead(const std::string& file, int& error) override {
        trees::TSourceInfo info;
        TFileOpResult result;
        auto reader = OpenStream(file, false, info, result);
        error = result.Error;
        return reader;
    }

    // A file's bytes from the agent: for the content test or (forCopy) as a copy's source.
    std::unique_ptr<trees::TContentReader> OpenStream(const std::string& file, bool forCopy, trees::TSourceInfo& info,
                                                      TFileOpResult& result);

    std::string Description() const { return description_; }

private:
    void ReadAnswers() {
        int error = ECONNRESET;
        std::string reason;
        for (;;) {
            char headBytes[kHeadBytes];
            if (!child_.ReadExact(headBytes, sizeof headBytes)) break;
            THead head;
            if (!ParseHead(headBytes, head)) {
                error = EPROTO;
                reason = "the agent on " + description_ + " sent a frame of a length out of range";
                child_.Kill();
                break;
            }
            std::string body(head.BodyBytes, '\0');
            if (!child_.ReadExact(body.data(), body.size())) break;
            if (head.Kind == TKind::Refused) {
                error = EPROTO;
                reason = "the agent on " + description_ + " refused a request: " + TReader(body).Text();
                child_.Kill();
                break;
            }
            std::shared_ptr<TReceiver> receiver;
            {
                std::lock_guard lock(mutex_);
                if (const auto it = receivers_.find(head.Id); it != receivers_.end()) receiver = it->second;
            }
            if (receiver && receiver->Frame(head.Kind, std::move(body))) {
                std::lock_guard lock(mutex_);
                receivers_.erase(head.Id);
            }
        }
        {
            std::lock_guard lock(endMutex_);
            readingEnded_ = true;
        }
        ended_.notify_all();
        {
            // The far side's answers have ended: so does our side of the connection, which ends a
            // far side that still waits for requests.
            std::lock_guard lock(writeMutex_);
            child_.CloseWrite();
        }
        if (reason.empty()) {
            // The words of the program that carried the connection (the SSH client's) say why.
            const int status = child_.Wait();
            const std::string words = LastLine(child_.ErrorOutput());
            reason = !words.empty() ? words
                                    : "the connection to " + description_ + " ended (exit status " +
                                          std::to_string(status) + ")";
        }
        std::map<std::uint32_t, std::shared_ptr<TReceiver>> waiting;
        {
            std::lock_guard lock(mutex_);
            lost_ = true;
            lostError_ = error;
            lostReason_ = reason;
            waiting.swap(receivers_);
        }
        for (auto& [id, receiver] : waiting) receiver->Lost(error, reason);
    }

    TChildProcess child_;
    std::string description_;
    std::mutex writeMutex_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<TReceiver>> receivers_;
    std::uint32_t nextId_ = 1;
    bool lost_ = false;
    int lostError_ = 0;
    std::string lostReason_;
    std::mutex endMutex_;
    std::condition_variable ended_;
    bool readingEnded_ = false;
    std::atomic<bool> batchTaken_{false};
    std::thread reader_;
};

// The bytes of a file on the agent's side; gives the agent more room as they are taken.
class TAgentReader final : public trees::TContentReader {
public:
    TAgentReader(std::shared_ptr<TConnection> connection, std::uint32_t id, std::shared_ptr<TReadStream> stream,
                 std::uint64_t length)
        : connection_(std::move(connection)), id_(id), stream_(std::move(stream)), length_(length) {}
    ~TAgentReader() override {
        if (!stream_->Ended()) connection_->Send(TKind::Cancel, id_, {});
    }
    std::uint64_t Length() const override { return length_; }
    std::int64_t Read(void* buf, std::size_t count) override {
        char* p = static_cast<char*>(buf);
        std::size_t done = 0;
        while (done < count) {
            const std::int64_t got = stream_->Take(p + done, count - done);
            if (got < 0) return -1;
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
            taken_ += static_cast<std::uint64_t>(got);
            if (taken_ >= kDataChunk) {
                connection_->Send(TKind::Credit, id_, TWriter().U32(static_cast<std::uint32_t>(taken_)).Bytes());
                taken_ = 0;
            }
        }
        return static_cast<std::int64_t>(done);
    }
    int Error() const override { return stream_->Error(); }

private:
    std::shared_ptr<TConnection> connection_;
    std::uint32_t id_;
    std::shared_ptr<TReadStream> stream_;
    std::uint64_t length_;
    std::uint64_t taken_ = 0;
};

std::unique_ptr<trees::TContentReader> TConnection::OpenStream(const std::string& file, bool forCopy,
                                                               trees::TSourceInfo& info, TFileOpResult& result) {
    auto stream = std::make_shared<TReadStream>();
    const std::uint32_t id = Register(stream);
    if (id != 0) Send(TKind::Read, id, TWriter().Text(file).U8(forCopy ? 1 : 0).Bytes());
    result = stream->WaitOpened(info);
    if (!result.Ok()) return nullptr;
    return std::make_unique<TAgentReader>(shared_from_this(), id, std::move(stream), info.Size);
}

// A scan's walk on the agent; stops it when the scan ends before the walk.
class TAgentScan final : public trees::TTreeScan {
public:
    TAgentScan(std::shared_ptr<TConnection> connection, std::uint32_t id, std::shared_ptr<TWalkReceiver> walk,
               std::shared_ptr<const TRemoteFolder::TShared> shared)
        : connection_(std::move(connection)), id_(id), walk_(std::move(walk)), shared_(std::move(shared)) {}
    ~TAgentScan() override {
        if (id_ != 0 && !walk_->Ended()) connection_->Send(TKind::Cancel, id_, {});
    }
    std::unique_ptr<trees::TFolderAccess> OpenRoot(bool forLookup) override {
        return TRemoteFolder::Open(shared_, {}, forLookup);
    }

private:
    std::shared_ptr<TConnection> connection_;
    std::uint32_t id_;
    std::shared_ptr<TWalkReceiver> walk_;
    std::shared_ptr<const TRemoteFolder::TShared> shared_;
};

enum class TSent : std::uint8_t { All, Cancelled, Lost };

// The bytes of `source` to the agent as the data of request `id`, then its end (a cancel or the
// source's error in its place), until `answered` says the agent has answered early.
TSent SendBytes(TConnection& connection, std::uint32_t id, trees::TContentReader& source,
                const platform::TCopyOptions& options, const std::function<bool()>& answered) {
    const std::size_t chunkBytes = std::min(kDataChunk, std::max<std::size_t>(options.ChunkBytes, 1));
    std::string chunk(chunkBytes, '\0');
    std::uint64_t done = 0;
    TSent sent = TSent::All;
    for (;;) {
        if (answered && answered()) break;
        if (options.Cancel && options.Cancel->load(std::memory_order_relaxed)) {
            sent = TSent::Cancelled;
            connection.Send(TKind::DataEnd, id, TWriter().I32(ECANCELED).Bytes());
            break;
        }
        const std::int64_t got = source.Read(chunk.data(), chunk.size());
        if (got <= 0) {
            if (!connection.Send(TKind::DataEnd, id, TWriter().I32(got < 0 ? source.Error() : 0).Bytes()))
                sent = TSent::Lost;
            break;
        }
        if (!connection.Send(TKind::Data, id, std::string_view(chunk.data(), static_cast<std::size_t>(got)))) {
            sent = TSent::Lost;
            break;
        }
        done += static_cast<std::uint64_t>(got);
        if (options.Progress) options.Progress(done);
    }
    if (done == 0 && options.Progress) options.Progress(0);
    return sent;
}

std::string WriteRequest(const std::string& rel, const trees::TSourceInfo& info, const platform::TCopyOptions& options) {
    return std::move(TWriter()
                         .Text(rel)
                         .U64(info.Size)
                         .I64(info.WriteTimeNs)
                         .I64(info.AccessTimeNs)
                         .U32(info.Mode)
                         .Seen(options.Replaced)
                         .U8(options.ReplacedToTrash ? 1 : 0)
                         .Bytes());
}

TFileOpResult CancelledCopy() {
    TFileOpResult r;
    r.Status = platform::TFileOpStatus::Cancelled;
    r.Step = platform::TFileOpStep::CopyData;
    r.Error = ECANCELED;
    r.Reason = "Cancelled";
    return r;
}

// The answer to a copy that waits on the agent's side: its outcome, or that it was given up.
class TWriteAnswer final : public TReceiver {
public:
    // `failed` is set once this copy has failed there or was given up.
    explicit TWriteAnswer(std::shared_ptr<std::atomic<bool>> failed) : failed_(std::move(failed)) {}

    bool Frame(TKind kind, std::string body) override {
        std::lock_guard lock(mutex_);
        if (kind == TKind::GivenUp) {
            givenUp_ = true;
        } else {
            TReader r(body);
            result_ = r.Result();
            if (kind != TKind::OpResult || !r.Done())
                result_ = Failure(platform::TFileOpStep::CopyData, EPROTO, "the agent's answer is not well formed");
        }
        if (givenUp_ || !result_.Ok()) failed_->store(true);
        known_ = true;
        return true;
    }
    // Whether the answer has come: while the bytes are still sent, only because it failed.
    bool Arrived() {
        std::lock_guard lock(mutex_);
        return known_;
    }
    void Lost(int error, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        if (known_) return;
        result_ = Failure(platform::TFileOpStep::CopyData, error, reason);
        known_ = true;
    }
    // Whether the answer has come (or the connection was lost); then, unless the copy was given
    // up, its outcome.
    bool Known(bool& givenUp, TFileOpResult& result) {
        std::lock_guard lock(mutex_);
        if (!known_) return false;
        givenUp = givenUp_;
        result = result_;
        return true;
    }

private:
    std::shared_ptr<std::atomic<bool>> failed_;
    std::mutex mutex_;
    bool known_ = false, givenUp_ = false;
    TFileOpResult result_;
};

// Copies to the agent's side that wait there, complete up to their renames, to be put in place
// with one flush for many: the client streams one file after the other without waiting for each
// answer, and each answer comes once that copy is in place with its name on disk.
class TAgentWriteBatch final : public trees::TWriteBatch {
public:
    using TBelow = std::function<TFileOpResult(const platform::TTreePath&, std::string&)>;
    TAgentWriteBatch(std::shared_ptr<TConnection> connection, TBelow below)
        : connection_(std::move(connection)), below_(std::move(below)) {}
    ~TAgentWriteBatch() override {
        if (!pending_.empty()) {
            // Given up: the agent drops them; its answer is not waited for.
            int error = 0;
            std::string reason;
            if (const std::uint32_t id = connection_->NewId(error, reason); id != 0)
                connection_->Send(TKind::EndWrites, id, TWriter().U8(0).Bytes());
        }
        connection_->ReturnWriteBatch();
    }

    TFileOpResult Add(const platform::TTreePath& target, trees::TContentReader& source, const trees::TSourceInfo& info,
                      const platform::TCopyOptions& options) override {
        std::string rel;
        if (TFileOpResult r = below_(target, rel); !r.Ok()) return r;
        if (failed_->load()) {
            // A copy before it failed there: the agent would give it up, so its bytes are not
            // sent. It waits without an outcome, to be added again after the commit.
            pending_.push_back({nullptr, 0});
            return {};
        }
        auto answer = std::make_shared<TWriteAnswer>(failed_);
        const std::uint32_t id = connection_->Register(answer);
        if (id == 0) return connection_->LostCopy();
        // A copy that was cancelled or whose bytes did not all go fails there; its outcome is
        // given here. One that failed there is answered early: the rest of its bytes stay here.
        if (!connection_->Send(TKind::WriteWaiting, id, WriteRequest(rel, info, options))) return connection_->LostCopy();
        switch (SendBytes(*connection_, id, source, options, [&answer] { return answer->Arrived(); })) {
        case TSent::All: break;
        case TSent::Cancelled: return CancelledCopy();
        case TSent::Lost: return connection_->LostCopy();
        }
        pending_.push_back({std::move(answer), info.Size});
        bytes_ += info.Size;
        return {};
    }

    bool Full() const override {
        return pending_.size() >= platform::TCopyBatch::kBatchFiles || bytes_ >= platform::TCopyBatch::kBatchBytes;
    }
    bool Lost() const override { return connection_->Lost(); }

    std::vector<TFileOpResult> TakeSettled() override {
        std::vector<TFileOpResult> settled;
        bool givenUp = false;
        TFileOpResult result;
        while (!pending_.empty() && pending_.front().Answer && pending_.front().Answer->Known(givenUp, result) &&
               !givenUp && result.Ok()) {
            settled.push_back(std::move(result));
            bytes_ -= pending_.front().Bytes;
            pending_.pop_front();
        }
        return settled;
    }

    std::vector<TFileOpResult> Commit() override {
        std::vector<TFileOpResult> results;
        if (pending_.empty()) return results;
        // The agent answers each copy before it answers this; a connection lost meanwhile
        // fails those not answered.
        std::string answer, reason;
        int error = 0;
        connection_->Ask(TKind::EndWrites, TWriter().U8(1).Bytes(), TKind::WritesEnded, answer, error, reason);
        for (TPending& p : pending_) {
            if (!p.Answer) break; // given up here, untouched
            bool givenUp = false;
            TFileOpResult result;
            if (!p.Answer->Known(givenUp, result))
                result = Failure(platform::TFileOpStep::CopyData, EPROTO, "the agent did not answer a copy");
            if (givenUp) break; // untouched, to be made again
            results.push_back(std::move(result));
        }
        pending_.clear();
        bytes_ = 0;
        failed_ = std::make_shared<std::atomic<bool>>(false);
        return results;
    }

private:
    struct TPending {
        std::shared_ptr<TWriteAnswer> Answer; // none: given up here, nothing sent
        std::uint64_t Bytes = 0;
    };
    // Set once a copy of this batch failed there: the agent gives up those after it.
    std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<TConnection> connection_;
    TBelow below_;
    std::deque<TPending> pending_;
    std::uint64_t bytes_ = 0;
};

class TAgentTree final : public trees::TTreeAccess {
public:
    TAgentTree(std::shared_ptr<TConnection> connection, NativeString root)
        : connection_(std::move(connection)), root_(platform::WithTrailingSep(std::move(root))) {}

    bool IsLocal() const override { return false; }

    std::unique_ptr<trees::TTreeScan> StartScan(const NativeString&, const trees::TWalkScope& scope,
                                                const std::atomic<bool>* cancel) override {
        auto cache = std::make_shared<TListingCache>();
        auto walk = std::make_shared<TWalkReceiver>(cache);
        const std::uint32_t id = connection_->Register(walk);
        if (id != 0)
            connection_->Send(TKind::Walk, id,
                              TWriter()
                                  .U8(scope.Subfolders ? 1 : 0)
                                  .U8(scope.HiddenFolders ? 1 : 0)
                                  .U8(scope.OneFileSystem ? 1 : 0)
                                  .U8(scope.SweepStaleTemps ? 1 : 0)
                                  .Bytes());
        auto shared = std::make_shared<const TRemoteFolder::TShared>(TRemoteFolder::TShared{cache, connection_, cancel});
        return std::make_unique<TAgentScan>(connection_, id, std::move(walk), std::move(shared));
    }

    std::unique_ptr<trees::TContentReader> OpenSource(const platform::TTreePath& file, trees::TSourceInfo& info,
                                                      TFileOpResult& result) override {
        std::string rel;
        if (result = Below(file, false, rel); !result.Ok()) return nullptr;
        return connection_->OpenStream(rel, true, info, result);
    }

    TFileOpResult WriteFile(const platform::TTreePath& target, trees::TContentReader& source,
                            const trees::TSourceInfo& info, const platform::TCopyOptions& options) override {
        std::string rel;
        if (TFileOpResult r = Below(target, false, rel); !r.Ok()) return r;
        auto reply = std::make_shared<TReply>();
        const std::uint32_t id = connection_->Register(reply);
        bool cancelled = false;
        if (id != 0) {
            connection_->Send(TKind::Write, id, WriteRequest(rel, info, options));
            // Sent until the source ends, fails or is cancelled, or the agent has answered (it
            // answers early only when the copy failed there).
            cancelled = SendBytes(*connection_, id, source, options, [&reply] { return reply->Arrived(); }) ==
                        TSent::Cancelled;
        }
        std::string answer, reason;
        int error = 0;
        if (!reply->Wait(TKind::OpResult, answer, error, reason))
            return Failure(platform::TFileOpStep::CopyData, error, reason);
        TReader r(answer);
        TFileOpResult result = r.Result();
        if (!r.Done()) return Failure(platform::TFileOpStep::CopyData, EPROTO, "the agent's answer is not well formed");
        if (cancelled && !result.Ok()) result = CancelledCopy();
        return result;
    }

    std::unique_ptr<trees::TWriteBatch> StartWriteBatch() override {
        if (!connection_->TakeWriteBatch()) return nullptr;
        return std::make_unique<TAgentWriteBatch>(
            connection_, [this](const platform::TTreePath& target, std::string& rel) { return Below(target, false, rel); });
    }

    TFileOpResult DeleteFile(const platform::TTreePath& file, bool toTrash, platform::TFolderCache*,
                             const platform::TSeenFile& seen) override {
        std::string rel;
        if (TFileOpResult r = Below(file, false, rel); !r.Ok()) return r;
        return connection_->AskOp(TKind::Delete, TWriter().Text(rel).U8(toTrash ? 1 : 0).Seen(seen).Bytes(),
                                  toTrash ? platform::TFileOpStep::Trash : platform::TFileOpStep::Delete);
    }

    void RemoveEmptyFolders(const platform::TTreePath& folder, const trees::TCleanUpReach& reach) override {
        std::string rel;
        if (!Below(folder, true, rel).Ok()) return;
        TWriter w;
        w.Text(rel).U8(reach.DoSubs ? 1 : 0).U8(reach.DoHidden ? 1 : 0).U32(static_cast<std::uint32_t>(reach.ExclMasks.size()));
        for (const NativeString& mask : reach.ExclMasks) w.Text(mask);
        w.Text(reach.OtherRoot).Text(root_).U8(reach.OneFileSystem ? 1 : 0);
        connection_->AskOp(TKind::CleanUp, w.Bytes(), platform::TFileOpStep::RemoveFolder);
    }

private:
    // The path below the root that the agent is given for `path`: refused when it does not lie
    // below this tree's root or would leave it.
    TFileOpResult Below(const platform::TTreePath& path, bool folder, std::string& rel) const {
        const NativeString& full = path.Path;
        const auto outside = [] {
            return Failure(platform::TFileOpStep::CheckPaths, EINVAL,
                           "The path does not lie below the folder it was listed in");
        };
        if (full.size() + 1 == root_.size() && folder && root_.compare(0, full.size(), full) == 0) {
            rel.clear(); // the root without its '/'
            return {};
        }
        if (full.size() < root_.size() || full.compare(0, root_.size(), root_) != 0) return outside();
        rel = full.substr(root_.size());
        if (folder && !rel.empty() && rel.back() == '/') rel.pop_back();
        if ((!folder && rel.empty()) || !IsSafeRelativePath(rel)) return outside();
        return {};
    }

    std::shared_ptr<TConnection> connection_;
    NativeString root_;
};

} // namespace

std::shared_ptr<trees::TTreeAccess> OpenAgentTree(const TConnectionCommand& command, const platform::NativeString& root,
                                                  const std::string& remotePath, std::string& reason,
                                                  bool& notInstalled) {
    notInstalled = false;
    // A write to an agent that has ended must fail with EPIPE, not end this program.
    static std::once_flag pipeSignal;
    std::call_once(pipeSignal, [] {
        struct sigaction current{};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    });
    auto connection = std::make_shared<TConnection>();
    if (!connection->Start(command, remotePath, reason, notInstalled)) return nullptr;
    return std::make_shared<TAgentTree>(std::move(connection), root);
}

std::shared_ptr<trees::TTreeAccess> OpenLocalAgentTree(const std::string& program, const platform::NativeString& root,
                                                       std::string& reason) {
    TConnectionCommand command;
    command.Argv = {program};
    command.Description = "this machine";
    bool notInstalled = false;
    return OpenAgentTree(command, root, root, reason, notInstalled);
}

} // namespace remote
