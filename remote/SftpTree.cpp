#include "remote/SftpTree.h"

#include "platform/FileOpsPosixInternal.h"
#include "remote/RemoteFolder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>

namespace remote {
namespace {

using namespace sftp;
using platform::NativeString;
using platform::TFileOpResult;
using platform::TFileOpStep;
using platform::detail::Failure;
using platform::detail::Refusal;

// Requests of one file's data in flight: about a megabyte on the way, enough to keep a link of
// some tens of milliseconds busy.
constexpr std::size_t kChunksInFlight = 32;
// Folders listed at once by the walk; fewer where the server would let us hold few handles
// (a quarter of them, the rest left to the reads and copies).
constexpr std::size_t kFoldersAtOnce = 64;
// Seconds from 1601 to 1970, for the file times of the listings.
constexpr std::int64_t kEpochDiff = 11644473600;

platform::TFileTime FileTimeOf(std::uint32_t seconds) {
    return (static_cast<std::int64_t>(seconds) + kEpochDiff) * 10000000;
}

// The error of a reply: the lost connection's, or that of its status (0 for another reply).
int ErrorOf(const TReply& r) { return r.LostError != 0 ? r.LostError : ErrnoOfStatus(r.StatusCode()); }

// The words for a reply's error: the lost connection's, else the server's message.
std::string ReasonOf(const TReply& r) {
    if (r.LostError != 0) return r.Reason;
    std::string message = r.StatusMessage();
    return message.empty() ? platform::ErrorText(ErrorOf(r)) : message;
}

// A failure of `step` from a reply: what could not be done, and the words of the server or
// of the lost connection.
TFileOpResult ReplyFailure(TFileOpStep step, const TReply& r, std::string_view what) {
    int error = ErrorOf(r);
    if (error == 0) error = EPROTO;
    return Refusal(step, error, std::string(what) + ": " + ReasonOf(r));
}

std::string HandleOf(const TReply& r) {
    TReader reader(r.Data);
    return reader.Str();
}

TAttrs AttrsOf(const TReply& r) {
    TReader reader(r.Data);
    return reader.Attrs();
}

bool IsHidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

// What a lookup finds for a file of `attrs` (a link already followed).
platform::TFindData FindDataOf(std::string_view name, const TAttrs& attrs) {
    platform::TFindData d;
    if (S_ISDIR(attrs.Permissions)) d.Attributes |= platform::kAttrDirectory;
    if (IsHidden(name)) d.Attributes |= platform::kAttrHidden;
    d.Regular = S_ISREG(attrs.Permissions);
    if (d.Regular) d.Size = attrs.Size;
    d.WriteTime = FileTimeOf(attrs.WriteTime);
    return d;
}

// Requests sent together and their replies, waited for together.
class TGroup {
public:
    explicit TGroup(TSession& session) : session_(session) {}
    void Add(const TPacket& packet) {
        std::size_t index;
        {
            std::lock_guard lock(state_->mutex);
            index = state_->replies.size();
            state_->replies.emplace_back();
            ++state_->waiting;
        }
        auto state = state_;
        if (session_.Send(packet, [state, index](TReply& r) {
                std::lock_guard lock(state->mutex);
                state->replies[index] = std::move(r);
                if (--state->waiting == 0) state->done.notify_all();
            }))
            return;
        std::lock_guard lock(state_->mutex);
        state_->replies[index].LostError = ECONNRESET;
        state_->replies[index].Reason = session_.LostReason();
        --state_->waiting;
    }
    std::vector<TReply>& Wait() {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [this] { return state_->waiting == 0; });
        return state_->replies;
    }

private:
    struct TState {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<TReply> replies;
        std::size_t waiting = 0;
    };
    TSession& session_;
    std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

// Where the paths of a tree lie on the server.
struct TPlace {
    std::shared_ptr<TSession> Session;
    NativeString Root;      // as typed, with its trailing '/'
    std::string Base;       // the folder on the server, without a trailing '/' ("" for "/")
    std::string Description;

    // The server's path of `rel` (below the root; "" for the root itself).
    std::string PathOf(const std::string& rel) const {
        if (rel.empty()) return Base.empty() ? "/" : Base;
        return Base + "/" + rel;
    }
};

// The file `path` read with pipelined requests, in order: up to kChunksInFlight reads ahead of
// the caller, up to one past the length the file had when opened (so that a file that grew
// reads on, as a local file does, and its end comes with the other replies).
class TSftpReader final : public trees::TContentReader {
public:
    // Asks for the first chunk at once, before the length is known: it travels with the
    // request for the length (SetLength).
    TSftpReader(std::shared_ptr<TSession> session, std::string handle)
        : session_(std::move(session)), handle_(std::move(handle)) {
        chunks_.push_back(Ask(0, session_->ReadChunk()));
        next_ = session_->ReadChunk();
    }
    void SetLength(std::uint64_t length) { length_ = length; }
    ~TSftpReader() override {
        // The replies still on their way go to the shared chunks; nothing waits for the close.
        session_->Send(TPacket(kClose).Str(handle_), [](TReply&) {});
    }
    std::uint64_t Length() const override { return length_; }
    int Error() const override { return error_; }

