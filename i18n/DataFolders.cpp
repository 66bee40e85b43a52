#include "i18n/DataFolders.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TWINFOLD_DATA_DIR
#define TWINFOLD_DATA_DIR "/usr/local/share/twinfold"
#endif

namespace {

platform::NativeString& DataRootOverride() {
    static platform::NativeString root;
    return root;
}

bool IsFolder(const platform::NativeString& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

platform::NativeString FromUtf8(std::string_view s) {
    // Linux paths are the bytes of the name; the names used here are UTF-8 already.
    return platform::NativeString(s.begin(), s.end());
}

} // namespace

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

platform::NativeString DataFolder(std::string_view name) {
    const platform::NativeString sub = platform::WithTrailingSep(FromUtf8(name));
    if (!DataRootOverride().empty()) return platform::WithTrailingSep(DataRootOverride()) + sub;

    const platform::NativeString program = ProgramFolder();
    std::vector<platform::NativeString> candidates;
    if (!program.empty()) {
        candidates.push_back(program + sub);
        candidates.push_back(program + platform::Native("../share/twinfold/") + sub);
    }
    candidates.push_back(platform::WithTrailingSep(FromUtf8(TWINFOLD_DATA_DIR)) + sub);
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
    return LanguageFolder() + FromUtf8(name) + platform::Native(".txt");
}
