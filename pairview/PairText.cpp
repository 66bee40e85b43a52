#include "pairview/PairText.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pairview {

// --- Content ----------------------------------------------------------------------------------

namespace {

// The length of the valid UTF-8 sequence at `p` (0 when invalid). A sequence cut off by the end of
// `end` counts as valid when `cutOk` (the sniffed part may end inside a character).
std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end, bool cutOk) {
    const unsigned char c = *p;
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) n = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) n = 4, hi = 0x8F;
    else return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (p + k >= end) return cutOk ? static_cast<std::size_t>(end - p) : 0;
        const unsigned char d = p[k];
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return 0;
    }
    return n;
}

bool IsTextControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x1B; }

// Windows-1252's characters for 0x80-0x9F (0 where it has none).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsUtf16(TEncoding e) { return e == TEncoding::Utf16LE || e == TEncoding::Utf16BE; }

char16_t Unit(const char* p, TEncoding e) {
    const auto a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[1]);
    return static_cast<char16_t>(e == TEncoding::Utf16LE ? (a | (b << 8)) : ((a << 8) | b));
}

// Appends `length` bytes of text in `encoding` as UTF-8.
void AppendAsUtf8(std::string& out, std::string_view text, TEncoding encoding) {
    if (encoding == TEncoding::Utf8 || encoding == TEncoding::Utf8Bom) {
        out.append(text);
    } else if (encoding == TEncoding::Windows1252) {
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80] != 0) AppendUtf8(out, kCp1252High[c - 0x80]);
            else AppendUtf8(out, c);
        }
    } else {
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            char32_t c = Unit(text.data() + i, encoding);
            if (c >= 0xD800 && c <= 0xDBFF && i + 3 < text.size()) {
                const char16_t low = Unit(text.data() + i + 2, encoding);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD; // an unpaired surrogate
            AppendUtf8(out, c);
        }
    }
}

} // namespace

TContentKind DetectContent(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = std::min(bytes.size(), kSniffLength);
    const bool bom = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
    if (bom) {
        // UTF-8 by its mark; still binary when NULs or controls follow.
    } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        return {false, TEncoding::Utf16LE};
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        return {false, TEncoding::Utf16BE};
    }
    bool utf8 = true;
    const unsigned char* end = p + n;
    const bool cutOk = bytes.size() > n;
    for (const unsigned char* q = p; q < end;) {
        const unsigned char c = *q;
        if (c < 0x20 && !IsTextControl(c)) return {true, TEncoding::Utf8};
        if (c == 0x7F) return {true, TEncoding::Utf8};
        if (c < 0x80 || !utf8) {
            ++q;
            continue;
        }
        const std::size_t len = Utf8SequenceLength(q, end, cutOk);
        if (len == 0) {
            utf8 = false;
            ++q;
        } else {
            q += len;
        }
    }
    if (bom) return {false, TEncoding::Utf8Bom};
    return {false, utf8 ? TEncoding::Utf8 : TEncoding::Windows1252};
}

const char* EncodingName(TEncoding encoding) {
    switch (encoding) {
    case TEncoding::Utf8: return "UTF-8";
    case TEncoding::Utf8Bom: return "UTF-8 BOM";
    case TEncoding::Utf16LE: return "UTF-16 LE";
    case TEncoding::Utf16BE: return "UTF-16 BE";
    case TEncoding::Windows1252: return "Windows-1252";
    }
    return "";
}

const char* LineEndingName(TLineEnding ending) {
    switch (ending) {
    case TLineEnding::None: return "";
    case TLineEnding::LF: return "LF";
    case TLineEnding::CRLF: return "CRLF";
    case TLineEnding::CR: return "CR";
    }
    return "";
}

std::size_t BomLength(TEncoding encoding) {
    switch (encoding) {
    case TEncoding::Utf8Bom: return 3;
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE: return 2;
    default: return 0;
    }
}

// --- TLineIndex -------------------------------------------------------------------------------