    std::int64_t Read(void* buf, std::size_t count) override {
        if (error_ != 0) return -1;
        char* out = static_cast<char*>(buf);
        std::size_t done = 0;
        while (done < count) {
            if (leftUsed_ < left_.size()) {
                const std::size_t n = std::min(count - done, left_.size() - leftUsed_);
                std::copy_n(left_.data() + leftUsed_, n, out + done);
                leftUsed_ += n;
                done += n;
                continue;
            }
            if (ended_) break;
            Request();
            if (chunks_.empty()) {
                ended_ = true;
                break;
            }
            const std::shared_ptr<TChunk> chunk = chunks_.front();
            chunks_.pop_front();
            {
                std::unique_lock lock(chunk->mutex);
                chunk->arrived.wait(lock, [&] { return chunk->done; });
            }
            TReply& r = chunk->reply;
            if (r.Type == kData) {
                TReader reader(r.Data);
                left_ = reader.Str();
                leftUsed_ = 0;
                if (reader.Bad() || left_.size() > chunk->size) return Fail(EPROTO);
                if (left_.empty()) {
                    ended_ = true;
                } else if (left_.size() < chunk->size) {
                    // A short read that is not the end: the rest of that range next, before
                    // the ranges already asked for.
                    chunks_.push_front(Ask(chunk->offset + left_.size(),
                                           chunk->size - static_cast<std::uint32_t>(left_.size())));
                }
            } else if (r.Type == kStatus && r.StatusCode() == kFxEof) {
                ended_ = true;
                chunks_.clear();
            } else {
                return Fail(ErrorOf(r) != 0 ? ErrorOf(r) : EPROTO);
            }
        }
        return static_cast<std::int64_t>(done);
    }

private:
    struct TChunk {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        std::mutex mutex;
        std::condition_variable arrived;
        bool done = false;
        TReply reply;
    };

    std::shared_ptr<TChunk> Ask(std::uint64_t offset, std::uint32_t size) {
        auto chunk = std::make_shared<TChunk>();
        chunk->offset = offset;
        chunk->size = size;
        const bool sent = session_->Send(TPacket(kRead).Str(handle_).U64(offset).U32(size), [chunk](TReply& r) {
            std::lock_guard lock(chunk->mutex);
            chunk->reply = std::move(r);
            chunk->done = true;
            chunk->arrived.notify_all();
        });
        if (!sent) {
            chunk->reply.LostError = ECONNRESET;
            chunk->done = true;
        }
        return chunk;
    }

    // Keeps the reads ahead in flight.
    void Request() {
        while (chunks_.size() < kChunksInFlight && next_ <= length_ && !ended_) {
            chunks_.push_back(Ask(next_, session_->ReadChunk()));
            next_ += session_->ReadChunk();
        }
    }

    std::int64_t Fail(int error) {
        error_ = error;
        return -1;
    }

    std::shared_ptr<TSession> session_;
    std::string handle_;
    std::uint64_t length_ = 0;
    std::uint64_t next_ = 0; // the offset of the next read to ask for
    std::deque<std::shared_ptr<TChunk>> chunks_;
    std::string left_; // the part of the last reply not yet given out
    std::size_t leftUsed_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

// Opens the regular file at `path` (a link at its end followed) for reading: what is no
// regular file is refused before it is opened (EINVAL), so that no FIFO or device is opened.
std::unique_ptr<TSftpReader> OpenReader(const std::shared_ptr<TSession>& session, const std::string& path,
                                        TAttrs& attrs, int& error, std::string& reason) {
    TReply st = session->Call(TPacket(kStat).Str(path));
    if (st.Type != kAttrs) {
        error = ErrorOf(st) != 0 ? ErrorOf(st) : EPROTO;
        reason = ReasonOf(st);
        return nullptr;
    }
    attrs = AttrsOf(st);
    if (!S_ISREG(attrs.Permissions)) {
        error = S_ISDIR(attrs.Permissions) ? EISDIR : EINVAL;
        reason = S_ISDIR(attrs.Permissions) ? "The source is a folder" : "The source is not a regular file";
        return nullptr;
    }
    TReply opened = session->Call(TPacket(kOpen).Str(path).U32(kOpenRead).U32(0));
    if (opened.Type != kHandle) {
        error = ErrorOf(opened) != 0 ? ErrorOf(opened) : EPROTO;
        reason = ReasonOf(opened);
        return nullptr;
    }
    auto reader = std::make_unique<TSftpReader>(session, HandleOf(opened));
    const std::string handle = HandleOf(opened);
    TReply fst = session->Call(TPacket(kFstat).Str(handle));
    if (fst.Type == kAttrs) attrs = AttrsOf(fst);
    if (fst.Type != kAttrs || !S_ISREG(attrs.Permissions)) {
        error = fst.Type != kAttrs ? (ErrorOf(fst) != 0 ? ErrorOf(fst) : EPROTO) : EINVAL;
        reason = fst.Type != kAttrs ? ReasonOf(fst) : "The source is not a regular file";
        return nullptr; // the reader closes the file
    }
    reader->SetLength(attrs.Size);
    error = 0;
    return reader;
}

// What only the connection answers for the scan's folders.
class TSftpContent final : public TRemoteContent {
public:
    explicit TSftpContent(std::shared_ptr<const TPlace> place) : place_(std::move(place)) {}
    int Hash(const std::string&, trees::TContentHash&) override { return ENOTSUP; }
    std::unique_ptr<trees::TContentReader> OpenRead(const std::string& file, int& error) override {
        TAttrs attrs;
        std::string reason;
        return OpenReader(place_->Session, place_->PathOf(file), attrs, error, reason);
    }
    int Lookup(const std::string& file, platform::TFindData& out) override {
        const TReply r = place_->Session->Call(TPacket(kStat).Str(place_->PathOf(file)));
        if (r.Type != kAttrs) return ErrorOf(r) != 0 ? ErrorOf(r) : EPROTO;
        const std::size_t slash = file.rfind('/');
        out = FindDataOf(slash == std::string::npos ? file : file.substr(slash + 1), AttrsOf(r));
        return 0;
    }

private:
    std::shared_ptr<const TPlace> place_;
};

// The walk of a scan's reach: folders listed kFoldersAtOnce at a time, each with its readdir
// requests one after another and the stat of each link in it sent as it is seen, everything
// driven by the replies on the session's reader thread. Folders come in about the order the
// scan walks them (depth first), so that the scan finds what it asks for early.
class TWalk : public std::enable_shared_from_this<TWalk> {
public:
    TWalk(std::shared_ptr<const TPlace> place, const trees::TWalkScope& scope, std::shared_ptr<TListingCache> cache,
          const std::atomic<bool>* cancel)
        : place_(std::move(place)), scope_(scope), cache_(std::move(cache)), cancel_(cancel) {
        if (const std::uint64_t handles = place_->Session->OpenHandles(); handles != 0)
            foldersAtOnce_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(handles / 4, 1, kFoldersAtOnce));
    }

