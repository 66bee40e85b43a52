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

bool IsTopTrashName(const NativeString& name) {
    static constexpr std::string_view kTrash = ".Trash";
    if (name.size() < kTrash.size()) return false;
    for (std::size_t i = 0; i < kTrash.size(); ++i)
        if (name[i] != static_cast<NativeChar>(kTrash[i])) return false;
    if (name.size() == kTrash.size()) return true;
    // ".Trash-" and the user id.
    if (name[kTrash.size()] != '-' || name.size() == kTrash.size() + 1) return false;
    for (std::size_t i = kTrash.size() + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

} // namespace platform
