#include "cli/Output.h"

#include "platform/Utf8.h"

namespace {

const char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char b) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
}

bool IsControl(std::string_view s, std::size_t i, std::size_t len) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (len == 1) return b < 0x20 || b == 0x7f;
    // C1 controls U+0080..U+009F
    return len == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
}

// The bidirectional embedding, override and isolate controls U+202A..U+202E and
// U+2066..U+2069, which reorder the text that follows them on a terminal.
bool IsBidiControl(std::string_view s, std::size_t i, std::size_t len) {
    if (len != 3 || static_cast<unsigned char>(s[i]) != 0xE2) return false;
    const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
    return (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
}

// The text form's escapes. On Linux a name may hold any byte but '/' and NUL, so the escapes
// start with a backslash (a backslash itself is doubled). On Windows the backslash separates
// folders and must print as it is, so the escapes are set in angle brackets instead: no Windows
// path can hold a '<', and a '<' in other text (a reason, an argument) is escaped itself.
#ifdef _WIN32
constexpr char kEscapeStart = '<';

void AppendEscapeStart(std::string& out) { out += "<x3C>"; }
void AppendTabOrNewline(std::string& out, char c) { out += c == '\t' ? "<x09>" : "<x0A>"; }

void AppendByteEscape(std::string& out, unsigned char b) {
    out += "<x";
    out.push_back("0123456789ABCDEF"[b >> 4]);
    out.push_back("0123456789ABCDEF"[b & 15]);
    out.push_back('>');
}

void AppendCodePointEscape(std::string& out, unsigned code) {
    out += "<U+";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back("0123456789ABCDEF"[(code >> shift) & 15]);
    out.push_back('>');
}
#else
constexpr char kEscapeStart = '\\';

void AppendEscapeStart(std::string& out) { out += "\\\\"; }
void AppendTabOrNewline(std::string& out, char c) { out += c == '\t' ? "\\t" : "\\n"; }

void AppendByteEscape(std::string& out, unsigned char b) {
    out += "\\x";
    AppendHexByte(out, b);
}

void AppendCodePointEscape(std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back("0123456789ABCDEF"[(code >> shift) & 15]);
}
#endif

int HexValue(char h) {
    return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
}

// The value of the `digits` hexadecimal digits at s[i], or -1 when they are not all there.
long HexNumber(std::string_view s, std::size_t i, std::size_t digits) {
    if (i + digits > s.size()) return -1;
    long value = 0;
    for (std::size_t d = 0; d < digits; ++d) {
        const int v = HexValue(s[i + d]);
        if (v < 0) return -1;
        value = value * 16 + v;
    }
    return value;
}

} // namespace

std::string EscapeText(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        // Plain printable ASCII goes through as it stands.
        std::size_t run = i;
        while (run < s.size() && s[run] >= 0x20 && s[run] < 0x7f && s[run] != kEscapeStart) ++run;
        out.append(s, i, run - i);
        if ((i = run) == s.size()) break;
        const char c = s[i];
        const std::size_t len = platform::Utf8SequenceLength(s, i);
        if (c == kEscapeStart) {
            AppendEscapeStart(out);
            ++i;
        } else if (c == '\t' || c == '\n') {
            AppendTabOrNewline(out, c);
            ++i;
        } else if (len == 0 || IsControl(s, i, len)) {
            const std::size_t n = len == 0 ? 1 : len;
            for (std::size_t k = 0; k < n; ++k) AppendByteEscape(out, static_cast<unsigned char>(s[i + k]));
            i += n;
        } else if (IsBidiControl(s, i, len)) {
            AppendCodePointEscape(out, 0x2000u | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                                           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu));
            i += len;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

#ifdef _WIN32
std::string UnescapeText(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<' && i + 5 <= s.size() && s[i + 1] == 'x' && s[i + 4] == '>') {
            if (const long b = HexNumber(s, i + 2, 2); b >= 0) {
                out.push_back(static_cast<char>(b));
                i += 4;
                continue;
            }
        }
        if (s[i] == '<' && i + 8 <= s.size() && s.substr(i + 1, 2) == "U+" && s[i + 7] == '>') {
            if (const long code = HexNumber(s, i + 3, 4); code >= 0) {
                platform::AppendUtf8(out, static_cast<char32_t>(code));
                i += 7;
                continue;
            }
        }
        // Anything else, a '<' that starts no escape included, stands for itself.
        out.push_back(s[i]);
    }
    return out;
}
#else
std::string UnescapeText(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out.push_back(s[i]);
            continue;
        }
        const char k = s[++i];
        if (k == 't') out.push_back('\t');
        else if (k == 'n') out.push_back('\n');
        else if (k == 'x' && HexNumber(s, i + 1, 2) >= 0) {
            out.push_back(static_cast<char>(HexNumber(s, i + 1, 2)));
            i += 2;
        } else if (k == 'u' && HexNumber(s, i + 1, 4) >= 0) {
            platform::AppendUtf8(out, static_cast<char32_t>(HexNumber(s, i + 1, 4)));
            i += 4;
        } else out.push_back(k);
    }
    return out;
}
#endif

void AppendJsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = platform::Utf8SequenceLength(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(b));
        } else if (b < 0x20 || b == 0x7f) {
            out += "\\u00";
            AppendHexByte(out, b);
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out.push_back('"');
}

std::string HexBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) AppendHexByte(out, static_cast<unsigned char>(c));
    return out;
}

std::string JsonLine(std::string_view list, std::string_view path) {
    std::string out = "{\"list\":";
    AppendJsonString(out, list);
    out += ",\"path\":";
    AppendJsonString(out, path);
    if (!platform::IsValidUtf8(path)) {
        out += ",\"path_hex\":\"" + HexBytes(path) + '"';
    }
    out.push_back('}');
    return out;
}
