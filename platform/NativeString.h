// Native path strings: bytes on Linux, UTF-16 on Windows. Paths are never re-encoded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

using NativeString = std::filesystem::path::string_type;
using NativeChar = NativeString::value_type;
using NativeStringView = std::basic_string_view<NativeChar>;

#ifdef _WIN32
inline constexpr NativeChar kPathSep = L'\\';
#else
inline constexpr NativeChar kPathSep = '/';
#endif

// Appends the separator to a folder path that does not end in one.
inline NativeString WithTrailingSep(NativeString folder) {
    if (folder.empty() || folder.back() != kPathSep) folder.push_back(kPathSep);
    return folder;
}

// Native string from a literal of plain ASCII (for patterns such as "*").
inline NativeString Native(std::string_view ascii) { return NativeString(ascii.begin(), ascii.end()); }

} // namespace platform
