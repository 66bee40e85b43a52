// One side of a pair as the pair view reads it: the file mapped read-only, what its content is
// (text in which encoding, or binary), and the index of its lines. Links no Qt.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <time.h> // timespec, which the Windows C++ library has only outside std
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace pairview {

// A file mapped read-only. A file that shrinks while it is mapped would make a read of the lost
// pages fault: the mapping is registered with a fault guard that puts zero-filled pages in their
// place and notes it, so the program reads zeros and the view offers to reload.
class TMappedFile {
public:
    TMappedFile() = default;
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    // Opens and maps `path`. False with Error() (the system's message) and ErrorCode() (errno)
    // when it cannot be read; a folder or special file is refused with EISDIR or ENODEV.
    bool Open(const std::string& path);
    void Close();

    std::string_view Bytes() const { return {data_, size_}; }
    // Drops the pages read so far from the process: they stay in the system's file cache, and a
    // later read maps them anew (the bytes stay valid).
    void ReleasePages() const;
    std::uint64_t Size() const { return size_; }
    ::timespec ModTime() const { return mtime_; }
    const std::string& Error() const { return error_; }
    int ErrorCode() const { return errorCode_; }
    // True once a read met a page the file no longer has (it shrank after opening).
    bool Faulted() const;
    // True when the path no longer names what it named at opening: other size, time, identity
    // or permissions, gone or there now (also for a file that could not be read).
    bool ChangedOnDisk() const;

private:
    void Remember(const struct stat& st);

    std::string path_;
    const char* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::size_t mappedLength_ = 0;
    ::timespec mtime_{};
    std::uint64_t device_ = 0, inode_ = 0, statSize_ = 0;
    unsigned mode_ = 0;
    bool existed_ = false;
    int guardSlot_ = -1;
    std::string error_;
    int errorCode_ = 0;
};

enum class TEncoding : std::uint8_t { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows1252 };
enum class TLineEnding : std::uint8_t { None, LF, CRLF, CR };

// The first bytes that decide whether a file is text.
inline constexpr std::size_t kSniffLength = 64 * 1024;

struct TContentKind {
    bool Binary = false;
    TEncoding Encoding = TEncoding::Utf8;
};

// Binary when the first 64 KiB hold a NUL byte or invalid text (control characters other than
// tab, line and page breaks and escape); otherwise the encoding by the byte order mark, then
// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252.
TContentKind DetectContent(std::string_view bytes);
// The name of an encoding or line ending as the header shows it ("UTF-8", "CRLF").
const char* EncodingName(TEncoding encoding);
const char* LineEndingName(TLineEnding ending);
std::size_t BomLength(TEncoding encoding);

// The lines of a text: where each begins in the file's bytes and how it ends.
class TLineIndex {
public:
    // Indexes `bytes` in `encoding`, the byte order mark skipped. Returns false when `stop` was
    // requested before the end; `progress` (may be null) receives the bytes done now and then.
    bool Build(std::string_view bytes, TEncoding encoding, std::stop_token stop = {},
               std::atomic<std::uint64_t>* progress = nullptr);

    std::size_t LineCount() const { return ending_.size(); }
    // Byte offset of the line's first character and length of its content (without the ending).
    std::uint64_t Start(std::size_t line) const { return start_[line]; }
    std::uint64_t ContentLength(std::size_t line) const;
    TLineEnding Ending(std::size_t line) const { return static_cast<TLineEnding>(ending_[line]); }
    // The line ending most lines have (None for a text without line breaks); `mixed` tells
    // whether other endings occur too.
    TLineEnding MainEnding(bool* mixed = nullptr) const;

private:
    std::vector<std::uint64_t> start_; // one more than the lines: the end of the last one
    std::vector<std::uint8_t> ending_;
    TEncoding encoding_ = TEncoding::Utf8;
};

// A line's content as UTF-8 (invalid UTF-8 bytes pass through as they are).
std::string LineUtf8(std::string_view bytes, const TLineIndex& index, TEncoding encoding, std::size_t line);

} // namespace pairview