    void Start() {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::string());
        Pump();
    }
    // The scan has ended: nothing more is asked for.
    void Stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }

private:
    struct TJob {
        std::string Rel;
        std::string Handle;
        TRemoteListing Listing;
        std::size_t StatsPending = 0;
        bool ReadDone = false;
        bool Partial = false; // its reading was given up: never put in the cache
        // The folder's opening: the replies to its opendir and to the lstat of "folder/.",
        // which only the right to search the folder allows.
        int OpenRepliesDue = 2;
        TReply Opened;
        bool Searchable = false;
    };
    using TJobPtr = std::shared_ptr<TJob>;

    bool Stopping() const { return stopped_ || (cancel_ && cancel_->load(std::memory_order_relaxed)); }

    // Sends a request whose reply goes to `handler` under the walk's lock. False when the
    // connection is lost (the walk has ended then).
    template <class Handler> bool Ask(const TPacket& packet, Handler handler) {
        auto self = shared_from_this();
        if (place_->Session->Send(packet, [self, handler](TReply& r) {
                std::lock_guard lock(self->mutex_);
                if (r.LostError != 0) return self->Lost(r.LostError, r.Reason);
                handler(r);
            }))
            return true;
        Lost(ECONNRESET, place_->Session->LostReason());
        return false;
    }

    void Lost(int error, const std::string& reason) {
        if (ended_) return;
        ended_ = true;
        cache_->Fail(error, reason.empty() ? "the connection to " + place_->Description + " was lost" : reason);
    }

    void Pump() {
        while (!ended_ && !Stopping() && active_ < foldersAtOnce_ && !waiting_.empty()) {
            auto job = std::make_shared<TJob>();
            job->Rel = std::move(waiting_.front());
            waiting_.pop_front();
            ++active_;
            const std::string path = place_->PathOf(job->Rel);
            if (!Ask(TPacket(kOpendir).Str(path), [this, job](TReply& r) {
                    job->Opened = std::move(r);
                    if (--job->OpenRepliesDue == 0) Opened(job);
                }))
                return;
            Ask(TPacket(kLstat).Str(path + "/."), [this, job](TReply& r) {
                job->Searchable = r.Type == kAttrs;
                if (--job->OpenRepliesDue == 0) Opened(job);
            });
        }
        if (!ended_ && active_ == 0 && (waiting_.empty() || Stopping())) {
            ended_ = true;
            cache_->EndOfWalk();
        }
    }

    void Opened(const TJobPtr& job) {
        const TReply& r = job->Opened;
        if (r.Type != kHandle) {
            job->Listing.Error = ErrorOf(r) != 0 ? ErrorOf(r) : EPROTO;
            job->Listing.Reason = r.Type == kStatus ? r.StatusMessage() : std::string();
            // A folder that may not be read may still be searched; one that may not be searched
            // either opens for lookups all the same, as here, and its lookups fail.
            job->Listing.Searchable = job->Searchable;
            job->Listing.LookupOpens = job->Listing.Error == EACCES;
            return Finish(job);
        }
        job->Handle = HandleOf(r);
        if (!job->Searchable) {
            // Its names could be read, but not what they are: the server would leave out every
            // entry it cannot look at, and the folder would seem empty.
            Close(job);
            job->Listing.Error = EACCES;
            job->Listing.Reason = platform::ErrorText(EACCES);
            job->Listing.Searchable = false;
            job->Listing.LookupOpens = true;
            return Finish(job);
        }
        ReadNext(job);
    }

    void ReadNext(const TJobPtr& job) {
        if (Stopping()) {
            job->ReadDone = true;
            job->Partial = true;
            Close(job);
            return MaybeFinish(job);
        }
        Ask(TPacket(kReaddir).Str(job->Handle), [this, job](TReply& r) { Read(job, r); });
    }

    void Close(const TJobPtr& job) {
        if (job->Handle.empty()) return;
        place_->Session->Send(TPacket(kClose).Str(job->Handle), [](TReply&) {});
        job->Handle.clear();
    }

    void Read(const TJobPtr& job, TReply& r) {
        if (r.Type != kName) {
            if (r.Type != kStatus || r.StatusCode() != kFxEof) {
                // The folder could not be read to its end: no listing of it.
                job->Listing.Error = ErrorOf(r) != 0 ? ErrorOf(r) : EPROTO;
                job->Listing.Reason = r.Type == kStatus ? r.StatusMessage() : std::string();
                job->Listing.Searchable = true;
            }
            job->ReadDone = true;
            Close(job);
            return MaybeFinish(job);
        }
        TReader reader(r.Data);
        for (std::uint32_t n = reader.U32(); n > 0 && !reader.Bad(); --n) {
            std::string name = reader.Str();
            reader.Str(); // the long form, for people
            const TAttrs attrs = reader.Attrs();
            if (reader.Bad()) break;
            if (name == "." || name == ".." || name.empty() || name.find('/') != std::string::npos) continue;
            if (job->Listing.Error != 0) continue;
            AddEntry(job, std::move(name), attrs);
        }
        if (reader.Bad()) return Lost(EPROTO, place_->Description + " sent a listing that is not SFTP");
        ReadNext(job);
    }

