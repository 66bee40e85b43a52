// Native strings in tests: "*.txt"_n is the native form of a UTF-8 literal on every platform.
#pragma once

#include "platform/Utf8.h"

#include <string>
#include <vector>

inline platform::NativeString operator""_n(const char* text, std::size_t size) {
    return platform::NativeFromUtf8(std::string_view(text, size));
}

inline std::vector<platform::NativeString> NativeList(const std::vector<std::string>& utf8) {
    std::vector<platform::NativeString> out;
    for (const std::string& s : utf8) out.push_back(platform::NativeFromUtf8(s));
    return out;
}

// The platform the tests run on, for the few expectations that differ.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif
