#include "settings/Presets.h"

#include "i18n/Format.h"
#include "i18n/Global.h"
#include "settings/RegistryUtils.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr std::string_view kCountPath = "Presets\\Count";
constexpr std::string_view kSelectedPath = "Presets\\Selected";
constexpr std::string_view kLastKey = "Presets\\Last";
constexpr std::string_view kOldKey = "..\\Twinfold\\v3\\";

constexpr std::int32_t kUntitledText = 250; // a preset value without a caption, the Last record
constexpr std::int32_t kDefaultPresetText = 252;
constexpr std::int32_t kEditorEntryText = 254;
constexpr std::int32_t kNotReadText = 608;
constexpr std::int32_t kNotSavedText = 601;
constexpr std::int32_t kCountTooLargeText = 740;
constexpr std::int32_t kOldCountTooLargeText = 741;
constexpr std::size_t kDetailsShown = 5;

constexpr TPresetField kAllFields[kPresetFieldCount] = {
    TPresetField::Caption,   TPresetField::DoSubs,      TPresetField::DoHidden,
    TPresetField::ByContent, TPresetField::Threshold,   TPresetField::SrcPath,
    TPresetField::DstPath,   TPresetField::InclFilters, TPresetField::ExclFilters,
    TPresetField::OneFileSystem};

// The seven values of the Last record that are read back; its caption and filter texts are only
// written.
constexpr TPresetField kLastFieldsRead[] = {TPresetField::DoSubs,    TPresetField::DoHidden,
                                            TPresetField::ByContent, TPresetField::Threshold,
                                            TPresetField::SrcPath,   TPresetField::DstPath,
                                            TPresetField::OneFileSystem};

std::string ValuePath(std::string_view key, TPresetField field) {
    std::string path(key);
    path += '\\';
    path += PresetValueName(field);
    return path;
}

std::string PresetKey(int number) {
    return "Presets\\" + PresetKeyName(number);
}

// The field as the store holds it: a text, 0 or 1, or the number's 32 bits.
TRegData FieldData(const TScanFilters& preset, TPresetField field) {
    switch (field) {
    case TPresetField::Caption:
        return preset.Caption;
    case TPresetField::DoSubs:
        return preset.DoSubs ? 1u : 0u;
    case TPresetField::DoHidden:
        return preset.DoHidden ? 1u : 0u;
    case TPresetField::ByContent:
        return preset.ByContent ? 1u : 0u;
    case TPresetField::Threshold:
        return static_cast<std::uint32_t>(preset.Threshold);
    case TPresetField::SrcPath:
        return preset.SrcPath;
    case TPresetField::DstPath:
        return preset.DstPath;
    case TPresetField::InclFilters:
        return preset.InclFilters;
    case TPresetField::ExclFilters:
        return preset.ExclFilters;
    case TPresetField::OneFileSystem:
        return preset.OneFileSystem ? 1u : 0u;
    }
    throw std::invalid_argument("no such preset field");
}

// The data of a value as it is stored, whatever its type.
TRegData StoredData(const std::string& path) {
    const TSettingPath setting = SplitSettingPath(path);
    TSettingKey key = OpenSettingKey(setting.SubKey);
    std::optional<TRegData> data = key.Value(setting.ValueName);
    key.Close(TSaveFailure::Report);
    return data ? std::move(*data) : TRegData(std::string());
}

// Reads one value of the key into its field, the field's value being the read's default. A value
// the field cannot take leaves the default in place and is remembered with its stored data.
void ReadField(TScanFilters& preset, std::string_view key, TPresetField field,
               std::optional<TSettingsError>& error) {
    const std::string path = ValuePath(key, field);
    try {
        switch (field) {
        case TPresetField::Caption:
            preset.Caption = RegReadStr(path, preset.Caption);
            break;
        case TPresetField::DoSubs:
            preset.DoSubs = RegReadBool(path, preset.DoSubs);
            break;
        case TPresetField::DoHidden:
            preset.DoHidden = RegReadBool(path, preset.DoHidden);
            break;
        case TPresetField::ByContent:
            preset.ByContent = RegReadBool(path, preset.ByContent);
            break;
        case TPresetField::Threshold:
            preset.Threshold = RegReadInt(path, preset.Threshold);
            break;
        case TPresetField::SrcPath:
            preset.SrcPath = RegReadStr(path, preset.SrcPath);
            break;
        case TPresetField::DstPath:
            preset.DstPath = RegReadStr(path, preset.DstPath);
            break;
        case TPresetField::InclFilters:
            preset.InclFilters = RegReadStr(path, preset.InclFilters);
            break;
        case TPresetField::ExclFilters:
            preset.ExclFilters = RegReadStr(path, preset.ExclFilters);
            break;
        case TPresetField::OneFileSystem:
            preset.OneFileSystem = RegReadBool(path, preset.OneFileSystem);
            break;
        }
    } catch (const ERegistryError& failure) {
        AddReadFailure(error, failure);
        preset.Unread.push_back({field, StoredData(path), FieldData(preset, field)});
    }
}

