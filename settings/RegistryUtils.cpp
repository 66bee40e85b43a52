/*
 * Reads and writes single settings addressed by one path string, whose last backslash separates
 * the key from the value name. A read can also write: a missing value is stored with the caller's
 * default, and a number read that finds text replaces it with the converted number. The typed
 * functions share two private helpers, one for number and Boolean reads and one for writes, while
 * the text read does its own work. Each of them comes in two forms, one taking a store and one
 * that passes SettingsStore() to the first.
 */
#include "settings/RegistryUtils.h"

#include "i18n/LanguageFile.h"

#include <optional>

namespace {

// An empty value name means the key's unnamed value, so messages show it as "(default)" instead of
// ending in a bare backslash.
std::string SettingName(const TSettingKey& key, std::string_view name) {
    return key.Path() + "\\" + (name.empty() ? std::string("(default)") : std::string(name));
}

// Only builds the exception; the caller has to throw it.
ERegistryError WrongType(const TSettingKey& key, std::string_view name, const TRegData& data,
                         const char* wanted) {
    return ERegistryError(ERegistryError::TKind::WrongType,
                          "The setting \"" + SettingName(key, name) + "\" holds " +
                              RegTypeName(data) + " data, which cannot be read as " + wanted);
}

// An integer read of a text value: "True", "False" or a whole number as the system's
// text-to-integer conversion reads it.
std::uint32_t IntegerFromText(const TSettingKey& key, std::string_view name,
                              const std::string& text) {
    // The match is exact: "true" in lower case goes on to the number conversion.
    if (text == "True") return 1;
    if (text == "False") return 0;
    const std::optional<std::int32_t> value = StrToIntOpt(text);
    if (!value)
        throw ERegistryError(ERegistryError::TKind::NotANumber,
                             "The setting \"" + SettingName(key, name) + "\" holds the text \"" +
                                 text + "\", which is not a whole number");
    return static_cast<std::uint32_t>(*value);
}

// A Boolean read of a text value: "True" alone is true.
std::uint32_t BooleanFromText(const TSettingKey&, std::string_view, const std::string& text) {
    // Any other text, "1" included, gives 0, and ReadNumber then stores that 0 over the text.
    return text == "True" ? 1u : 0u;
}

using TFromText = std::uint32_t (*)(const TSettingKey&, std::string_view, const std::string&);

// The integer and Boolean reads: a missing value gets the default, a REG_DWORD is read as it is,
// a text is converted and stored in its place as a REG_DWORD.
std::uint32_t ReadNumber(TSettingsStore& store, std::string_view path, std::uint32_t def,
                         TFromText fromText) {
    const TSettingPath setting = SplitSettingPath(path);
    TSettingKey key = OpenSettingKey(store, setting.SubKey);
    const std::optional<TRegData> data = key.Value(setting.ValueName);
    std::uint32_t result = def;
    if (!data) {
        key.Write(setting.ValueName, def);
    } else if (const std::optional<std::uint32_t> number = AsDword(*data)) {
        result = *number;
    } else if (const std::optional<std::string> text = AsText(*data)) {
        // Conversion comes before the write, so a text that makes it throw stays stored as it was.
        result = fromText(key, setting.ValueName, *text);
        key.Write(setting.ValueName, result);
    } else {
        throw WrongType(key, setting.ValueName, *data, "a number");
    }
    key.Close(TSaveFailure::Report);
    return result;
}

void WriteValue(TSettingsStore& store, std::string_view path, TRegData data) {
    const TSettingPath setting = SplitSettingPath(path);
    TSettingKey key = OpenSettingKey(store, setting.SubKey);
    key.Write(setting.ValueName, std::move(data));
    key.Close(TSaveFailure::Throw);
}

} // namespace

