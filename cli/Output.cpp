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

} // namespace

std::string EscapeText(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        // Plain printable ASCII goes through as it stands.
        std::size_t run = i;
        while (run < s.size() && s[run] >= 0x20 && s[run] < 0x7f && s[run] != '\\') ++run;
        out.append(s, i, run - i);
        if ((i = run) == s.size()) break;
        const char c = s[i];
        const std::size_t len = platform::Utf8SequenceLength(s, i);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (len == 0 || IsControl(s, i, len)) {
            const std::size_t n = len == 0 ? 1 : len;
            for (std::size_t k = 0; k < n; ++k) {
                out += "\\x";
                AppendHexByte(out, static_cast<unsigned char>(s[i + k]));
            }
            i += n;
            continue;
        } else if (IsBidiControl(s, i, len)) {
            const unsigned code = 0x2000u | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                                  (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back("0123456789ABCDEF"[(code >> shift) & 15]);
            i += len;
            continue;
        } else {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        ++i;
    }
    return out;
}

std::string UnescapeText(std::string_view s) {
    std::string out;
    auto hexValue = [](char h) {
        return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h - 'A' + 10;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out.push_back(s[i]);
            continue;
        }
        const char k = s[++i];
        if (k == 't') out.push_back('\t');
        else if (k == 'n') out.push_back('\n');
        else if (k == 'x' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else if (k == 'u' && i + 4 < s.size()) {
            unsigned code = 0;
            for (std::size_t d = 1; d <= 4; ++d) code = code * 16 + static_cast<unsigned>(hexValue(s[i + d]));
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            i += 4;
        } else out.push_back(k);
    }
    return out;
}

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
