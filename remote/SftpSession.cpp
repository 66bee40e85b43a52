#include "remote/SftpSession.h"

#include "platform/Thread.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <pthread.h>
#include <sys/wait.h>
#include <vector>

namespace remote::sftp {
namespace {

// The longest reply taken: far above what a server sends for the requests made here (a read
// of kReadChunk bytes, a listing of some hundred names).
constexpr std::uint32_t kMaxReply = 4u << 20;

void PutU32(std::string& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, 4);
}

std::uint32_t GetU32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// The last line of a program's error output: the words it ended with.
std::string LastLine(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    const std::size_t start = text.find_last_of("\r\n", end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

} // namespace

TPacket& TPacket::U32(std::uint32_t v) {
    PutU32(body_, v);
    return *this;
}

TPacket& TPacket::U64(std::uint64_t v) {
    PutU32(body_, static_cast<std::uint32_t>(v >> 32));
    PutU32(body_, static_cast<std::uint32_t>(v));
    return *this;
}

TPacket& TPacket::Str(std::string_view s) {
    PutU32(body_, static_cast<std::uint32_t>(s.size()));
    body_.append(s);
    return *this;
}

TPacket& TPacket::Attrs(const TAttrs& a) {
    U32(a.Flags & (kAttrSize | kAttrPermissions | kAttrTimes));
    if (a.Has(kAttrSize)) U64(a.Size);
    if (a.Has(kAttrPermissions)) U32(a.Permissions);
    if (a.Has(kAttrTimes)) U32(a.AccessTime).U32(a.WriteTime);
    return *this;
}

std::uint32_t TReader::U32() {
    if (data_.size() < 4) {
        bad_ = true;
        data_ = {};
        return 0;
    }
    const std::uint32_t v = GetU32(reinterpret_cast<const unsigned char*>(data_.data()));
    data_.remove_prefix(4);
    return v;
}

std::uint64_t TReader::U64() {
    const std::uint64_t high = U32();
    return high << 32 | U32();
}

std::string TReader::Str() {
    const std::uint32_t size = U32();
    if (size > data_.size()) {
        bad_ = true;
        data_ = {};
        return {};
    }
    std::string s(data_.substr(0, size));
    data_.remove_prefix(size);
    return s;
}

TAttrs TReader::Attrs() {
    TAttrs a;
    a.Flags = U32();
    if (a.Has(kAttrSize)) a.Size = U64();
    if (a.Has(kAttrUidGid)) {
        U32();
        U32();
    }
    if (a.Has(kAttrPermissions)) a.Permissions = U32();
    if (a.Has(kAttrTimes)) {
        a.AccessTime = U32();
        a.WriteTime = U32();
    }
    if (a.Has(kAttrExtended)) {
        for (std::uint32_t n = U32(); n > 0 && !bad_; --n) {
            Str();
            Str();
        }
    }
    return a;
}

std::uint32_t TReply::StatusCode() const {
    if (Type != kStatus) return kFxOk;
    TReader r(Data);
    return r.U32();
}

std::string TReply::StatusMessage() const {
    if (Type != kStatus) return {};
    TReader r(Data);
    r.U32();
    return r.Str();
}

int ErrnoOfStatus(std::uint32_t code) {
    switch (code) {
    case kFxOk: return 0;
    case kFxEof: return 0;
    case kFxNoSuchFile: return ENOENT;
    case kFxPermissionDenied: return EACCES;
    case kFxBadMessage: return EBADMSG;
    case kFxNoConnection:
    case kFxConnectionLost: return ECONNRESET;
    case kFxOpUnsupported: return ENOTSUP;
    default: return EIO;
    }
}

struct TSession::TState {
    void WriteLoop();
    void ReadLoop();
    // Marks the connection lost and fails every pending request.
    void Fail(int error, const std::string& reason);
    // Waits for the program to end, then takes its status (a Kill meanwhile reaches the program
    // itself, never another that got its process id after it).
    void Reap();
    void Kill();

    TChildProcess child;
    std::mutex childMutex; // Kill against Reap
    bool reaped = false;
    std::string description;
    std::set<std::string> extensions;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> outgoing;
    std::map<std::uint32_t, TCallback> pending;
    std::uint32_t nextId = 1;
    bool stopping = false;
    bool readerEnded = false; // the program's output has ended (under mutex, told by wake)
    int lostError = 0;
    std::string lostReason;
    std::thread writer, reader;
};

TSession::TSession() : s_(std::make_shared<TState>()) {}

bool TSession::Offers(const std::string& name) const { return s_->extensions.count(name) != 0; }

void TSession::Kill() { s_->Kill(); }

TSession::~TSession() {
    {
        std::lock_guard lock(s_->mutex);
        s_->stopping = true;
    }
    s_->wake.notify_all();
    // The writer sends what is queued and closes the program's input: that ends the server (and
    // the SSH client with it); the reader sees the end of its output and fails what is pending.
    if (s_->reader.joinable() && s_->reader.get_id() == std::this_thread::get_id()) {
        s_->writer.detach();
        s_->reader.detach();
        return;
    }
    if (s_->writer.joinable()) s_->writer.join();
    s_->child.CloseWrite();
    if (!s_->reader.joinable()) return;
    // A program that does not end once its input has (an SSH client waiting on a network that
    // is gone) is ended, so that letting the session go never hangs.
    bool ended = false;
    {
        std::unique_lock lock(s_->mutex);
        ended = s_->wake.wait_for(lock, kCarrierEndWait, [this] { return s_->readerEnded; });
    }
    if (!ended) s_->Kill();
    s_->reader.join();
}

bool TSession::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     bool newSession, const std::string& description, std::string& reason) {
    s_->description = description;
    if (!s_->child.Start(argv, environment, newSession, reason)) return false;
    // The versions, before the threads: nothing else is in flight yet.
    std::string init;
    PutU32(init, 5);
    init.push_back(static_cast<char>(kInit));
    PutU32(init, 3);
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const bool sent = s_->child.WriteAll(init.data(), init.size());
    // A SIGPIPE raised by that write stays pending on this thread while blocked: take it.
    timespec none{};
    while (sigtimedwait(&pipe, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    unsigned char head[4];
    std::string body;
    bool answered = sent && s_->child.ReadExact(head, 4);
    if (answered) {
        const std::uint32_t size = GetU32(head);
        answered = size >= 5 && size <= kMaxReply;
        if (answered) {
            body.resize(size);
            answered = s_->child.ReadExact(body.data(), size);
        }
    }
    if (!answered || static_cast<std::uint8_t>(body[0]) != kVersion) {
        s_->child.CloseWrite();
        s_->child.Kill();
        s_->child.Wait();
        const std::string words = LastLine(s_->child.ErrorOutput());
        reason = !words.empty() ? words
                 : answered     ? s_->description + " did not answer as an SFTP server"
                                : "the connection to " + s_->description + " ended before it was made";
        return false;
    }
    TReader r(std::string_view(body).substr(1));
    const std::uint32_t version = r.U32();
    if (version != 3) {
        s_->child.CloseWrite();
        s_->child.Kill();
        s_->child.Wait();
        reason = s_->description + " speaks SFTP version " + std::to_string(version) + ", not version 3";
        return false;
    }
    while (!r.AtEnd() && !r.Bad()) {
        std::string name = r.Str();
        r.Str();
        if (!r.Bad()) s_->extensions.insert(std::move(name));
    }
    if (!platform::StartThread(s_->writer, [s = s_] { s->WriteLoop(); }) ||
        !platform::StartThread(s_->reader, [s = s_] { s->ReadLoop(); })) {
        s_->child.Kill();
        reason = "cannot start the threads of the connection to " + s_->description + " (a limit of processes)";
        return false;
    }
    if (Offers("limits@openssh.com")) {
        const TReply limits = Call(TPacket(kExtended).Str("limits@openssh.com"));
        if (limits.Type == kExtendedReply) {
            TReader l(limits.Data);
            l.U64(); // the longest packet
            const std::uint64_t read = l.U64(), write = l.U64(), handles = l.U64();
            const auto chunk = [](std::uint64_t most) {
                return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(most, kSmallestChunk, kLargestChunk));
            };
            if (!l.Bad()) {
                if (read != 0) readChunk_ = chunk(read);
                if (write != 0) writeChunk_ = chunk(write);
                openHandles_ = handles;
            }
        }
    }
    return true;
}

bool TSession::Send(const TPacket& packet, TCallback done) {
    std::string wire;
    wire.reserve(9 + packet.Body().size());
    {
        std::lock_guard lock(s_->mutex);
        if (s_->lostError != 0 || s_->stopping) return false;
        const std::uint32_t id = s_->nextId++;
        PutU32(wire, static_cast<std::uint32_t>(5 + packet.Body().size()));
        wire.push_back(static_cast<char>(packet.Type()));
        PutU32(wire, id);
        wire.append(packet.Body());
        s_->pending.emplace(id, std::move(done));
        s_->outgoing.push_back(std::move(wire));
    }
    s_->wake.notify_one();
    return true;
}

TReply TSession::Call(const TPacket& packet) {
    auto promise = std::make_shared<std::promise<TReply>>();
    std::future<TReply> reply = promise->get_future();
    if (!Send(packet, [promise](TReply& r) { promise->set_value(std::move(r)); })) {
        TReply lost;
        std::lock_guard lock(s_->mutex);
        lost.LostError = s_->lostError != 0 ? s_->lostError : ECONNRESET;
        lost.Reason = s_->lostReason.empty() ? "the connection to " + s_->description + " is closed" : s_->lostReason;
        return lost;
    }
    return reply.get();
}

bool TSession::Lost() const {
    std::lock_guard lock(s_->mutex);
    return s_->lostError != 0;
}

std::string TSession::LostReason() const {
    std::lock_guard lock(s_->mutex);
    return s_->lostReason;
}

void TSession::TState::WriteLoop() {
    // A write to a program that has ended fails with EPIPE on this thread instead of ending us.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || lostError != 0 || !outgoing.empty(); });
        if (outgoing.empty() || lostError != 0) {
            if (stopping || lostError != 0) {
                // Nothing more to send: the end of its input ends the program.
                lock.unlock();
                child.CloseWrite();
                return;
            }
            continue;
        }
        // Several requests in one write.
        std::string batch;
        while (!outgoing.empty() && batch.size() < (256u << 10)) {
            batch.append(outgoing.front());
            outgoing.pop_front();
        }
        lock.unlock();
        const bool written = child.WriteAll(batch.data(), batch.size());
        lock.lock();
        // The program has gone: the reader sees the end of its output and fails what is pending.
        if (!written) {
            lock.unlock();
            child.CloseWrite();
            return;
        }
    }
}

void TSession::TState::ReadLoop() {
    // However it ends: the session's end may wait for it.
    struct TEnded {
        TState& State;
        ~TEnded() {
            {
                std::lock_guard lock(State.mutex);
                State.readerEnded = true;
            }
            State.wake.notify_all();
        }
    } ended{*this};
    std::string body;
    for (;;) {
        unsigned char head[4];
        if (!child.ReadExact(head, 4)) break;
        const std::uint32_t size = GetU32(head);
        if (size < 5 || size > kMaxReply) {
            Kill();
            Reap();
            Fail(EPROTO, description + " sent an answer that is not SFTP");
            return;
        }
        body.resize(size);
        if (!child.ReadExact(body.data(), size)) break;
        TReply reply;
        reply.Type = static_cast<std::uint8_t>(body[0]);
        const std::uint32_t id = GetU32(reinterpret_cast<const unsigned char*>(body.data()) + 1);
        reply.Data.assign(body, 5, std::string::npos);
        TCallback done;
        {
            std::lock_guard lock(mutex);
            const auto it = pending.find(id);
            if (it != pending.end()) {
                done = std::move(it->second);
                pending.erase(it);
            }
        }
        if (done) done(reply);
    }
    // The program's output ended: it is ending, and its error output says why.
    Reap();
    const std::string words = LastLine(child.ErrorOutput());
    Fail(ECONNRESET, words.empty() ? "the connection to " + description + " was lost" : words);
}

void TSession::TState::Kill() {
    std::lock_guard lock(childMutex);
    if (!reaped) child.Kill();
}

void TSession::TState::Reap() {
    // Until it is reaped the program's process id stays its own, even once it has ended.
    siginfo_t info{};
    const int pid = child.Pid();
    if (pid > 0)
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    std::lock_guard lock(childMutex);
    reaped = true;
    child.Wait();
}

void TSession::TState::Fail(int error, const std::string& reason) {
    std::map<std::uint32_t, TCallback> failed;
    {
        std::lock_guard lock(mutex);
        if (lostError == 0) {
            lostError = error;
            lostReason = reason;
        }
        failed.swap(pending);
        outgoing.clear();
    }
    wake.notify_all();
    for (auto& [id, done] : failed) {
        TReply lost;
        lost.LostError = error;
        lost.Reason = reason;
        done(lost);
    }
}

} // namespace remote::sftp
