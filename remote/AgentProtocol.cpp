#include "remote/AgentProtocol.h"

#include <algorithm>
#include <cstring>

namespace remote::agent {
namespace {

std::uint32_t Le32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

} // namespace

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochIn1601Seconds = 11644473600LL;

TWireTime WireTime(platform::TFileTime t) {
    std::int64_t seconds = t / kTicksPerSecond, ticks = t % kTicksPerSecond;
    if (ticks < 0) {
        --seconds;
        ticks += kTicksPerSecond;
    }
    return {seconds - kUnixEpochIn1601Seconds, static_cast<std::uint32_t>(ticks * 100)};
}

platform::TFileTime FileTime(TWireTime t) {
    return (t.Seconds + kUnixEpochIn1601Seconds) * kTicksPerSecond + t.Nanoseconds / 100;
}

TWriter& TWriter::U8(std::uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
}

TWriter& TWriter::U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
}

TWriter& TWriter::U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
}

TWriter& TWriter::Text(std::string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    bytes_.append(s);
    return *this;
}

TWriter& TWriter::FindData(const platform::TFindData& d) {
    const TWireTime t = WireTime(d.WriteTime);
    return U32(d.Attributes).U64(d.Size).I64(t.Seconds).U32(t.Nanoseconds).U8(d.Regular ? 1 : 0);
}

TWriter& TWriter::Seen(const platform::TSeenFile& s) {
    return U8(static_cast<std::uint8_t>(s.Kind)).U64(s.Size).I64(s.WriteTime).U64(s.Device).U64(s.Inode);
}

platform::TSeenFile TReader::Seen() {
    platform::TSeenFile s;
    const std::uint8_t kind = U8();
    if (kind > static_cast<std::uint8_t>(platform::TSeenFile::TKind::File)) ok_ = false;
    s.Kind = ok_ ? static_cast<platform::TSeenFile::TKind>(kind) : platform::TSeenFile::TKind::Unchecked;
    s.Size = U64();
    s.WriteTime = I64();
    s.Device = U64();
    s.Inode = U64();
    return s;
}

TWriter& TWriter::Result(const platform::TFileOpResult& r) {
    return U8(static_cast<std::uint8_t>(r.Status)).U8(static_cast<std::uint8_t>(r.Step)).I32(r.Error).Text(r.Reason);
}

std::string_view TReader::Take(std::size_t n) {
    if (!ok_ || rest_.size() < n) {
        ok_ = false;
        return {};
    }
    std::string_view part = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return part;
}

std::uint8_t TReader::U8() {
    const std::string_view b = Take(1);
    return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}

std::uint32_t TReader::U32() {
    const std::string_view b = Take(4);
    return b.empty() ? 0 : Le32(b.data());
}

std::uint64_t TReader::U64() {
    const std::string_view b = Take(8);
    if (b.empty()) return 0;
    return static_cast<std::uint64_t>(Le32(b.data())) | static_cast<std::uint64_t>(Le32(b.data() + 4)) << 32;
}

std::string TReader::Text() {
    const std::uint32_t n = U32();
    return std::string(Take(n));
}

platform::TFindData TReader::FindData() {
    platform::TFindData d;
    d.Attributes = U32();
    d.Size = U64();
    TWireTime t;
    t.Seconds = I64();
    t.Nanoseconds = U32();
    if (t.Nanoseconds >= 1'000'000'000) ok_ = false;
    d.WriteTime = ok_ ? FileTime(t) : 0;
    d.Regular = U8() != 0;
    return d;
}

platform::TFileOpResult TReader::Result() {
    platform::TFileOpResult r;
    const std::uint8_t status = U8();
    const std::uint8_t step = U8();
    r.Error = I32();
    r.Reason = Text();
    if (status > static_cast<std::uint8_t>(platform::TFileOpStatus::Cancelled) ||
        step > static_cast<std::uint8_t>(platform::TFileOpStep::CheckRoot))
        ok_ = false;
    r.Status = ok_ ? static_cast<platform::TFileOpStatus>(status) : platform::TFileOpStatus::Failed;
    r.Step = static_cast<platform::TFileOpStep>(ok_ ? step : 0);
    return r;
}

std::string Hello() {
    TWriter w;
    w.Bytes().assign(kMagic, sizeof kMagic);
    w.U32(kProtocolVersion);
    return std::move(w.Bytes());
}

THelloCheck CheckHello(const char (&bytes)[kHelloBytes], std::uint32_t& version) {
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return THelloCheck::NoMagic;
    version = Le32(bytes + sizeof kMagic);
    return THelloCheck::Good;
}

std::string VersionMessage(std::uint32_t ours, std::uint32_t theirs, bool weAreAgent) {
    const std::string v = std::to_string(ours), t = std::to_string(theirs);
    if (weAreAgent)
        return "this twinfold-cli speaks version " + v + " of the agent protocol, the program that called it version " +
               t + ": install the same twinfold-cli version on both machines";
    return "the twinfold-cli on the other machine speaks version " + t +
           " of the agent protocol, this program version " + v +
           ": install the same twinfold-cli version there";
}

std::string Frame(TKind kind, std::uint32_t id, std::string_view body) {
    TWriter w;
    w.U32(static_cast<std::uint32_t>(body.size() + kHeadBytes - 4)).U8(static_cast<std::uint8_t>(kind)).U32(id);
    w.Bytes().append(body);
    return std::move(w.Bytes());
}

bool ParseHead(const char (&bytes)[kHeadBytes], THead& out) {
    const std::uint32_t length = Le32(bytes);
    if (length < kHeadBytes - 4 || length > kMaxFrameBytes) return false;
    out.BodyBytes = length - static_cast<std::uint32_t>(kHeadBytes - 4);
    out.Kind = static_cast<TKind>(static_cast<unsigned char>(bytes[4]));
    out.Id = Le32(bytes + 5);
    return true;
}

void TChunks::Push(std::string bytes) {
    if (bytes.empty()) return;
    bytes_ += bytes.size();
    chunks_.push_back(std::move(bytes));
}

std::size_t TChunks::Take(void* buf, std::size_t count) {
    if (chunks_.empty()) return 0;
    const std::string& front = chunks_.front();
    const std::size_t n = std::min(count, front.size() - offset_);
    std::memcpy(buf, front.data() + offset_, n);
    offset_ += n;
    bytes_ -= n;
    if (offset_ == front.size()) {
        chunks_.pop_front();
        offset_ = 0;
    }
    return n;
}

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty()) return true;
    if (path.find('\0') != std::string_view::npos) return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view name = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (name.empty() || name == "." || name == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

} // namespace remote::agent