// The number of a preset's key name ("000A" and "000a" are 10, "00010" is none: the key of
// preset 16 is "0010"), 0 for a name that is no preset's.
std::int64_t PresetNumberOfKey(std::string_view name) {
    if (name.size() < 4 || name.size() > 8) return 0;
    std::string upper(name);
    std::int64_t n = 0;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (c >= '0' && c <= '9')
            n = n * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F')
            n = n * 16 + (c - 'A' + 10);
        else
            return 0;
    }
    if (n < 1 || n > INT32_MAX) return 0;
    return upper == PresetKeyName(static_cast<int>(n)) ? n : 0;
}

// The number of an older version's preset key "Preset_12" (letter case aside), 0 for any other.
std::int64_t OldPresetNumberOfKey(std::string_view name) {
    constexpr std::string_view kPrefix = "preset_";
    if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 10) return 0;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        const char c =
            name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != kPrefix[i]) return 0;
    }
    const std::string_view digits = name.substr(kPrefix.size());
    std::int64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > INT32_MAX || std::to_string(n) != digits) return 0;
    return n;
}

// The highest number from 1 to `count` whose key exists below `subKey` (a sub-key of
// SplitSettingPath), 0 for none. A stored count beyond the last key is no list of presets to
// fill with defaults: the numbers above that key hold nothing, however large the count.
std::int32_t LastStoredNumber(std::string_view subKey, std::int32_t count,
                              std::int64_t (*numberOfKey)(std::string_view)) {
    TSettingKey key = OpenSettingKey(subKey);
    std::int64_t last = 0;
    for (const std::string& name : key.SubKeyNames()) {
        const std::int64_t n = numberOfKey(name);
        if (n <= count && n > last) last = n;
    }
    key.Close(TSaveFailure::Report);
    return static_cast<std::int32_t>(last);
}

// A count that named more presets than there are, for the message of the loading.
void AddCountCorrection(std::optional<TSettingsError>& error, std::int32_t text, std::int32_t count,
                        std::int32_t last) {
    if (!error) error = TSettingsError{TSettingsError::TKind::NotRead, {}};
    error->Details.push_back(FormatText(LangText(text), {count, last}));
}

// Writes the ten values of a preset into its key, in their order, through one open key.
void WritePreset(std::string_view key, const TScanFilters& preset) {
    TSettingKey open =
        OpenSettingKey(SplitSettingPath(ValuePath(key, TPresetField::Caption)).SubKey);
    for (const TPresetField field : kAllFields) {
        TRegData data = FieldData(preset, field);
        for (const TUnreadValue& unread : preset.Unread)
            if (unread.Field == field && unread.Substitute == data) data = unread.Stored;
        open.Write(PresetValueName(field), std::move(data));
    }
    open.Close(TSaveFailure::Throw);
}

// Preset n of the older version's key; a value that cannot be read throws ERegistryError.
TScanFilters ReadOldPreset(int n) {
    const std::string number = std::to_string(n);
    const std::string old = std::string(kOldKey) + "Preset_" + number + "\\";
    TScanFilters preset;
    preset.Caption = RegReadStr(old + "Title", "Untitled-" + number);
    preset.DoSubs = RegReadBool(old + "ScanSub", true);
    preset.DoHidden = true;
    preset.ByContent = RegReadInt(old + "DupsBy", 0) == 0; // any other number: by date
    preset.Threshold = RegReadInt(old + "TimeThreshold", 2);
    preset.SrcPath = RegReadStr(old + "Path_1", "");
    preset.DstPath = RegReadStr(old + "Path_2", "");
    preset.InclFilters = RegReadStr(old + "Mask", "");
    if (preset.InclFilters.empty() || preset.InclFilters == "*.*")
        preset.InclFilters = kDefaultInclFilters;
    preset.ExclFilters.clear();
    return preset;
}

} // namespace