    void AddEntry(const TJobPtr& job, std::string name, const TAttrs& attrs) {
        TRemoteEntry e;
        e.Hidden = IsHidden(name);
        const std::uint32_t mode = attrs.Permissions;
        if (S_ISLNK(mode)) {
            // What the link leads to decides, as a lookup follows it: asked now, with the rest.
            const std::size_t index = job->Listing.Entries.size();
            const std::string rel = job->Rel.empty() ? name : job->Rel + "/" + name;
            e.Name = std::move(name);
            job->Listing.Entries.push_back(std::move(e));
            ++job->StatsPending;
            Ask(TPacket(kStat).Str(place_->PathOf(rel)), [this, job, index](TReply& r) { LinkStat(job, index, r); });
            return;
        }
        e.Exists = true;
        e.Target = FindDataOf(name, attrs);
        e.Kind = S_ISREG(mode)   ? platform::TEntryKind::File
                 : S_ISDIR(mode) ? platform::TEntryKind::Directory
                                 : platform::TEntryKind::Skipped;
        e.Name = std::move(name);
        job->Listing.Entries.push_back(std::move(e));
    }

    void LinkStat(const TJobPtr& job, std::size_t index, TReply& r) {
        TRemoteEntry& e = job->Listing.Entries[index];
        if (r.Type == kAttrs) {
            const TAttrs target = AttrsOf(r);
            e.Exists = true;
            e.Target = FindDataOf(e.Name, target);
            // A link to a file is the file; a link to a folder is never entered.
            e.Kind = S_ISREG(target.Permissions) ? platform::TEntryKind::File : platform::TEntryKind::Skipped;
        }
        // A link that leads nowhere (or nowhere we may look) finds nothing: skipped.
        --job->StatsPending;
        MaybeFinish(job);
    }

    void MaybeFinish(const TJobPtr& job) {
        if (job->ReadDone && job->StatsPending == 0) Finish(job);
    }

    void Finish(const TJobPtr& job) {
        if (job->Listing.Error != 0) job->Listing.Entries.clear();
        // Its subfolders next, in their order, before the folders that were waiting.
        if (job->Listing.Error == 0 && scope_.Subfolders) {
            std::vector<std::string> subs;
            for (const TRemoteEntry& e : job->Listing.Entries) {
                if (e.Kind != platform::TEntryKind::Directory || (!scope_.HiddenFolders && e.Hidden)) continue;
                // SFTP tells no mount point: the root is taken for one, and the trash folders that
                // a file system's top holds are left out there. Nor does it tell a mount below the
                // root (a bind mount not at all), so this walk does not keep to one file system.
                if (job->Rel.empty() && platform::IsTopTrashName(e.Name)) {
                    TRemoteListing leftOut;
                    leftOut.LeftOut = true;
                    if (!ended_) cache_->Put(e.Name, std::move(leftOut));
                    continue;
                }
                subs.push_back(job->Rel.empty() ? e.Name : job->Rel + "/" + e.Name);
            }
            waiting_.insert(waiting_.begin(), std::make_move_iterator(subs.begin()), std::make_move_iterator(subs.end()));
        }
        if (!ended_ && !job->Partial) cache_->Put(job->Rel, std::move(job->Listing));
        --active_;
        Pump();
    }

    std::shared_ptr<const TPlace> place_;
    trees::TWalkScope scope_;
    std::shared_ptr<TListingCache> cache_;
    const std::atomic<bool>* cancel_;
    std::mutex mutex_;
    std::deque<std::string> waiting_;
    std::size_t foldersAtOnce_ = kFoldersAtOnce;
    std::size_t active_ = 0;
    bool stopped_ = false;
    bool ended_ = false;
};

class TSftpScan final : public trees::TTreeScan {
public:
    TSftpScan(std::shared_ptr<const TRemoteFolder::TShared> shared, std::shared_ptr<TWalk> walk)
        : scan_(std::move(shared)), walk_(std::move(walk)) {}
    ~TSftpScan() override { walk_->Stop(); }
    std::unique_ptr<trees::TFolderAccess> OpenRoot(bool forLookup) override { return scan_.OpenRoot(forLookup); }

private:
    TRemoteScan scan_;
    std::shared_ptr<TWalk> walk_;
};

// The name of a copy's temporary file for `name`, of the form IsOwnTempName knows.
std::string TempNameFor(const std::string& name) {
    static constexpr std::string_view kTag = ".twinfold-";
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::size_t keep = platform::detail::KeptLength(name, 255 - 1 - kTag.size() - 6);
    std::string temp = "." + name.substr(0, keep);
    temp.append(kTag);
    for (int i = 0; i < 6; ++i) temp.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
    return temp;
}

class TSftpTree final : public trees::TTreeAccess {
public:
    explicit TSftpTree(std::shared_ptr<const TPlace> place) : place_(std::move(place)), session_(*place_->Session) {}

    bool IsLocal() const override { return false; }

    std::unique_ptr<trees::TTreeScan> StartScan(const NativeString&, const trees::TWalkScope& scope,
                                                const std::atomic<bool>* cancel) override {
        auto shared = std::make_shared<TRemoteFolder::TShared>();
        shared->Cache = std::make_shared<TListingCache>();
        shared->Content = std::make_shared<TSftpContent>(place_);
        shared->Cancel = cancel;
        auto walk = std::make_shared<TWalk>(place_, scope, shared->Cache, cancel);
        walk->Start();
        return std::make_unique<TSftpScan>(std::move(shared), std::move(walk));
    }

