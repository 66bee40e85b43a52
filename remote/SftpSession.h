// One SFTP version 3 session over a program's pipes: requests sent as they come, many in flight,
// each answered through its own callback as its reply arrives. A writer thread sends, a reader
// thread receives, so that a caller never blocks on the other side's output and a reply's
// callback may send the next request at once.
#pragma once

#include "remote/ChildProcess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace remote::sftp {

// Packet types and the constants of version 3 that this client uses.
enum : std::uint8_t {
    kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6, kLstat = 7, kFstat = 8,
    kSetstat = 9, kFsetstat = 10, kOpendir = 11, kReaddir = 12, kRemove = 13, kMkdir = 14, kRmdir = 15,
    kStat = 17, kRename = 18, kExtended = 200,
    kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105, kExtendedReply = 201,
};
enum : std::uint32_t {
    kFxOk = 0, kFxEof = 1, kFxNoSuchFile = 2, kFxPermissionDenied = 3, kFxFailure = 4, kFxBadMessage = 5,
    kFxNoConnection = 6, kFxConnectionLost = 7, kFxOpUnsupported = 8,
};
enum : std::uint32_t { kOpenRead = 1, kOpenWrite = 2, kOpenCreate = 8, kOpenTruncate = 0x10, kOpenExclusive = 0x20 };
enum : std::uint32_t { kAttrSize = 1, kAttrUidGid = 2, kAttrPermissions = 4, kAttrTimes = 8, kAttrExtended = 0x80000000u };

// A file's attributes as a reply carries them; a member is meaningful only where Flags says so.
struct TAttrs {
    std::uint32_t Flags = 0;
    std::uint64_t Size = 0;
    std::uint32_t Permissions = 0; // with the file type bits (S_IFMT)
    std::uint32_t AccessTime = 0, WriteTime = 0; // seconds since 1970
    bool Has(std::uint32_t flag) const { return (Flags & flag) != 0; }
};

// A request's body, built field by field (the type and the request id are put in front on sending).
class TPacket {
public:
    explicit TPacket(std::uint8_t type) : type_(type) {}
    TPacket& U32(std::uint32_t v);
    TPacket& U64(std::uint64_t v);
    TPacket& Str(std::string_view s);
    TPacket& Attrs(const TAttrs& a);
    std::uint8_t Type() const { return type_; }
    const std::string& Body() const { return body_; }

private:
    std::uint8_t type_;
    std::string body_;
};

// Reads the fields of a reply in order; a field past the end sets Bad and reads as zero.
class TReader {
public:
    explicit TReader(std::string_view data) : data_(data) {}
    std::uint32_t U32();
    std::uint64_t U64();
    std::string Str();
    TAttrs Attrs();
    bool Bad() const { return bad_; }
    bool AtEnd() const { return data_.empty(); }

private:
    std::string_view data_;
    bool bad_ = false;
};

// A reply: its type and what follows the request id, or the failure of the connection.
struct TReply {
    std::uint8_t Type = 0;
    std::string Data;
    int LostError = 0;  // ECONNRESET (or EPROTO for an answer we cannot read): no reply came
    std::string Reason; // the words for LostError

    // For a status reply: its code and message (kFxOk for any other reply).
    std::uint32_t StatusCode() const;
    std::string StatusMessage() const;
};

// The errno for an SFTP status code.
int ErrnoOfStatus(std::uint32_t code);

class TSession {
public:
    using TCallback = std::function<void(TReply&)>;

    TSession();
    // Closes the program's input, which ends it, and waits for the threads (on a reply's
    // callback it lets them end by themselves); what is still pending is failed as lost.
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // Starts `argv` and exchanges the versions. False, with `reason`, when the program cannot be
    // started or does not answer as an SFTP version 3 server.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool newSession,
               const std::string& description, std::string& reason);

    // Whether the server offered the extension `name` (e.g. "posix-rename@openssh.com").
    bool Offers(const std::string& name) const;

    // The bytes of one read or write request: 32 KiB, which every server takes, or up to
    // kLargestChunk where the server names its limits (limits@openssh.com).
    std::uint32_t ReadChunk() const { return readChunk_; }
    std::uint32_t WriteChunk() const { return writeChunk_; }
    // The handles the server lets one session hold open; 0 when it does not say.
    std::uint64_t OpenHandles() const { return openHandles_; }
    static constexpr std::uint32_t kSmallestChunk = 32 << 10;
    static constexpr std::uint32_t kLargestChunk = 128 << 10;

    // Sends a request; `done` is called on the reader thread when its reply arrives, or there
    // with a lost connection. False, and `done` never called, when the connection is already
    // lost: the caller holds its own lock meanwhile, which `done` may take.
    bool Send(const TPacket& packet, TCallback done);
    // Sends a request and waits for its reply.
    TReply Call(const TPacket& packet);

    // Whether the connection is lost, and its words.
    bool Lost() const;
    std::string LostReason() const;

    // Ends the program at once (SIGKILL): every request fails from then on.
    void Kill();

private:
    // What the threads share with the session: kept by them until they end, so that the last
    // owner of a session may let it go from a reply's callback.
    struct TState;
    std::shared_ptr<TState> s_;
    std::uint32_t readChunk_ = kSmallestChunk, writeChunk_ = kSmallestChunk;
    std::uint64_t openHandles_ = 0;
};

} // namespace remote::sftp
