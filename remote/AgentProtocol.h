// The binary protocol between the program and its agent on another machine
// (`twinfold-cli serve --stdio ROOT`), spoken over the agent's standard input and output.
//
// Both sides first send a hello: the magic word and their protocol version (4 bytes,
// little-endian). A side that reads another version, or no magic word, stops there.
//
// Then frames, each: its length (4 bytes, the bytes that follow it), its kind (1 byte), the id of
// the request it belongs to (4 bytes, chosen by the client), and its body. Integers are
// little-endian and of fixed width; a name or text is its length (4 bytes) and its bytes, any
// bytes (a newline, a byte that is no UTF-8). Paths are below the agent's root, with '/' between
// names and "" for the root itself.
#pragma once

#include "platform/FileOps.h"
#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace remote::agent {

inline constexpr char kMagic[8] = {'t', 'w', 'f', 'a', 'g', 'e', 'n', 't'};
inline constexpr std::uint32_t kProtocolVersion = 3;
inline constexpr std::size_t kHelloBytes = sizeof kMagic + 4;
// The longest frame either side accepts: a listing of a folder with millions of entries fits.
inline constexpr std::uint32_t kMaxFrameBytes = std::uint32_t{1} << 30;
// The bytes of a file that one data frame carries.
inline constexpr std::size_t kDataChunk = std::size_t{256} << 10;
// The bytes of a file that the agent sends ahead of what the client has taken.
inline constexpr std::uint32_t kReadWindow = std::uint32_t{4} << 20;

enum class TKind : std::uint8_t {
    // Client to agent.
    Walk = 1,        // u8 subfolders, u8 hidden folders, u8 one file system, u8 sweep stale
                     // temporary files: Listing frames, then WalkEnd
    Lookup = 2,      // path: LookupReply
    Hash = 3,        // path: HashReply
    Read = 4,        // path, u8 for a copy: ReadReply, then Data frames and DataEnd
    Write = 5,       // path, u64 size, i64 write time ns, i64 access time ns, u32 mode, seen (of
                     // the file it replaces), u8 the replaced file into the trash; then the
                     // client's Data frames and DataEnd: OpResult
    Delete = 6,      // path, u8 into the trash, seen: OpResult
    CleanUp = 7,     // path, u8 subfolders, u8 hidden folders, u32 count and the exclude masks,
                     // text the other root, text the client's name of the root, u8 one file
                     // system: the folder and each parent it leaves empty go (OpResult)
    Cancel = 8,      // stops a walk or a read: it ends as usual (WalkEnd, DataEnd)
    Credit = 9,      // u32 bytes: a read may send that many more
    WriteWaiting = 12, // as Write, but the copy waits complete up to its rename and is put in
                       // place with others (platform::TCopyBatch): OpResult once it is in place
                       // with its name on disk or has failed; GivenUp after one before it failed
    EndWrites = 13,  // u8 keep: the copies still waiting are put in place (1) or given up (0),
                     // their answers first: WritesEnded
    // Both ways.
    Data = 10,       // bytes of a file
    DataEnd = 11,    // i32 error: 0 at the end of the bytes
    // Agent to client.
    Listing = 20,    // path, i32 error, text reason, u8 flags (kListing...), u32 count, entries
    WalkEnd = 21,
    LookupReply = 22, // i32 error, find data
    HashReply = 23,  // i32 error, u64 low, u64 high
    ReadReply = 24,  // result, u64 size, i64 write time ns, i64 access time ns, u32 mode
    OpResult = 25,   // result: u8 status, u8 step, i32 error, text reason
    Refused = 26,    // text: a request the agent cannot take (a bad frame); it ends then
    WritesEnded = 27,
    GivenUp = 28,    // a WriteWaiting not made, untouched: one before it failed
};