    std::unique_ptr<trees::TContentReader> OpenSource(const platform::TTreePath& file, trees::TSourceInfo& info,
                                                      TFileOpResult& result) override {
        std::vector<std::string> parts;
        if (result = Split(file, false, parts); !result.Ok()) return nullptr;
        if (result = CheckFolders(parts, parts.size() - 1, TFileOpStep::OpenSource, "read", nullptr); !result.Ok())
            return nullptr;
        TAttrs attrs;
        int error = 0;
        std::string reason;
        std::unique_ptr<TSftpReader> reader = OpenReader(place_->Session, place_->PathOf(Join(parts, parts.size())), attrs, error, reason);
        if (!reader) {
            result = Refusal(TFileOpStep::OpenSource, error, "Cannot open the source: " + reason);
            return nullptr;
        }
        info.Size = attrs.Size;
        info.WriteTimeNs = static_cast<std::int64_t>(attrs.WriteTime) * 1000000000;
        info.AccessTimeNs = static_cast<std::int64_t>(attrs.AccessTime) * 1000000000;
        info.Mode = attrs.Permissions & 07777;
        result = {};
        return reader;
    }

    TFileOpResult WriteFile(const platform::TTreePath& target, trees::TContentReader& source,
                            const trees::TSourceInfo& info, const platform::TCopyOptions& options) override;

    TFileOpResult DeleteFile(const platform::TTreePath& file, bool toTrash, platform::TFolderCache*,
                             const platform::TSeenFile& seen) override {
        std::vector<std::string> parts;
        if (TFileOpResult r = Split(file, false, parts); !r.Ok()) return r;
        if (toTrash)
            return Refusal(TFileOpStep::Trash, ENOTSUP,
                           "Files on " + place_->Description +
                               " reached over SFTP cannot be moved to a trash; nothing was deleted");
        if (TFileOpResult r = CheckFolders(parts, parts.size() - 1, TFileOpStep::Delete, "deleted", nullptr); !r.Ok())
            return r;
        const std::string path = place_->PathOf(Join(parts, parts.size()));
        const TReply st = session_.Call(TPacket(kLstat).Str(path));
        if (st.Type != kAttrs) return ReplyFailure(TFileOpStep::Delete, st, "Cannot delete the file");
        const std::uint32_t mode = AttrsOf(st).Permissions;
        if (S_ISDIR(mode)) return Refusal(TFileOpStep::Delete, EISDIR, "The path names a folder");
        if (!S_ISREG(mode) && !S_ISLNK(mode))
            return Refusal(TFileOpStep::Delete, EINVAL,
                           "The path names no file but a FIFO, socket or device; it is never deleted");
        if (!StillAsSeen(path, seen))
            return Refusal(TFileOpStep::Delete, platform::kChangedSinceScanError,
                           "Not deleted: it " + std::string(platform::kChangedSinceScan));
        // Removing a name never follows a link: a link is deleted itself.
        const TReply removed = session_.Call(TPacket(kRemove).Str(path));
        if (removed.StatusCode() != kFxOk || removed.Type != kStatus)
            return ReplyFailure(TFileOpStep::Delete, removed, "Cannot delete the file");
        return {};
    }

    // The folder and each parent it leaves empty, up to the root, as platform::RemoveEmptyFolders.
    // A mount point is told by its file system (statvfs@openssh.com) where the server gives it: a
    // bind mount of a folder of the same file system is not told apart here, but the server's
    // system refuses to remove a folder that something is mounted on.
    void RemoveEmptyFolders(const platform::TTreePath& folder, const trees::TCleanUpReach& reach) override {
        std::vector<std::string> parts;
        if (!Split(folder, true, parts).Ok()) return;
        if (!CheckFolders(parts, parts.size(), TFileOpStep::RemoveFolder, "removed", nullptr).Ok()) return;
        std::uint64_t rootFs = 0;
        const bool knowsFs = FileSystemOf("", rootFs);
        for (std::size_t count = parts.size(); count > 0; --count) {
            const std::string rel = Join(parts, count);
            if (!reach.MayRemove(place_->Root + rel, IsHidden(parts[count - 1]))) return;
            if (knowsFs) {
                std::uint64_t fs = 0, parentFs = 0;
                if (!FileSystemOf(rel, fs)) return;
                if (reach.OneFileSystem && fs != rootFs) return;
                if (count == 1 ? fs != rootFs : !FileSystemOf(Join(parts, count - 1), parentFs) || fs != parentFs)
                    return; // a mount point
            }
            // Fails, and the folder and those above it stay, while anything is left in it.
            const TReply removed = session_.Call(TPacket(kRmdir).Str(place_->PathOf(rel)));
            if (removed.Type != kStatus || removed.StatusCode() != kFxOk) return;
        }
    }

private:
    // Whether the file at `path` (a link followed) is still the one the scan saw there, by its
    // size and time: a look just before the step acts, as SFTP has no way to check an entry and
    // act on it in one step. A name where the scan saw nothing must name no file.
    bool StillAsSeen(const std::string& path, const platform::TSeenFile& seen) {
        if (seen.Kind == platform::TSeenFile::TKind::Unchecked) return true;
        const TReply st = session_.Call(TPacket(kStat).Str(path));
        if (st.Type != kAttrs)
            return seen.Kind == platform::TSeenFile::TKind::Absent && st.LostError == 0 && ErrorOf(st) == ENOENT;
        const platform::TFindData found = FindDataOf("", AttrsOf(st));
        return platform::MatchesSeen(seen, found.Regular, found.Size, found.WriteTime, 0, 0);
    }

    // The names below the root of `path`, which must lie in this tree.
    TFileOpResult Split(const platform::TTreePath& path, bool folder, std::vector<std::string>& parts) const {
        if (platform::WithTrailingSep(path.Root) != place_->Root)
            return Refusal(TFileOpStep::CheckPaths, EINVAL, "The path does not lie below the folder it was listed in");
        NativeString root;
        return platform::detail::SplitBelowRoot(path, folder, root, parts);
    }

