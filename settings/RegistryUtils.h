// The settings store: single values by setting path below the program's key of the registry.
#pragma once

#include "settings/SettingsStore.h"

#include <cstdint>
#include <string>
#include <string_view>

// Setting paths use backslashes on every platform: they are registry paths, not file paths.
// "Presets\Count" is the value Count of the key Presets below the base key; "ShowTips" and
// "\Language" are values of the base key itself; each leading "..\" climbs one key above the
// base key (never above its first component): "..\Twinfold\v3\PresetsCount".
inline constexpr std::string_view kSettingsRootKey = "HKEY_CURRENT_USER";
inline constexpr std::string_view kSettingsBaseKey = "Software\\Brindlewick\\Twinfold Pro";

struct TSettingPath {
    std::string SubKey;    // "" or "\" followed by the key path below the base key
    std::string ValueName; // the part after the last backslash
};

TSettingPath SplitSettingPath(std::string_view path);

// The full key path a sub-key of SplitSettingPath names, "HKEY_CURRENT_USER\Software\...".
std::string SettingKeyPath(std::string_view subKey);

// Opens (creating when missing) the key a sub-key of SplitSettingPath names.
TSettingKey OpenSettingKey(std::string_view subKey);
TSettingKey OpenSettingKey(TSettingsStore& store, std::string_view subKey);

// Every read takes a default and stores it when the value is missing. A text is a REG_SZ or a
// REG_EXPAND_SZ (read as it stands, not expanded). Integer reads take the texts "True" (1),
// "False" (0) and whole numbers as the system's conversion reads them (leading spaces, a sign,
// decimal digits or hexadecimal ones after "$", "0x" or "x"), Boolean reads any text ("True"
// alone is true), and both store the result in place of the text as a number. Comparisons are
// exact, letter case included.
//
// Failures reach the caller as ERegistryError: a string read of a value that is not text
// (WrongType), an integer or Boolean read of raw bytes (WrongType), an integer read of a text
// that is no whole number (NotANumber, the value stays as it is), and every write the file
// refuses (WriteFailed). A default or converted value that a read could not store does not fail
// the read: it stays in memory for the next write and is reported once (TakeSettingsProblem).
std::string RegReadStr(std::string_view path, std::string_view def);
std::int32_t RegReadInt(std::string_view path, std::int32_t def);
bool RegReadBool(std::string_view path, bool def);
void RegWriteStr(std::string_view path, std::string_view value);
void RegWriteInt(std::string_view path, std::int32_t value);
void RegWriteBool(std::string_view path, bool value);

// The same on a store of one's own (tests run two stores on one file, as two running copies).
std::string RegReadStr(TSettingsStore& store, std::string_view path, std::string_view def);
std::int32_t RegReadInt(TSettingsStore& store, std::string_view path, std::int32_t def);
bool RegReadBool(TSettingsStore& store, std::string_view path, bool def);
void RegWriteStr(TSettingsStore& store, std::string_view path, std::string_view value);
void RegWriteInt(TSettingsStore& store, std::string_view path, std::int32_t value);
void RegWriteBool(TSettingsStore& store, std::string_view path, bool value);