std::string_view PresetValueName(TPresetField field) {
    switch (field) {
    case TPresetField::Caption:
        return "Caption";
    case TPresetField::DoSubs:
        return "DoSubs";
    case TPresetField::DoHidden:
        return "DoHidden";
    case TPresetField::ByContent:
        return "ByContent";
    case TPresetField::Threshold:
        return "Threshold";
    case TPresetField::SrcPath:
        return "SrcPath";
    case TPresetField::DstPath:
        return "Dstpath"; // lower-case p, as the registry has always had it
    case TPresetField::InclFilters:
        return "InclFilters";
    case TPresetField::ExclFilters:
        return "ExclFilters";
    case TPresetField::OneFileSystem:
        return "OneFileSystem";
    }
    throw std::invalid_argument("no such preset field");
}

TScanFilters DefaultPreset() {
    TScanFilters preset;
    preset.Caption = LangText(kDefaultPresetText);
    return preset;
}

std::string InclFiltersToApply(const TScanFilters& preset) {
    return preset.InclFilters.empty() ? std::string(kDefaultInclFilters) : preset.InclFilters;
}

// ---- TPresetList ----

TScanFilters& TPresetList::Append(TScanFilters preset) {
    return Insert(Count(), std::move(preset));
}

TScanFilters& TPresetList::Insert(int at, TScanFilters preset) {
    if (at < 0 || at > Count()) throw std::out_of_range("preset place out of range");
    const auto it =
        items_.insert(items_.begin() + at, std::make_unique<TScanFilters>(std::move(preset)));
    return **it;
}

void TPresetList::Remove(int i) {
    if (i < 0 || i >= Count()) throw std::out_of_range("preset place out of range");
    items_.erase(items_.begin() + i);
}

void TPresetList::Move(int from, int to) {
    if (from < 0 || from >= Count() || to < 0 || to >= Count())
        throw std::out_of_range("preset place out of range");
    const auto first = items_.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
}

int TPresetList::IndexOf(const TScanFilters* preset) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == preset) return static_cast<int>(i);
    return -1;
}

int EditorEntryIndex(const TPresetList& presets) {
    return presets.Count();
}

std::vector<std::string> PresetBoxTexts(const TPresetList& presets) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(presets.Count()) + 1);
    for (int i = 0; i < presets.Count(); ++i)
        texts.push_back(presets[i].Caption);
    texts.push_back(LangText(kEditorEntryText));
    return texts;
}

const TScanFilters* PresetOfEntry(const TPresetList& presets, int entry) {
    return entry >= 0 && entry < presets.Count() ? &presets[entry] : nullptr;
}

// ---- Errors ----

std::string TSettingsError::Text() const {
    std::string details;
    for (std::size_t i = 0; i < Details.size() && i < kDetailsShown; ++i) {
        if (i > 0) details += "\r\n";
        details += Details[i];
    }
    if (Details.size() > kDetailsShown) details += "\r\n\u2026";
    return FormatText(LangText(Kind == TKind::NotRead ? kNotReadText : kNotSavedText), {details});
}

void AddReadFailure(std::optional<TSettingsError>& error, const ERegistryError& failure) {
    if (!error) error = TSettingsError{TSettingsError::TKind::NotRead, {}};
    error->Details.emplace_back(failure.what());
}

TSettingsError SaveFailure(const ERegistryError& failure) {
    return {TSettingsError::TKind::NotSaved, {failure.what()}};
}

std::string PresetKeyName(int number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(number));
    return buf;
}

// ---- Migration, loading and saving ----

std::optional<TSettingsError> MigrateOldPresets() {
    std::optional<TSettingsError> error;
    TSettingsBatch batch;
    std::int32_t count = 0;
    try {
        count = RegReadInt(std::string(kOldKey) + "PresetsCount", 0);
    } catch (const ERegistryError& failure) {
        AddReadFailure(error, failure);
        return error;
    }
    if (count == 0) return error;
    const std::string oldKey = SplitSettingPath(std::string(kOldKey) + "PresetsCount").SubKey;
    const std::int32_t last = count > 0 ? LastStoredNumber(oldKey, count, OldPresetNumberOfKey) : 0;

    // Everything is read before anything is written: a value that cannot be read leaves the
    // current presets and the old count as they are.
    std::vector<TScanFilters> migrated;
    for (std::int32_t n = 1; n <= last; ++n) {
        try {
            migrated.push_back(ReadOldPreset(n));
        } catch (const ERegistryError& failure) {
            AddReadFailure(error, failure);
        }
    }
    if (error) return error;

    try {
        for (std::size_t i = 0; i < migrated.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            WritePreset(PresetKey(number), migrated[i]);
            RegWriteInt(kCountPath, number);
        }
        RegWriteInt(std::string(kOldKey) + "PresetsCount", 0);
        batch.Commit();
    } catch (const ERegistryError& failure) {
        return SaveFailure(failure);
    }
    if (last < count) AddCountCorrection(error, kOldCountTooLargeText, count, last);
    return error;
}