    static std::string Join(const std::vector<std::string>& parts, std::size_t count) {
        std::string rel;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) rel.push_back('/');
            rel.append(parts[i]);
        }
        return rel;
    }

    // Checks that the root and the first `count` names of `parts` are folders, none of them a
    // link below the root (asked for all at once). With `made`, the missing ones are made (and
    // listed in `made`, the outermost first); without, a missing one fails `step`.
    TFileOpResult CheckFolders(const std::vector<std::string>& parts, std::size_t count, TFileOpStep step,
                               std::string_view verb, std::vector<std::string>* made) {
        TGroup group(session_);
        group.Add(TPacket(kStat).Str(place_->PathOf("")));
        for (std::size_t i = 1; i <= count; ++i) group.Add(TPacket(kLstat).Str(place_->PathOf(Join(parts, i))));
        std::vector<TReply>& replies = group.Wait();
        for (std::size_t i = 0; i <= count; ++i) {
            const TReply& r = replies[i];
            const std::string rel = Join(parts, i);
            const std::string shown = platform::detail::ShownPath(place_->Root + rel);
            if (r.Type != kAttrs) {
                if (r.LostError != 0 || ErrorOf(r) != ENOENT || i == 0 || made == nullptr)
                    return ReplyFailure(i == 0 ? TFileOpStep::ResolvePath : step, r,
                                        "Cannot open the folder '" + shown + "'");
                // Missing from here on: made one after another.
                for (std::size_t k = i; k <= count; ++k) {
                    const std::string sub = Join(parts, k);
                    const TReply m = session_.Call(TPacket(kMkdir).Str(place_->PathOf(sub)).U32(0));
                    if (m.Type != kStatus || m.StatusCode() != kFxOk)
                        return ReplyFailure(TFileOpStep::CreateFolder, m, "Cannot create the target folder");
                    made->push_back(sub);
                }
                return {};
            }
            const std::uint32_t mode = AttrsOf(r).Permissions;
            if (S_ISLNK(mode))
                return Refusal(TFileOpStep::ResolvePath, ELOOP,
                               "'" + shown + "' is a link; nothing is " + std::string(verb) + " through it");
            if (!S_ISDIR(mode))
                return Refusal(i == 0 ? TFileOpStep::ResolvePath : step, ENOTDIR, "'" + shown + "' is not a folder");
        }
        return {};
    }

    // The file system of the folder `rel` (statvfs@openssh.com); false when the server cannot tell.
    bool FileSystemOf(const std::string& rel, std::uint64_t& fsid) {
        if (!session_.Offers("statvfs@openssh.com")) return false;
        const TReply r = session_.Call(TPacket(kExtended).Str("statvfs@openssh.com").Str(place_->PathOf(rel)));
        if (r.Type != kExtendedReply) return false;
        TReader reader(r.Data);
        for (int i = 0; i < 8; ++i) reader.U64(); // sizes and counts before the file system's id
        fsid = reader.U64();
        return !reader.Bad();
    }

    // The names and attributes (of links, not their targets) in the folder `rel`; false when it
    // cannot be read.
    bool ListFolder(const std::string& rel, std::vector<std::pair<std::string, TAttrs>>& out) {
        out.clear();
        const TReply opened = session_.Call(TPacket(kOpendir).Str(place_->PathOf(rel)));
        if (opened.Type != kHandle) return false;
        const std::string handle = HandleOf(opened);
        bool whole = false;
        for (;;) {
            const TReply r = session_.Call(TPacket(kReaddir).Str(handle));
            if (r.Type != kName) {
                whole = r.Type == kStatus && r.StatusCode() == kFxEof;
                break;
            }
            TReader reader(r.Data);
            for (std::uint32_t n = reader.U32(); n > 0 && !reader.Bad(); --n) {
                std::string name = reader.Str();
                reader.Str();
                const TAttrs attrs = reader.Attrs();
                if (!reader.Bad() && name != "." && name != ".." && !name.empty() && name.find('/') == std::string::npos)
                    out.emplace_back(std::move(name), attrs);
            }
            if (reader.Bad()) break;
        }
        session_.Call(TPacket(kClose).Str(handle));
        return whole;
    }

    // Removes the temporary files that killed copies left in the folder `rel` (a lost
    // connection leaves its copy's file behind): regular files of the copy's form not modified
    // for kStaleTempMinutes by the server's clock, which `now` (the time it gave the file this
    // copy has just made) tells. Once per folder and connection.
    void RemoveStaleTemps(const std::string& rel, std::uint32_t now, const std::string& own) {
        {
            std::lock_guard lock(sweptMutex_);
            if (!swept_.insert(rel).second) return;
        }
        std::vector<std::pair<std::string, TAttrs>> entries;
        if (!ListFolder(rel, entries)) return;
        const std::uint32_t stale = platform::kStaleTempMinutes * 60;
        for (const auto& [name, attrs] : entries) {
            if (name == own || !platform::IsOwnTempName(name) || !S_ISREG(attrs.Permissions)) continue;
            if (!attrs.Has(kAttrTimes) || attrs.WriteTime + stale > now || attrs.WriteTime > now) continue;
            session_.Call(TPacket(kRemove).Str(place_->PathOf(rel.empty() ? name : rel + "/" + name)));
        }
    }

    std::shared_ptr<const TPlace> place_;
    TSession& session_;
    std::mutex sweptMutex_;
    std::set<std::string> swept_; // folders whose stale temporary files are gone
};

