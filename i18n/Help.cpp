#include "i18n/Help.h"

#include "i18n/DataFolders.h"
#include "platform/Utf8.h"

#include <array>

namespace {

struct TContextPage {
    THelpContext Context;
    std::string_view Page;
    std::string_view Anchor;
};

constexpr std::array kContextPages = {
    TContextPage{hcMainWindow, "window.html", ""},
    TContextPage{hcComparison, "comparison.html", ""},
    TContextPage{hcTimeOffsets, "timeshift.html", ""},
    TContextPage{hcFilters, "filters.html", ""},
    TContextPage{hcPresets, "presets.html", ""},
    TContextPage{hcPresetEditor, "presets.html", "editor"},
    TContextPage{hcFileActions, "actions.html", ""},
    TContextPage{hcOptions, "options.html", ""},
    TContextPage{hcLanguages, "languages.html", ""},
    TContextPage{hcCommandLine, "commandline.html", ""},
    TContextPage{hcPairView, "pairview.html", ""},
};

// A single name inside one folder: no separator, no NUL, not "." or "..".
bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}


} // namespace

std::optional<THelpTopic> HelpTopic(std::uint16_t command, std::uint32_t data) {
    const THelpTopic contents{std::string(kHelpContentsPage), {}};
    if (command == kHelpFinder) return contents;
    if (command != kHelpContext || data == 0) return std::nullopt;
    for (const TContextPage& entry : kContextPages)
        if (entry.Context == data)
            return THelpTopic{std::string(entry.Page), std::string(entry.Anchor)};
    return contents;
}

platform::NativeString HelpFolder() {
    return DataFolder("Help");
}

namespace {

// The language's own folder, or empty for a name that is no plain folder name.
platform::NativeString OwnFolder(std::string_view language) {
    if (!IsPlainName(language) || language == kHelpFallbackLanguage) return {};
    return HelpFolder() + platform::NativeFromUtf8(language) + platform::kPathSep;
}

platform::NativeString FallbackFolder() {
    return HelpFolder() + platform::NativeFromUtf8(kHelpFallbackLanguage) + platform::kPathSep;
}

} // namespace

platform::NativeString HelpLanguageFolder(std::string_view language) {
    platform::NativeString own = OwnFolder(language);
    return !own.empty() && IsFolder(own) ? own : FallbackFolder();
}

platform::NativeString HelpFilePath(std::string_view language, std::string_view page) {
    if (!IsPlainName(page)) return {};
    const platform::NativeString file = platform::NativeFromUtf8(page);
    const platform::NativeString own = OwnFolder(language);
    if (!own.empty() && IsRegularFile(own + file)) return own + file;
    return FallbackFolder() + file;
}
