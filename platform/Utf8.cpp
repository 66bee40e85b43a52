#include "platform/Utf8.h"

#include <cstdint>

namespace platform {

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return len;
}

bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = Utf8SequenceLength(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

} // namespace platform

namespace platform {

void AppendUtf8(std::string& out, char32_t c) {
    auto put = [&](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
        put(u);
    } else if (u < 0x800) {
        put(0xC0 | (u >> 6));
        put(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        put(0xE0 | (u >> 12));
        put(0x80 | ((u >> 6) & 0x3F));
        put(0x80 | (u & 0x3F));
    } else {
        put(0xF0 | (u >> 18));
        put(0x80 | ((u >> 12) & 0x3F));
        put(0x80 | ((u >> 6) & 0x3F));
        put(0x80 | (u & 0x3F));
    }
}

namespace {

template <class Unit> std::string Wtf8FromUnits(std::basic_string_view<Unit> s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<std::uint32_t>(s[i]) & 0xFFFF;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size()) {
            const auto v = static_cast<std::uint32_t>(s[i + 1]) & 0xFFFF;
            if (v >= 0xDC00 && v < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, u);
    }
    return out;
}

template <class String> String UnitsFromWtf8(std::string_view s) {
    using Unit = typename String::value_type;
    String out;
    out.reserve(s.size());
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = Utf8SequenceLength(s, i);
        // A surrogate in the three-byte form stands for itself.
        if (len == 0 && byte(i) == 0xED && i + 2 < s.size() && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF &&
            (byte(i + 2) & 0xC0) == 0x80)
            len = 3;
        if (len == 0) {
            out.push_back(static_cast<Unit>(0xFFFD));
            ++i;
            continue;
        }
        std::uint32_t c = len == 1 ? byte(i) : byte(i) & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
        if (c >= 0x10000) {
            out.push_back(static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<Unit>(c));
        }
        i += len;
    }
    return out;
}

} // namespace

std::string Wtf8FromUtf16(std::u16string_view s) { return Wtf8FromUnits(s); }

std::u16string Utf16FromWtf8(std::string_view s) { return UnitsFromWtf8<std::u16string>(s); }

#ifdef _WIN32
static_assert(sizeof(NativeChar) == 2, "Windows paths are UTF-16");
NativeString NativeFromUtf8(std::string_view s) { return UnitsFromWtf8<NativeString>(s); }
std::string Utf8FromNative(std::basic_string_view<NativeChar> s) { return Wtf8FromUnits(s); }
#else
NativeString NativeFromUtf8(std::string_view s) { return NativeString(s); }
std::string Utf8FromNative(std::basic_string_view<NativeChar> s) { return std::string(s); }
#endif

} // namespace platform