bool TLineIndex::Build(std::string_view bytes, TEncoding encoding, std::stop_token stop,
                       std::atomic<std::uint64_t>* progress) {
    start_.clear();
    ending_.clear();
    encoding_ = encoding;
    const std::size_t unit = IsUtf16(encoding) ? 2 : 1;
    std::size_t pos = std::min(BomLength(encoding), bytes.size());
    const std::size_t size = bytes.size() - (bytes.size() - pos) % unit; // a lone last byte of UTF-16 is dropped
    std::size_t lineStart = pos;
    std::size_t nextCheck = pos + (1u << 20);
    auto push = [this](std::size_t at, TLineEnding ending) {
        start_.push_back(at);
        ending_.push_back(static_cast<std::uint8_t>(ending));
    };
    if (unit == 1) {
        const char* data = bytes.data();
        while (pos < size) {
            // memchr finds the next line break fast; CR is looked for in the same stretch.
            const char* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
            const std::size_t stop_at = lf ? static_cast<std::size_t>(lf - data) : size;
            const char* cr = static_cast<const char*>(std::memchr(data + pos, '\r', stop_at - pos));
            while (cr) {
                const auto at = static_cast<std::size_t>(cr - data);
                if (at + 1 == stop_at && lf) break; // CR LF
                push(lineStart, TLineEnding::CR);
                lineStart = at + 1;
                cr = static_cast<const char*>(std::memchr(data + lineStart, '\r', stop_at - lineStart));
            }
            if (!lf) break;
            push(lineStart, stop_at > lineStart && data[stop_at - 1] == '\r' ? TLineEnding::CRLF : TLineEnding::LF);
            pos = lineStart = stop_at + 1;
            if (pos >= nextCheck) {
                if (stop.stop_requested()) return false;
                if (progress) progress->store(pos, std::memory_order_relaxed);
                nextCheck = pos + (1u << 20);
            }
        }
    } else {
        for (; pos < size; pos += 2) {
            const char16_t c = Unit(bytes.data() + pos, encoding);
            if (c == u'\n') {
                const bool crlf = pos >= lineStart + 2 && Unit(bytes.data() + pos - 2, encoding) == u'\r';
                push(lineStart, crlf ? TLineEnding::CRLF : TLineEnding::LF);
                lineStart = pos + 2;
            } else if (c == u'\r' && (pos + 3 >= size || Unit(bytes.data() + pos + 2, encoding) != u'\n')) {
                push(lineStart, TLineEnding::CR);
                lineStart = pos + 2;
            }
            if (pos >= nextCheck) {
                if (stop.stop_requested()) return false;
                if (progress) progress->store(pos, std::memory_order_relaxed);
                nextCheck = pos + (1u << 20);
            }
        }
    }
    if (lineStart < size) push(lineStart, TLineEnding::None);
    start_.push_back(size);
    if (progress) progress->store(bytes.size(), std::memory_order_relaxed);
    return true;
}

std::uint64_t TLineIndex::ContentLength(std::size_t line) const {
    const std::uint64_t unit = IsUtf16(encoding_) ? 2 : 1;
    const TLineEnding e = Ending(line);
    const std::uint64_t endingLength = e == TLineEnding::None ? 0 : e == TLineEnding::CRLF ? 2 * unit : unit;
    return start_[line + 1] - start_[line] - endingLength;
}

TLineEnding TLineIndex::MainEnding(bool* mixed) const {
    std::array<std::size_t, 4> counts{};
    for (const std::uint8_t e : ending_) ++counts[e];
    counts[0] = 0; // the last line's missing break says nothing of the file's endings
    const auto best = static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    if (mixed) {
        int kinds = 0;
        for (std::size_t k = 1; k < 4; ++k) kinds += counts[k] != 0;
        *mixed = kinds > 1;
    }
    return counts[best] == 0 ? TLineEnding::None : static_cast<TLineEnding>(best);
}

std::string LineUtf8(std::string_view bytes, const TLineIndex& index, TEncoding encoding, std::size_t line) {
    std::string out;
    const auto start = static_cast<std::size_t>(index.Start(line));
    const auto length = static_cast<std::size_t>(index.ContentLength(line));
    AppendAsUtf8(out, bytes.substr(start, length), encoding);
    return out;
}

} // namespace pairview
