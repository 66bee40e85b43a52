#include "i18n/LanguageFile.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <array>

using platform::AppendUtf8;

namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    auto unitAt = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unitAt(2 * k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char16_t low = unitAt(2 * (k + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out,
                           0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
                ++k;
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : char32_t{u});
    }
    if (bytes.size() % 2 != 0) AppendUtf8(out, kReplacement); // a last half unit
    return out;
}

// UTF-8 with every byte that starts no well-formed sequence replaced.
std::string SanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = platform::Utf8SequenceLength(bytes, i);
        if (len == 0) {
            AppendUtf8(out, kReplacement);
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length in UTF-16 code units of valid UTF-8 text: the unit in which a line's characters count.
std::size_t Utf16Length(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = platform::Utf8SequenceLength(s, i);
        units += len == 4 ? 2 : 1;
        i += len == 0 ? 1 : len;
    }
    return units;
}

enum class TLineKind { Text, Note, Other };

struct TLine {
    TLineKind Kind = TLineKind::Other;
    std::optional<std::int32_t> Number; // text lines: empty when the number does not convert
    std::string_view Content;           // text after "=", or the note after "#"
};

// A text line reads "ID", three characters, "=", text: its first "=" is its sixth character.
TLine ClassifyLine(std::string_view line) {
    if (StartsWith(line, "ID")) {
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && Utf16Length(line.substr(0, eq)) == 5)
            return {TLineKind::Text, StrToIntOpt(line.substr(2, eq - 2)), line.substr(eq + 1)};
    }
    if (StartsWith(line, "#")) return {TLineKind::Note, std::nullopt, line.substr(1)};
    return {};
}

std::string WithLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '|')
            out += "\r\n";
        else
            out.push_back(c);
    }
    return out;
}

void TrimControls(std::string& s) {
    auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t begin = 0, end = s.size();
    while (begin < end && isControl(s[begin]))
        ++begin;
    while (end > begin && isControl(s[end - 1]))
        --end;
    s = s.substr(begin, end - begin);
}

} // namespace

std::string DecodeWindows1252(std::string_view bytes) {
    // Codes 0x80 to 0x9F; the others are the Unicode characters of the same value.
    static constexpr std::array<char16_t, 32> k80 = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        AppendUtf8(out, b >= 0x80 && b <= 0x9F ? char32_t{k80[b - 0x80u]} : char32_t{b});
    }
    return out;
}

std::string DecodeLanguageBytes(std::string_view bytes) {
    if (StartsWith(bytes, "\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
    if (StartsWith(bytes, "\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
    if (StartsWith(bytes, "\xEF\xBB\xBF")) return SanitizeUtf8(bytes.substr(3));
    if (platform::IsValidUtf8(bytes)) return std::string(bytes);
    return DecodeWindows1252(bytes);
}

std::vector<std::string_view> SplitLanguageLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::optional<std::int32_t> StrToIntOpt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0 || d >= base) return std::nullopt;
        value = value * base + d;
        if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string LangPlaceholder(int n) {
    return std::to_string(n) + "=?";
}

std::vector<std::string> FillLanguageTable(std::string_view fileBytes, std::string& note) {
    std::string text = DecodeLanguageBytes(fileBytes);
    // The text ends at its first NUL, as the line reading of language files always did; so a
    // UTF-16 file without a mark, read as 8-bit text, ends after its first character.
    text.resize(std::min(text.find('\0'), text.size()));
    std::vector<std::string> table;
    table.reserve(kLangTableSize);
    for (int n = 0; n < kLangTableSize; ++n)
        table.push_back(LangPlaceholder(n));

    bool inNote = false;
    for (const std::string_view line : SplitLanguageLines(text)) {
        const TLine parsed = ClassifyLine(line);
        if (parsed.Kind == TLineKind::Text) {
            if (!parsed.Number) continue;
            // A number that names no entry (a negative one) ends the walk; what was read stays.
            if (*parsed.Number < 0 || *parsed.Number >= kLangTableSize) break;
            table[static_cast<std::size_t>(*parsed.Number)] = WithLineBreaks(parsed.Content);
        } else if (parsed.Kind == TLineKind::Note) {
            if (inNote == !note.empty()) {
                note += "\r\n";
                note += parsed.Content;
                inNote = true;
            } else {
                inNote = false;
            }
        } else {
            inNote = false;
        }
    }
    TrimControls(note);
    return table;
}
