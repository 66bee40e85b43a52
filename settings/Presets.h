// Presets: named sets of comparison settings, their storage under the key Presets, the Last
// record, the last folders, and the one-time take-over of the older version's presets.
#pragma once

#include "settings/Hive.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ERegistryError;

// The filter texts of a new main window and of a preset that has none stored.
inline constexpr std::string_view kDefaultInclFilters = "*";
inline constexpr std::string_view kDefaultExclFilters = "*.lnk,*.url";
// The time threshold the windows take, in seconds.
inline constexpr std::int32_t kMinThreshold = 0;
inline constexpr std::int32_t kMaxThreshold = 86400;

// The ten settings of a preset, in the order in which they are stored.
enum class TPresetField {
    Caption,
    DoSubs,
    DoHidden,
    ByContent,
    Threshold,
    SrcPath,
    DstPath,
    InclFilters,
    ExclFilters,
    OneFileSystem
};
inline constexpr int kPresetFieldCount = 10;

// The value name of a field below its preset's key ("Caption", ..., "Dstpath", ...).
std::string_view PresetValueName(TPresetField field);

// A stored value of a preset that could not be read (a type written by hand that the field
// cannot take). The field holds `Substitute`, its default, meanwhile; saving the preset while
// the field still holds it writes `Stored` back unchanged, under whatever number the preset
// has then. A field given another value is saved as usual.
struct TUnreadValue {
    TPresetField Field = TPresetField::Caption;
    TRegData Stored;
    TRegData Substitute; // the field as it is written (texts, 0/1, the number)
    bool operator==(const TUnreadValue&) const = default;
};

// One preset. The defaults are those of a preset value that is not stored (the caption's is
// language text 250, given by the loader).
struct TScanFilters {
    std::string Caption;
    bool DoSubs = true;
    bool DoHidden = false;
    bool ByContent = true;      // same size and contents; false: same size and time
    std::int32_t Threshold = 2; // seconds
    std::string SrcPath;
    std::string DstPath;
    std::string InclFilters = std::string(kDefaultInclFilters);
    std::string ExclFilters = std::string(kDefaultExclFilters);
    bool OneFileSystem = false; // the scan enters no folder on another file system or mount
    std::vector<TUnreadValue> Unread;

    bool operator==(const TScanFilters&) const = default;
};

// The preset of a first start: language text 252, all other settings at their defaults.
TScanFilters DefaultPreset();

// The include filter text the main window takes from a preset: "*" for an empty text. The
// exclude text is taken as it stands, also when empty.
std::string InclFiltersToApply(const TScanFilters& preset);

// The presets in their order. Each record stays at its address while it is in the list, so the
// preset box and the editor's list may both refer to it.
class TPresetList {
  public:
    TPresetList() = default;
    TPresetList(TPresetList&&) noexcept = default;
    TPresetList& operator=(TPresetList&&) noexcept = default;

    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    TScanFilters& operator[](int i) { return *items_.at(static_cast<std::size_t>(i)); }
    const TScanFilters& operator[](int i) const { return *items_.at(static_cast<std::size_t>(i)); }

    TScanFilters& Append(TScanFilters preset);
    TScanFilters& Insert(int at, TScanFilters preset); // 0 <= at <= Count()
    void Remove(int i);
    // Takes the preset at `from` out and puts it back so that it ends at `to`.
    void Move(int from, int to);
    // The place of a record by its address, -1 when it is not in the list.
    int IndexOf(const TScanFilters* preset) const;

    // Set by loading when the stored number of presets could not be read: saving would put
    // the presets in memory in the place of the stored ones, so it is refused with this reason.
    const std::optional<std::string>& SavingRefused() const { return savingRefused_; }
    void RefuseSaving(std::string reason) { savingRefused_ = std::move(reason); }

  private:
    std::vector<std::unique_ptr<TScanFilters>> items_;
    std::optional<std::string> savingRefused_;
};

