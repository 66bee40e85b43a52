#include "i18n/DefaultLanguage.h"

#include <array>
#include <cstdlib>

namespace {

struct TPrimaryLanguage {
    std::string_view Code; // ISO 639 code of the locale name
    std::uint8_t Primary;  // Windows primary language identifier
    std::string_view Name; // the name of its language file
};

// The languages with a name of their own, and English, which is the default anyway.
constexpr std::array kLanguages = {
    TPrimaryLanguage{"zh", 0x04, "Chinese"},   TPrimaryLanguage{"cs", 0x05, "Czech"},
    TPrimaryLanguage{"da", 0x06, "Dansk"},     TPrimaryLanguage{"de", 0x07, "Deutsch"},
    TPrimaryLanguage{"en", 0x09, "English"},   TPrimaryLanguage{"es", 0x0A, "Español"},
    TPrimaryLanguage{"fr", 0x0C, "Français"},  TPrimaryLanguage{"it", 0x10, "Italiano"},
    TPrimaryLanguage{"ja", 0x11, "Japanese"},  TPrimaryLanguage{"ko", 0x12, "Korean"},
    TPrimaryLanguage{"nl", 0x13, "Dutch"},     TPrimaryLanguage{"pt", 0x16, "Português"},
    TPrimaryLanguage{"tr", 0x1F, "Türkçe"},
};

constexpr std::string_view kDefaultLanguage = "English";

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::uint8_t PrimaryLanguageOfLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]; the language is letters only.
    std::string code;
    for (const char c : locale) {
        if (c == '_' || c == '-' || c == '.' || c == '@') break;
        code.push_back(Lower(c));
    }
    for (const TPrimaryLanguage& language : kLanguages)
        if (language.Code == code) return language.Primary;
    return 0;
}

std::string_view LanguageNameOfPrimary(std::uint8_t primary) {
    for (const TPrimaryLanguage& language : kLanguages)
        if (language.Primary == primary) return language.Name;
    return kDefaultLanguage;
}

std::string MessagesLocaleFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
    return {};
}
