// The language of the first run: the user's locale, mapped onto the names of the language files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The primary language identifier (the low byte of a Windows language id: 0x07 German, 0x0C
// French, ...) of a POSIX locale name such as "de_DE.UTF-8", "pt_BR" or "fr_CA@euro". 0 (neutral)
// for "C", "POSIX", an empty name and every language the program has no name for.
std::uint8_t PrimaryLanguageOfLocale(std::string_view locale);

// The language name of a primary language identifier: "Deutsch" for 0x07, "Français" for 0x0C,
// ... and "English" for every identifier without a name of its own.
std::string_view LanguageNameOfPrimary(std::uint8_t primary);

// The locale that names the language of messages: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty, as the C library takes it; empty when none is.
std::string MessagesLocaleFromEnvironment();
