#include "i18n/DataFolders.h"

#include "platform/FileSystem.h"
#include "platform/Utf8.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef TWINFOLD_DATA_DIR
#define TWINFOLD_DATA_DIR "/usr/local/share/twinfold"
#endif

namespace {

platform::NativeString& DataRootOverride() {
    static platform::NativeString root;
    return root;
}

platform::NativeString FromUtf8(std::string_view s) { return platform::NativeFromUtf8(s); }

} // namespace

bool IsFolder(const platform::NativeString& path) {
    platform::TFindData found;
    return platform::FindFile(path, found) && (found.Attributes & platform::kAttrDirectory) != 0;
}

bool IsRegularFile(const platform::NativeString& path) {
    platform::TFindData found;
    return platform::FindFile(path, found) && found.Regular;
}

#ifdef _WIN32

platform::NativeString ProgramFolder() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            platform::NativeString exe(buf.data(), n);
            const std::size_t sep = exe.find_last_of(L"\\/");
            return sep == platform::NativeString::npos ? platform::NativeString{} : exe.substr(0, sep + 1);
        }
        buf.resize(buf.size() * 2);
    }
}

#else

platform::NativeString ProgramFolder() {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            platform::NativeString exe(buf.data(), static_cast<std::size_t>(n));
            const std::size_t slash = exe.rfind(platform::kPathSep);
            return slash == platform::NativeString::npos ? platform::NativeString{}
                                                         : exe.substr(0, slash + 1);
        }
        buf.resize(buf.size() * 2);
    }
}

#endif

platform::NativeString DataFolder(std::string_view name) {
    const platform::NativeString sub = platform::WithTrailingSep(FromUtf8(name));
    if (!DataRootOverride().empty()) return platform::WithTrailingSep(DataRootOverride()) + sub;

    const platform::NativeString program = ProgramFolder();
    std::vector<platform::NativeString> candidates;
    if (!program.empty()) {
        candidates.push_back(program + sub);
#ifndef _WIN32
        candidates.push_back(program + platform::Native("../share/twinfold/") + sub);
#endif
    }
#ifndef _WIN32
    candidates.push_back(platform::WithTrailingSep(FromUtf8(TWINFOLD_DATA_DIR)) + sub);
#endif
    if (candidates.empty()) return {};
    for (const auto& folder : candidates)
        if (IsFolder(folder)) return folder;
    return candidates.front();
}

void SetDataFolderRoot(platform::NativeString root) {
    DataRootOverride() = std::move(root);
}

platform::NativeString LanguageFilePath(std::string_view name) {
    if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return {};
    const platform::NativeString folder = LanguageFolder();
    if (folder.empty()) return {}; // never a file of the working folder
    return folder + FromUtf8(name) + platform::Native(".txt");
}