// "Presets\Count" gives the subkey "\Presets" and the name "Count"; "LastSrcPath" gives an empty
// subkey, meaning the base key itself. The leading backslash is what SettingKeyPath relies on when
// it joins the parts and looks for "..".
TSettingPath SplitSettingPath(std::string_view path) {
    const std::size_t i = path.rfind('\\');
    if (i == std::string_view::npos) return {{}, std::string(path)};
    return {"\\" + std::string(path.substr(0, i)), std::string(path.substr(i + 1))};
}

std::string SettingKeyPath(std::string_view subKey) {
    std::string_view base = kSettingsBaseKey;
    // Only a whole ".." component climbs; a name such as "..old" is a key name like any other.
    while (subKey == "\\.." || subKey.starts_with("\\..\\")) {
        // Drops "\.." and keeps the backslash after it, so the loop can test the next component.
        // With a base of A\B\C, the subkey "\..\X" leaves "\X" and the base A\B, giving A\B\X
        // below the root key. Only leading ".." components are resolved.
        subKey.remove_prefix(3);
        // A base down to one component stays as it is, so further ".." components cannot climb
        // into the root key.
        if (const std::size_t cut = base.rfind('\\'); cut != std::string_view::npos)
            base = base.substr(0, cut);
    }
    std::string path =
        std::string(kSettingsRootKey) + "\\" + std::string(base) + std::string(subKey);
    while (path.back() == '\\') path.pop_back();
    return path;
}

TSettingKey OpenSettingKey(TSettingsStore& store, std::string_view subKey) {
    return store.OpenKey(SettingKeyPath(subKey));
}

TSettingKey OpenSettingKey(std::string_view subKey) {
    return OpenSettingKey(SettingsStore(), subKey);
}

std::string RegReadStr(TSettingsStore& store, std::string_view path, std::string_view def) {
    const TSettingPath setting = SplitSettingPath(path);
    TSettingKey key = OpenSettingKey(store, setting.SubKey);
    std::optional<TRegData> data = key.Value(setting.ValueName);
    if (!data) {
        key.Write(setting.ValueName, std::string(def));
        key.Close(TSaveFailure::Report);
        return std::string(def);
    }
    std::optional<std::string> text = AsText(*data);
    // Thrown before anything is written, so the value keeps its stored type and data.
    if (!text) throw WrongType(key, setting.ValueName, *data, "text");
    return std::move(*text);
}

std::int32_t RegReadInt(TSettingsStore& store, std::string_view path, std::int32_t def) {
    // Negative numbers survive the trip through the unsigned type: -1 is stored as 0xFFFFFFFF and
    // comes back as -1.
    return static_cast<std::int32_t>(
        ReadNumber(store, path, static_cast<std::uint32_t>(def), IntegerFromText));
}

bool RegReadBool(TSettingsStore& store, std::string_view path, bool def) {
    // Any nonzero stored number counts as true and is left as it is, not reduced to 1.
    return ReadNumber(store, path, def ? 1u : 0u, BooleanFromText) != 0;
}

void RegWriteStr(TSettingsStore& store, std::string_view path, std::string_view value) {
    WriteValue(store, path, std::string(value));
}

void RegWriteInt(TSettingsStore& store, std::string_view path, std::int32_t value) {
    WriteValue(store, path, static_cast<std::uint32_t>(value));
}

void RegWriteBool(TSettingsStore& store, std::string_view path, bool value) {
    WriteValue(store, path, value ? 1u : 0u);
}

std::string RegReadStr(std::string_view path, std::string_view def) {
    return RegReadStr(SettingsStore(), path, def);
}
std::int32_t RegReadInt(std::string_view path, std::int32_t def) {
    return RegReadInt(SettingsStore(), path, def);
}
bool RegReadBool(std::string_view path, bool def) {
    return RegReadBool(SettingsStore(), path, def);
}
void RegWriteStr(std::string_view path, std::string_view value) {
    RegWriteStr(SettingsStore(), path, value);
}
void RegWriteInt(std::string_view path, std::int32_t value) {
    RegWriteInt(SettingsStore(), path, value);
}
void RegWriteBool(std::string_view path, bool value) { RegWriteBool(SettingsStore(), path, value); }
