// The help files: which page a help request shows and which file of which language holds it.
#pragma once

#include "platform/NativeString.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The two help requests of the application (the numbers of the Windows help commands).
inline constexpr std::uint16_t kHelpContext = 1; // a topic by context number
inline constexpr std::uint16_t kHelpFinder = 11; // the contents

// Context numbers of the help topics, for the windows to ask for by number.
enum THelpContext : std::uint32_t {
    hcMainWindow = 1,
    hcComparison = 2,
    hcTimeOffsets = 3,
    hcFilters = 4,
    hcPresets = 5,
    hcPresetEditor = 6,
    hcFileActions = 7,
    hcOptions = 8,
    hcLanguages = 9,
    hcCommandLine = 10,
    hcPairView = 11,
};

// The language whose help files stand in for a language that has none of its own.
inline constexpr std::string_view kHelpFallbackLanguage = "English";

// The contents page of every language.
inline constexpr std::string_view kHelpContentsPage = "index.html";

// A page of the help and, when not empty, the anchor inside it.
struct THelpTopic {
    std::string Page;
    std::string Anchor;
    bool operator==(const THelpTopic&) const = default;
};

// The topic a help request asks for: the contents for kHelpFinder; for kHelpContext the page of
// the context number, the contents for a number no page has; nothing for context number 0 and
// for every other request.
std::optional<THelpTopic> HelpTopic(std::uint16_t command, std::uint32_t data);

// The help folder: "Help" beside the program, or where DataFolder finds it.
platform::NativeString HelpFolder();

// The folder of the help files of `language`, with a trailing separator: <help folder>/<language>/
// when that folder exists, otherwise the English folder, whether that exists or not. An empty
// language name, or one that could reach outside the help folder, takes the English folder.
platform::NativeString HelpLanguageFolder(std::string_view language);

// The file of `page` (a file name such as "filters.html" or "help.css") in the help files of
// `language`: <help folder>/<language>/<page> when that file exists, otherwise the English file
// <help folder>/English/<page>, whether that exists or not; language names as above. Empty for an
// empty page and for a page name holding a separator, a NUL or naming "." or "..".
platform::NativeString HelpFilePath(std::string_view language, std::string_view page);