// The entries of the preset box: the presets in their order, then the editor entry (language
// text 254). Entry i below Count() is preset number i + 1.
int EditorEntryIndex(const TPresetList& presets);
std::vector<std::string> PresetBoxTexts(const TPresetList& presets);
// The preset of a box entry; null for the editor entry and for -1 or any other index.
const TScanFilters* PresetOfEntry(const TPresetList& presets, int entry);

// Settings that could not be read or saved, told to the user once. Each detail names the
// setting or the file and the fault, in the store's words.
struct TSettingsError {
    enum class TKind {
        NotRead, // some values were not read; they stay as they are stored
        NotSaved // the settings could not be written
    };
    TKind Kind = TKind::NotRead;
    std::vector<std::string> Details;

    // The message in the current language: text 608 (not read) or 601 (not saved) with the
    // details, one per line.
    std::string Text() const;
};

// Adds a failed read to `error` (creating it as NotRead); for steps that gather their failures
// into one message, such as a window's first show.
void AddReadFailure(std::optional<TSettingsError>& error, const ERegistryError& failure);
// A failed write (the end of a batch) as a message.
TSettingsError SaveFailure(const ERegistryError& failure);

// "0001", "000A", "0010", "FFFF", "10000": the key name of preset number n (from 1), at least
// four upper-case hexadecimal digits.
std::string PresetKeyName(int number);

// Takes over the presets of the older version's key "..\Twinfold\v3" once, as presets 1 to n,
// and resets the old count to 0, in one batch of the store; an old count beyond the last stored
// old preset takes over the presets up to that one and says so. When an old value cannot be read,
// nothing is taken over and the old count stays, so that a later start tries again; the
// current presets stay as they are. Returns the failure to tell the user, if any.
std::optional<TSettingsError> MigrateOldPresets();

// What loading the presets gives the editor's list, the preset box and the main window.
struct TPresetsLoad {
    TPresetList Presets;
    int Selected = -1; // the entry of the preset box to select, -1 for none
    // With no preset selected: the main window's settings with the seven values of the Last
    // record read over them (the caption and the filter texts stay the main window's).
    std::optional<TScanFilters> Last;
    std::optional<TSettingsError> Error; // values that could not be read
};

// Loads all presets, the selection and (with no selection) the Last record, in one batch of the
// store. `mainWindow` holds the main window's current settings, the defaults of the Last record.
// A stored count of 0 or less gives the default preset (and "Presets\Selected" = 1); a preset
// missing within the count gives one with default values, which the reads store. A count beyond
// the last stored preset loads the presets up to that one, stores the corrected count and says
// so in `Error`. A value of
// a type its field cannot take leaves the field at its default and stays stored as it is (see
// TUnreadValue); when the count itself cannot be read the default preset is offered and saving
// is refused. A selection that cannot be read, or that names no preset, selects nothing.
TPresetsLoad LoadPresets(const TScanFilters& mainWindow);

struct TPresetsSave {
    int PresetToSelect = -1; // the box entry of the preset selected in the editor, -1 for none
    std::optional<TSettingsError> Error;
};

// Stores the presets as numbers 1 to Count() in list order and "Presets\Count", in one batch of
// the store. Keys of presets numbered above the new count stay. `selected` is the place of the
// editor's selected preset, -1 for none.
TPresetsSave SavePresets(const TPresetList& presets, int selected);

// The main window's close: "Presets\Selected" := entry + 1, and with no preset selected (-1)
// the Last record from `mainWindow` (caption text 250 and the fixed default filter texts). The
// writes throw ERegistryError as the store's do; run the close in one TSettingsBatch.
void StorePresetSelection(int entry, const TScanFilters& mainWindow);
void StoreLastFolders(std::string_view srcFolder, std::string_view dstFolder);

// Whether the start brings back the last folders: with no preset or the first one selected.
bool RestoresLastFolders(int entry);

// The folders of "LastSrcPath" and "LastDstPath", read with the shown folders as defaults; a
// read that fails gives nothing, and that tree stays where it is.
struct TLastFolders {
    std::optional<std::string> Src;
    std::optional<std::string> Dst;
};
TLastFolders ReadLastFolders(std::string_view shownSrc, std::string_view shownDst);