// Write requests in flight for one copy, and the first failure among their replies.
class TWrites {
public:
    TWrites() = default;
    // Waits until fewer than `most` are in flight.
    void WaitBelow(std::size_t most) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->inFlight < most; });
    }
    bool Send(TSession& session, const TPacket& packet, std::uint32_t bytes) {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->inFlight;
        }
        auto state = state_;
        if (session.Send(packet, [state, bytes](TReply& r) {
                std::lock_guard lock(state->mutex);
                --state->inFlight;
                if (state->failed.Type == 0 && state->failed.LostError == 0) {
                    if (r.Type != kStatus || r.StatusCode() != kFxOk) state->failed = std::move(r);
                    else state->acked += bytes;
                }
                state->changed.notify_all();
            }))
            return true;
        std::lock_guard lock(state_->mutex);
        --state_->inFlight;
        state_->failed.LostError = ECONNRESET;
        state_->failed.Reason = session.LostReason();
        return false;
    }
    // The failed reply, when one failed (Type or LostError set).
    bool Failed(TReply& out) {
        std::lock_guard lock(state_->mutex);
        if (state_->failed.Type == 0 && state_->failed.LostError == 0) return false;
        out = state_->failed;
        return true;
    }
    std::uint64_t Acked() {
        std::lock_guard lock(state_->mutex);
        return state_->acked;
    }

private:
    struct TState {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t inFlight = 0;
        std::uint64_t acked = 0;
        TReply failed;
    };
    std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

