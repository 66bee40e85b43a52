#include "platform/FileOps.h"

#include <string_view>

namespace platform {

namespace {
constexpr std::string_view kTempTag = ".twinfold-";
constexpr std::size_t kTempRandomChars = 6;

bool IsLetterOrDigit(NativeChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
} // namespace

bool IsOwnTempName(const NativeString& name) {
    const std::size_t tail = kTempTag.size() + kTempRandomChars;
    // A dot, at least one character of the original name, the tag, the random characters.
    if (name.size() < 2 + tail || name[0] != '.') return false;
    const std::size_t tag = name.size() - tail;
    for (std::size_t i = 0; i < kTempTag.size(); ++i)
        if (name[tag + i] != static_cast<NativeChar>(kTempTag[i])) return false;
    for (std::size_t i = tag + kTempTag.size(); i < name.size(); ++i)
        if (!IsLetterOrDigit(name[i])) return false;
    return true;
}

} // namespace platform