TPresetsLoad LoadPresets(const TScanFilters& mainWindow) {
    TPresetsLoad load;
    TSettingsBatch batch; // ends on return; a default it could not store is a store problem
    std::optional<std::int32_t> count;
    try {
        count = RegReadInt(kCountPath, 0);
    } catch (const ERegistryError& failure) {
        AddReadFailure(load.Error, failure);
        load.Presets.RefuseSaving(failure.what());
    }

    if (count && *count > 0) {
        // Numbers within the count whose keys are missing still get presets with default
        // values, which the reads store; a count beyond the last stored preset is corrected.
        const std::int32_t last =
            LastStoredNumber(SplitSettingPath(kCountPath).SubKey, *count, PresetNumberOfKey);
        if (last < *count) {
            AddCountCorrection(load.Error, kCountTooLargeText, *count, last);
            try {
                RegWriteInt(kCountPath, last);
            } catch (const ERegistryError&) { // the store reports it; this run goes on all the same
            }
            count = last;
        }
    }
    // The preset selected where no selection is stored yet: none (the box was just filled and
    // has no selection, its number is 0), or the default preset at the first start.
    std::int32_t firstSelection = 0;
    if (count && *count > 0) {
        TScanFilters missing;
        missing.Caption = LangText(kUntitledText);
        for (std::int32_t n = 1; n <= *count; ++n) {
            TScanFilters preset = missing;
            const std::string key = PresetKey(n);
            for (const TPresetField field : kAllFields)
                ReadField(preset, key, field, load.Error);
            load.Presets.Append(std::move(preset));
        }
    } else {
        // The default preset reaches the store when the editor is first closed. The selection
        // stored at the last close still comes back (no preset: the Last record).
        load.Presets.Append(DefaultPreset());
        if (count) firstSelection = 1;
    }

    try {
        const std::int64_t entry = std::int64_t{RegReadInt(kSelectedPath, firstSelection)} - 1;
        if (entry >= 0 && entry < load.Presets.Count()) load.Selected = static_cast<int>(entry);
    } catch (const ERegistryError&) { // an unreadable selection selects nothing
    }

    if (load.Selected < 0) {
        TScanFilters last = mainWindow;
        for (const TPresetField field : kLastFieldsRead)
            ReadField(last, kLastKey, field, load.Error);
        last.Unread.clear(); // the Last record is written anew at every close without a preset
        load.Last = std::move(last);
    }
    return load;
}

TPresetsSave SavePresets(const TPresetList& presets, int selected) {
    TPresetsSave save;
    if (selected >= 0 && selected < presets.Count()) save.PresetToSelect = selected;
    if (presets.SavingRefused()) {
        save.Error = TSettingsError{TSettingsError::TKind::NotSaved, {*presets.SavingRefused()}};
        return save;
    }
    try {
        TSettingsBatch batch;
        for (int i = 0; i < presets.Count(); ++i)
            WritePreset(PresetKey(i + 1), presets[i]);
        RegWriteInt(kCountPath, presets.Count());
        batch.Commit();
    } catch (const ERegistryError& failure) {
        save.Error = SaveFailure(failure);
    }
    return save;
}

void StorePresetSelection(int entry, const TScanFilters& mainWindow) {
    if (entry < 0) entry = -1;
    RegWriteInt(kSelectedPath, entry + 1);
    if (entry >= 0) return;
    TScanFilters last = mainWindow;
    last.Caption = LangText(kUntitledText);
    last.InclFilters = kDefaultInclFilters;
    last.ExclFilters = kDefaultExclFilters;
    last.Unread.clear();
    WritePreset(kLastKey, last);
}

void StoreLastFolders(std::string_view srcFolder, std::string_view dstFolder) {
    RegWriteStr("LastSrcPath", srcFolder);
    RegWriteStr("LastDstPath", dstFolder);
}

bool RestoresLastFolders(int entry) {
    return entry == -1 || entry == 0;
}

TLastFolders ReadLastFolders(std::string_view shownSrc, std::string_view shownDst) {
    TLastFolders folders;
    try {
        folders.Src = RegReadStr("LastSrcPath", shownSrc);
    } catch (const ERegistryError&) { // the tree keeps its folder
    }
    try {
        folders.Dst = RegReadStr("LastDstPath", shownDst);
    } catch (const ERegistryError&) {
    }
    return folders;
}