TFileOpResult TSftpTree::WriteFile(const platform::TTreePath& target, trees::TContentReader& source,
                                   const trees::TSourceInfo& info, const platform::TCopyOptions& options) {
    std::vector<std::string> parts;
    if (TFileOpResult r = Split(target, false, parts); !r.Ok()) return r;
    const auto injected = [&](TFileOpStep step) { return options.FaultHook ? options.FaultHook(step) : 0; };
    const auto cancelled = [&] { return options.Cancel && options.Cancel->load(std::memory_order_relaxed); };

    // SFTP carries whole seconds since 1970 in 32 bits: a time outside them cannot be kept.
    const std::int64_t writeSeconds =
        info.WriteTimeNs >= 0 ? info.WriteTimeNs / 1000000000 : -((-info.WriteTimeNs + 999999999) / 1000000000);
    if (writeSeconds < 0 || writeSeconds > std::int64_t{0xFFFFFFFF})
        return Refusal(TFileOpStep::SetAttributes, EOVERFLOW,
                       "The modification time of the source cannot be kept over SFTP (before 1970 or after 2106)");
    std::int64_t accessSeconds = info.AccessTimeNs / 1000000000;
    if (info.AccessTimeNs < 0 || accessSeconds > std::int64_t{0xFFFFFFFF}) accessSeconds = writeSeconds;

    std::vector<std::string> made;
    const std::string folderRel = Join(parts, parts.size() - 1);
    std::string temp, handle;
    // Undoes what this copy made: its temporary file and the folders made for it.
    const auto undo = [&](TFileOpResult result) {
        if (!handle.empty()) session_.Call(TPacket(kClose).Str(handle));
        if (!temp.empty()) session_.Call(TPacket(kRemove).Str(temp));
        for (auto it = made.rbegin(); it != made.rend(); ++it) session_.Call(TPacket(kRmdir).Str(place_->PathOf(*it)));
        return result;
    };
    if (TFileOpResult r = CheckFolders(parts, parts.size() - 1, TFileOpStep::CreateFolder, "written", &made); !r.Ok())
        return undo(r);

    const std::string targetPath = place_->PathOf(Join(parts, parts.size()));
    bool targetExists = false;
    if (made.empty()) {
        const TReply st = session_.Call(TPacket(kLstat).Str(targetPath));
        if (st.Type == kAttrs) {
            const std::uint32_t mode = AttrsOf(st).Permissions;
            if (S_ISDIR(mode))
                return Refusal(TFileOpStep::CheckTarget, EISDIR, "A folder of the same name stands at the target path");
            if (!S_ISREG(mode) && !S_ISLNK(mode))
                return Refusal(TFileOpStep::CheckTarget, EINVAL,
                               "A FIFO, socket or device stands at the target path; it is never replaced");
            targetExists = true;
        } else if (st.LostError != 0 || ErrorOf(st) != ENOENT) {
            return ReplyFailure(TFileOpStep::CheckTarget, st, "Cannot look at the target");
        }
    }

    // The temporary file, made exclusively: only this copy writes it; it is readable by its
    // owner alone until the source's permission bits are set on it.
    TAttrs create;
    if (info.Mode != 0) {
        create.Flags = kAttrPermissions;
        create.Permissions = 0600;
    }
    for (int attempt = 0; handle.empty(); ++attempt) {
        if (const int e = injected(TFileOpStep::CreateTemp))
            return undo(Failure(TFileOpStep::CreateTemp, e, "Cannot create a temporary file in the target folder"));
        const std::string name = TempNameFor(parts.back());
        const std::string path = place_->PathOf(folderRel.empty() ? name : folderRel + "/" + name);
        const TReply r = session_.Call(
            TPacket(kOpen).Str(path).U32(kOpenWrite | kOpenCreate | kOpenExclusive | kOpenTruncate).Attrs(create));
        if (r.Type == kHandle) {
            temp = path;
            handle = HandleOf(r);
        } else if (r.LostError != 0 || ErrorOf(r) != EIO || attempt >= 3) {
            // The server says "failure" for a name that is taken: another name then, a few times.
            return undo(ReplyFailure(TFileOpStep::CreateTemp, r, "Cannot create a temporary file in the target folder"));
        }
    }

    if (made.empty()) {
        const TReply st = session_.Call(TPacket(kFstat).Str(handle));
        if (st.Type == kAttrs && AttrsOf(st).Has(kAttrTimes))
            RemoveStaleTemps(folderRel, AttrsOf(st).WriteTime, temp.substr(temp.rfind('/') + 1));
    }

    // The data, with requests in flight.
    TWrites writes;
    std::string chunk(session_.WriteChunk(), '\0');
    std::uint64_t offset = 0, reported = 0;
    TReply failed;
    for (;;) {
        if (cancelled()) return undo(platform::detail::Cancelled(TFileOpStep::CopyData));
        if (const int e = injected(TFileOpStep::CopyData))
            return undo(Failure(TFileOpStep::CopyData, e, "Cannot write the copy"));
        if (writes.Failed(failed)) return undo(ReplyFailure(TFileOpStep::CopyData, failed, "Cannot write the copy"));
        const std::int64_t got = source.Read(chunk.data(), chunk.size());
        if (got < 0) return undo(Failure(TFileOpStep::CopyData, source.Error() != 0 ? source.Error() : EIO, "Cannot read the source"));
        if (got == 0) break;
        if (offset + static_cast<std::uint64_t>(got) > info.Size)
            return undo(Refusal(TFileOpStep::CopyData, EIO, "The source changed while it was copied"));
        writes.WaitBelow(kChunksInFlight);
        writes.Send(session_, TPacket(kWrite).Str(handle).U64(offset).Str(std::string_view(chunk.data(), static_cast<std::size_t>(got))),
                    static_cast<std::uint32_t>(got));
        offset += static_cast<std::uint64_t>(got);
        if (options.Progress && writes.Acked() >= reported + options.ChunkBytes) {
            reported = writes.Acked();
            options.Progress(reported);
        }
    }
    writes.WaitBelow(1);
    if (writes.Failed(failed)) return undo(ReplyFailure(TFileOpStep::CopyData, failed, "Cannot write the copy"));
    if (offset != info.Size) return undo(Refusal(TFileOpStep::CopyData, EIO, "The source changed while it was copied"));

    // On disk before it takes the target's place, where the server can say so.
    if (const int e = injected(TFileOpStep::Flush)) return undo(Failure(TFileOpStep::Flush, e, "Cannot flush the copy to disk"));
    if (session_.Offers("fsync@openssh.com")) {
        const TReply r = session_.Call(TPacket(kExtended).Str("fsync@openssh.com").Str(handle));
        if (r.Type != kStatus || r.StatusCode() != kFxOk)
            return undo(ReplyFailure(TFileOpStep::Flush, r, "Cannot flush the copy to disk"));
    }
    TAttrs attrs;
    attrs.Flags = kAttrTimes;
    attrs.AccessTime = static_cast<std::uint32_t>(accessSeconds);
    attrs.WriteTime = static_cast<std::uint32_t>(writeSeconds);
    if (info.Mode != 0) {
        // The set-user-id and set-group-id bits are not given to a copy whose owner is the
        // server's login, not the source's.
        attrs.Flags |= kAttrPermissions;
        attrs.Permissions = info.Mode & 01777;
    }
    if (const int e = injected(TFileOpStep::SetAttributes))
        return undo(Failure(TFileOpStep::SetAttributes, e, "Cannot set the time and permissions of the copy"));
    {
        const TReply r = session_.Call(TPacket(kFsetstat).Str(handle).Attrs(attrs));
        if (r.Type != kStatus || r.StatusCode() != kFxOk)
            return undo(ReplyFailure(TFileOpStep::SetAttributes, r, "Cannot set the time and permissions of the copy"));
    }
    {
        const TReply r = session_.Call(TPacket(kClose).Str(handle));
        handle.clear();
        if (r.Type != kStatus || r.StatusCode() != kFxOk)
            return undo(ReplyFailure(TFileOpStep::Flush, r, "Cannot close the copy"));
    }

    if (const int e = injected(TFileOpStep::Rename))
        return undo(Failure(TFileOpStep::Rename, e, "Cannot put the copy in place of the target"));
    if (!StillAsSeen(targetPath, options.Replaced))
        return undo(Refusal(TFileOpStep::CheckTarget, platform::kChangedSinceScanError,
                            "Not replaced: it " + std::string(platform::kChangedSinceScan)));
    TReply renamed;
    if (session_.Offers("posix-rename@openssh.com")) {
        renamed = session_.Call(TPacket(kExtended).Str("posix-rename@openssh.com").Str(temp).Str(targetPath));
    } else if (targetExists) {
        // A plain rename never replaces a file; deleting the target first would leave nothing
        // there if the rename then failed.
        return undo(Refusal(TFileOpStep::Rename, EEXIST,
                            "The server cannot replace a file in one step; the target was left as it is"));
    } else {
        renamed = session_.Call(TPacket(kRename).Str(temp).Str(targetPath));
    }
    if (renamed.Type != kStatus || renamed.StatusCode() != kFxOk)
        return undo(ReplyFailure(TFileOpStep::Rename, renamed, "Cannot put the copy in place of the target"));
    temp.clear();
    made.clear();
    if (options.Progress) options.Progress(offset);
    return {};
}

} // namespace

std::shared_ptr<trees::TTreeAccess> MakeSftpTree(std::shared_ptr<TSession> session, const NativeString& root,
                                                 const std::string& remotePath, const std::string& description) {
    auto place = std::make_shared<TPlace>();
    place->Session = std::move(session);
    place->Root = platform::WithTrailingSep(root);
    place->Base = remotePath;
    while (!place->Base.empty() && place->Base.back() == '/') place->Base.pop_back();
    place->Description = description;
    return std::make_shared<TSftpTree>(std::move(place));
}

std::shared_ptr<trees::TTreeAccess> OpenSftpTree(const TConnectionCommand& command, const NativeString& root,
                                                 const std::string& remotePath, std::string& reason) {
    if (remotePath.empty() || remotePath[0] != '/') {
        reason = "the folder on the other machine must be given by its full path, beginning with '/'";
        return nullptr;
    }
    auto session = std::make_shared<TSession>();
    const std::string description = command.Description.empty() ? "the server" : command.Description;
    if (!session->Start(command.Argv, command.Environment, command.NewSession, description, reason)) return nullptr;
    return MakeSftpTree(std::move(session), root, remotePath, description);
}

} // namespace remote