// The flags of a listing: whether names in the folder may be looked up, and (a folder that
// could not be listed) whether it opens for lookups all the same. kListingLeftOut: a folder
// that the walk does not enter (on another mount with one file system, or a trash at the top
// of a mount), sent without entries so that the scan leaves its counterpart out too.
inline constexpr std::uint8_t kListingSearchable = 1, kListingLookupOpens = 2, kListingLeftOut = 4;
// The flags of an entry.
// kEntryLookupFailed: the lookup failed for another reason than that nothing is there; its
// error (i32) follows the flags.
inline constexpr std::uint8_t kEntryHidden = 1, kEntryExists = 2, kEntryLookupFailed = 4;

// Modification times on the wire: seconds since 1970 (UTC, before it negative) and the
// nanoseconds within the second, so that every time a file can have fits.
struct TWireTime {
    std::int64_t Seconds = 0;
    std::uint32_t Nanoseconds = 0; // below 1,000,000,000
    bool operator==(const TWireTime&) const = default;
};
TWireTime WireTime(platform::TFileTime t);
platform::TFileTime FileTime(TWireTime t);

// Builds a frame's body.
class TWriter {
public:
    TWriter& U8(std::uint8_t v);
    TWriter& U32(std::uint32_t v);
    TWriter& U64(std::uint64_t v);
    TWriter& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
    TWriter& I64(std::int64_t v) { return U64(static_cast<std::uint64_t>(v)); }
    TWriter& Text(std::string_view s);
    TWriter& FindData(const platform::TFindData& d);
    TWriter& Result(const platform::TFileOpResult& r);
    // What the scan saw of a file: u8 kind, u64 size, i64 write time (platform::TFileTime),
    // u64 device, u64 inode.
    TWriter& Seen(const platform::TSeenFile& s);
    std::string& Bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Reads a frame's body; a body that ends too early or holds a value out of range makes Ok()
// false, and every value read after it is zero.
class TReader {
public:
    explicit TReader(std::string_view bytes) : rest_(bytes) {}
    std::uint8_t U8();
    std::uint32_t U32();
    std::uint64_t U64();
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    std::string Text();
    platform::TFindData FindData();
    platform::TFileOpResult Result();
    platform::TSeenFile Seen();
    bool Ok() const { return ok_; }
    // Whether the whole body was read, and nothing was wrong.
    bool Done() const { return ok_ && rest_.empty(); }

private:
    std::string_view Take(std::size_t n);
    std::string_view rest_;
    bool ok_ = true;
};

// The hello a side sends.
std::string Hello();
// What a hello read from the other side says: its version, or why it is no hello.
enum class THelloCheck { Good, NoMagic };
THelloCheck CheckHello(const char (&bytes)[kHelloBytes], std::uint32_t& version);
// The message for a peer of another protocol version.
std::string VersionMessage(std::uint32_t ours, std::uint32_t theirs, bool weAreAgent);

// A whole frame: its head and `body`.
std::string Frame(TKind kind, std::uint32_t id, std::string_view body);
// The head of a frame: the length of what follows, the kind and the id.
inline constexpr std::size_t kHeadBytes = 9;
struct THead {
    std::uint32_t BodyBytes = 0;
    TKind Kind{};
    std::uint32_t Id = 0;
};
// Decodes a head; false when its length is out of range.
bool ParseHead(const char (&bytes)[kHeadBytes], THead& out);

// The bytes of a file's data frames as they arrive, taken in pieces of any size. Not locked:
// its owner holds its own lock.
class TChunks {
public:
    void Push(std::string bytes);
    // Up to `count` bytes of what has arrived (0 when nothing has).
    std::size_t Take(void* buf, std::size_t count);
    bool Empty() const { return chunks_.empty(); }
    std::size_t Bytes() const { return bytes_; }

private:
    std::deque<std::string> chunks_;
    std::size_t offset_ = 0, bytes_ = 0;
};

// A path of a request: names between '/', none empty, "." or "..", no zero byte, not absolute.
// "" is the root.
bool IsSafeRelativePath(std::string_view path);

} // namespace remote::agent
