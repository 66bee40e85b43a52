/*
 * Checks how presets and the last used settings go into the settings store and come back,
 * including settings of an older layout and values written by hand. Small builders put together
 * the text of a hive, StoreHive makes it the store, and a test then calls MigrateOldPresets,
 * LoadPresets or SavePresets and compares both the result and what the store holds afterwards.
 * Loading is tested for its writes too, since it stores missing defaults and corrects counts.
 * Restart stands between two starts of the program, to show that a result lasts and that a
 * correction is not told again.
 */
#include "settings/Presets.h"

#include "SettingsTestSupport.h"
#include "i18n/DataFolders.h"
#include "i18n/Format.h"
#include "i18n/Global.h"
#include "settings/RegistryUtils.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::string_literals;

// It ends in a backslash because Key and StoredOld append the rest of the path directly.
constexpr const char* kMakerKey = "Software\\Brindlewick\\"; // below HKEY_CURRENT_USER

// A key of a hand-made hive, named below the maker's key ("Twinfold Pro\Presets", "Twinfold\v3").
std::string Key(const std::string& below, const std::string& lines) {
    // The line break added after the lines ends the last value, so callers may leave it off and
    // still join sections with +. A key may be opened twice in one hive: the second section adds
    // its values to the first, which is how the cases below add "Selected" to a key already
    // written.
    return "[HKEY_CURRENT_USER\\" + std::string(kMakerKey) + below + "]\n" + lines + "\n";
}
std::string Presets(const std::string& lines) {
    return Key("Twinfold Pro\\Presets", lines);
}
// The number is given as the key's name, in hexadecimal: "000A" is the tenth preset.
std::string Preset(const std::string& number, const std::string& lines) {
    return Key("Twinfold Pro\\Presets\\" + number, lines);
}

// A text in the hive's quoted form.
std::string Quoted(const std::string& text) {
    // Backslashes and quotes each get a backslash before them, so the text a\b becomes "a\\b" in
    // the hive. Paths of the test tree need this where they hold backslashes. Line breaks are not
    // escaped.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + '"';
}

std::string Dword(std::uint32_t n) {
    // The longest text is "dword:" with eight digits, 14 characters and the closing null, so 16
    // bytes hold any 32-bit number.
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    return buf;
}

// Takes the fields in the order caption, subfolders, hidden, by content, threshold, source,
// destination, included, excluded. OneFileSystem is no parameter and keeps the value a new
// TScanFilters has; a test that needs another one sets it afterwards.
TScanFilters Filters(std::string caption, bool doSubs, bool doHidden, bool byContent,
                     std::int32_t threshold, std::string src, std::string dst, std::string incl,
                     std::string excl) {
    TScanFilters f;
    f.Caption = std::move(caption);
    f.DoSubs = doSubs;
    f.DoHidden = doHidden;
    f.ByContent = byContent;
    f.Threshold = threshold;
    f.SrcPath = std::move(src);
    f.DstPath = std::move(dst);
    f.InclFilters = std::move(incl);
    f.ExclFilters = std::move(excl);
    return f;
}

// Lists the captions in list order, so one comparison checks the number of presets, their order
// and which of them are defaults.
std::vector<std::string> Captions(const TPresetList& presets) {
    std::vector<std::string> out;
    for (int i = 0; i < presets.Count(); ++i)
        out.push_back(presets[i].Caption);
    return out;
}

// The main window's settings at the moment the presets are loaded or the window closes.
const TScanFilters kMainWindow =
    Filters("window", false, true, false, 7, "/win/src/", "/win/dst/", "*.txt", "*.bak");

// Adds a fixed language to the settings sandbox, because default captions and messages come from
// the language texts and the tests compare with LangText. The data folder root and the language
// are set through free functions and would outlast a test, so TearDown puts both back.
class PresetsTest : public SettingsSandboxTest {
  protected:
    void SetUp() override {
        // The sandbox is set up before the language and taken down after it, so the language steps
        // run while the sandbox stands.
        SettingsSandboxTest::SetUp();
        SetDataFolderRoot(tree.Root()); // no language files there: the built-in English texts
        std::string note;
        LoadLanguage("English", note);
    }
    void TearDown() override {
        SetDataFolderRoot({});
        ResetLanguage();
        SettingsSandboxTest::TearDown();
    }
    // A value below the maker's key ("Twinfold\v3").
    std::optional<TRegData> StoredOld(const std::string& key, const std::string& name) const {
        // Stored takes its keys from "Twinfold Pro" downwards; the older settings lie beside that
        // key, so they are looked up from the maker's key.
        return StoredAt(kMakerKey + key, name);
    }
};

TEST(PresetKeys, TakeAtLeastFourUpperCaseHexDigits) {
    // The pairs stand at the edges: 10 shows the upper case letter, 65535 is the last number that
    // fits four digits, and 65536 shows that a fifth digit is added rather than the name cut.
    // 100000 is 186A0 in hexadecimal.
    const std::pair<int, const char*> cases[] = {
        {1, "0001"},    {10, "000A"},    {16, "0010"},     {255, "00FF"},
        {4096, "1000"}, {65535, "FFFF"}, {65536, "10000"}, {100000, "186A0"}};
    for (const auto& [number, name] : cases)
        EXPECT_EQ(PresetKeyName(number), name) << number;
}

TEST(PresetList, KeepsEachRecordAtItsAddressThroughMovesAndRemovals) {
    TPresetList list;
    std::vector<const TScanFilters*> records;
    for (const char* caption : {"a", "b", "c", "d"}) {
        TScanFilters f;
        f.Caption = caption;
        // Append returns a reference to the record in the list; its address is kept here, not that
        // of the local f. The checks below find the records again by these addresses.
        records.push_back(&list.Append(f));
    }
    // The second argument is the index the record has after the move: a goes from 0 to 2, which
    // gives b c a d, and then d goes from 3 to 1.
    list.Move(0, 2); // down: b c a d
    list.Move(3, 1); // up:   b d c a
    EXPECT_EQ(Captions(list), (std::vector<std::string>{"b", "d", "c", "a"}));
    EXPECT_EQ(list.IndexOf(records[0]), 3);
    EXPECT_EQ(&list[1], records[3]);
    list.Remove(0);
    // IndexOf looks for the record itself, not for an equal one. The removed b gives -1, and c
    // moves up from 2 to 1.
    EXPECT_EQ(list.IndexOf(records[1]), -1);
    EXPECT_EQ(list.IndexOf(records[2]), 1);
    // Three records are left, so index 3 is one past the end. The failed move leaves the order d c
    // a, which the next check relies on.
    EXPECT_THROW(list.Move(0, 3), std::out_of_range);

    // The preset box: the presets, then the editor entry.
    EXPECT_EQ(PresetBoxTexts(list), (std::vector<std::string>{"d", "c", "a", LangText(254)}));
    // The editor entry comes right after the last preset, so its index is the number of presets.
    EXPECT_EQ(EditorEntryIndex(list), 3);
    EXPECT_EQ(PresetOfEntry(list, 2), records[0]);
    // The editor entry and an empty selection (-1) both stand for no preset, so callers must
    // expect a null pointer.
    EXPECT_EQ(PresetOfEntry(list, 3), nullptr);
    EXPECT_EQ(PresetOfEntry(list, -1), nullptr);
}

// The older fields are translated: Title becomes the caption, ScanSub the subfolders switch,
// Path_1 and Path_2 the two folders and TimeThreshold the threshold. DupsBy runs the other way
// round, 0 meaning by content, and the mask "*.*" becomes "*".
TEST_F(PresetsTest, OlderPresetsAreTakenOverOnceOverTheFirstCurrentOnes) {
    // Older count 2, current count 5.
    StoreHive(Key("Twinfold\\v3", "\"PresetsCount\"=dword:00000002") +
              Key("Twinfold\\v3\\Preset_1",
                  "\"Title\"=\"Photos\"\n\"ScanSub\"=dword:00000000\n\"DupsBy\"=dword:00000000\n"
                  "\"TimeThreshold\"=dword:00000005\n\"Path_1\"=\"/old/a/\"\n"
                  "\"Path_2\"=\"/old/b/\"\n\"Mask\"=\"*.*\"") +
              Key("Twinfold\\v3\\Preset_2", "\"DupsBy\"=dword:00000001\n\"Mask\"=\"*.jpg,*.png\"") +
              Presets("\"Count\"=dword:00000005") + Preset("0001", "\"Caption\"=\"Current 1\"") +
              Preset("0004", "\"Caption\"=\"Current 4\"") +
              Preset("0005", "\"Caption\"=\"Current 5\""));

    // An empty result means that nothing went wrong, not that nothing was taken over: two presets
    // are taken over here.
    EXPECT_FALSE(MigrateOldPresets());

    // The older presets replace numbers 0001 and 0002, and the older count replaces the current
    // one. So the list has two presets, although the store still holds 0004 and 0005 beyond the
    // count.
    const TPresetsLoad load = LoadPresets(kMainWindow);
    ASSERT_EQ(load.Presets.Count(), 2);
    EXPECT_EQ(load.Presets[0],
              Filters("Photos", false, true, true, 5, "/old/a/", "/old/b/", "*", ""));
    EXPECT_EQ(load.Presets[1],
              Filters("Untitled-2", true, true, false, 2, "", "", "*.jpg,*.png", ""));
    EXPECT_FALSE(load.Error);
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(2u));
    EXPECT_EQ(Stored("Presets\\0004", "Caption"), TRegData("Current 4"s)); // kept, not shown
    EXPECT_EQ(Stored("Presets\\0005", "Caption"), TRegData("Current 5"s));
    // The old values stay, missing ones added with their defaults; only the count is reset.
    EXPECT_EQ(StoredOld("Twinfold\\v3", "PresetsCount"), TRegData(0u));
    EXPECT_EQ(StoredOld("Twinfold\\v3\\Preset_1", "Title"), TRegData("Photos"s));
    // The older second preset had no title. Its default is made from its number and written back
    // to the old key as well.
    EXPECT_EQ(StoredOld("Twinfold\\v3\\Preset_2", "Title"), TRegData("Untitled-2"s));

    // A later start takes over nothing.
    const std::string after = Snapshot();
    // Makes sure that the snapshot holds the settings; two empty snapshots would be equal too and
    // prove nothing.
    ASSERT_NE(after.find("Current 4"), std::string::npos) << after;
    Restart();
    // The old count of 0 is what stops a second takeover. Without that reset each start would
    // overwrite the user's first presets with the older ones again.
    EXPECT_FALSE(MigrateOldPresets());
    EXPECT_EQ(Snapshot(), after);
}

// Covers older counts that give nothing to take over. A count that can be read as 0 or less is
// reset to 0 without an error; a value that cannot be read is reported, and the old count stays,
// so that the takeover is tried again.
TEST_F(PresetsTest, MigrationOfOddOlderCounts) {
    struct Case {
        const char* name;
        std::string hive;
        std::optional<TRegData> count;    // "Presets\Count" afterwards
        std::optional<TRegData> oldCount; // "PresetsCount" of the old key afterwards
        bool error;
    };
    // A preset of the current version that must come through each case unharmed.
    const std::string current =
        Presets("\"Count\"=dword:00000001") + Preset("0001", "\"Caption\"=\"Mine\"");
    // The dword fffffffe is -2 as a signed number. The text "0" can be read as a number and is
    // stored back as the number 0, while "some" cannot and stays as it was. In the fourth case one
    // unreadable threshold holds back the whole takeover: count and caption of the current presets
    // stay.
    const Case cases[] = {
        {"empty hive: the old key is made with a count of 0", "", std::nullopt, 0u, false},
        {"negative old count: reset, nothing taken over",
         current + Key("Twinfold\\v3", "\"PresetsCount\"=dword:fffffffe"), 1u, 0u, false},
        {"old count of 0 as text", current + Key("Twinfold\\v3", "\"PresetsCount\"=\"0\""), 1u, 0u,
         false},
        {"an old value of a wrong type: nothing taken over, tried again next time",
         current + Key("Twinfold\\v3", "\"PresetsCount\"=dword:00000001") +
             Key("Twinfold\\v3\\Preset_1", "\"Title\"=\"Old\"\n\"TimeThreshold\"=hex:05,00"),
         1u, 1u, true},
        {"an old count that is no number",
         current + Key("Twinfold\\v3", "\"PresetsCount\"=\"some\""), 1u, "some"s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHive(c.hive);
        const std::optional<TSettingsError> error = MigrateOldPresets();
        EXPECT_EQ(error.has_value(), c.error);
        if (error) {
            EXPECT_EQ(error->Kind, TSettingsError::TKind::NotRead);
            // Compares the first 20 characters of the message text, as the error adds the details
            // of the case to it.
            EXPECT_NE(error->Text().find(LangText(608).substr(0, 20)), std::string::npos);
            EXPECT_NE(error->Text().find("Twinfold\\v3"), std::string::npos) << error->Text();
        }
        EXPECT_EQ(Stored("Presets", "Count"), c.count);
        EXPECT_EQ(StoredOld("Twinfold\\v3", "PresetsCount"), c.oldCount);
        // The empty hive has no current count and so no preset to look for.
        if (c.count) {
            EXPECT_EQ(Stored("Presets\\0001", "Caption"), TRegData("Mine"s));
        }
    }
}

// Selected is stored as a number from 1, with 0 for none, and loaded as an index from 0, with -1
// for none: a stored 2 becomes 1. Last has a value when no preset is selected and then holds the
// settings to apply instead.
TEST_F(PresetsTest, LoadingOffersTheStoredPresetsAndTheSelection) {
    const std::string two = Presets("\"Count\"=dword:00000002") +
                            Preset("0001", "\"Caption\"=\"One\"") +
                            Preset("0002", "\"Caption\"=\"Two\"");
    // The record holds a caption and filters that must not be applied. What counts are the three
    // switches, the threshold and the two folders.
    const std::string last = Key("Twinfold Pro\\Presets\\Last",
                                 "\"DoSubs\"=dword:00000001\n\"DoHidden\"=dword:00000000\n"
                                 "\"ByContent\"=dword:00000001\n\"Threshold\"=dword:00000003\n"
                                 "\"SrcPath\"=\"/last/src/\"\n\"Dstpath\"=\"/last/dst/\"\n"
                                 "\"Caption\"=\"never read\"\n\"InclFilters\"=\"never read\"");
    // The stored fields of the Last record over the window's own caption and filters.
    const TScanFilters lastApplied =
        Filters("window", true, false, true, 3, "/last/src/", "/last/dst/", "*.txt", "*.bak");
    const std::string untitled = LangText(250);
    struct Case {
        const char* name;
        std::string hive;
        std::vector<std::string> captions;
        int selected;
        std::optional<TScanFilters> last;
        // Key, name and value to be found in the store after loading. Loading writes what was
        // missing, and leaves a Selected it cannot use as it was.
        std::vector<std::tuple<std::string, std::string, TRegData>> storedAfter;
    };
    // With no preset stored, a single default preset is offered while the stored count stays 0,
    // and a missing Selected becomes 1. With presets stored, a missing Selected becomes 0. The box
    // for two presets has its editor entry at 3, so a stored 3 names no preset; hexadecimal 63 is
    // 99, far beyond the box. The dword fffffffc is a count of -4.
    const Case cases[] = {
        {"empty hive: the default preset, selected",
         "",
         {LangText(252)},
         0,
         std::nullopt,
         {{"Presets", "Count", 0u}, {"Presets", "Selected", 1u}}},
        {"count of 0 or less: the default preset",
         Presets("\"Count\"=dword:fffffffc"),
         {LangText(252)},
         0,
         std::nullopt,
         {{"Presets", "Selected", 1u}}},
        {"no preset saved, closed with none: the Last record applied",
         Presets("\"Count\"=dword:00000000\n\"Selected\"=dword:00000000") + last,
         {LangText(252)},
         -1,
         lastApplied,
         {{"Presets", "Selected", 0u}}},
        {"no preset saved, closed with the default preset: selected",
         Presets("\"Count\"=dword:00000000\n\"Selected\"=dword:00000001") + last,
         {LangText(252)},
         0,
         std::nullopt,
         {{"Presets", "Selected", 1u}}},
        {"second preset selected",
         two + Presets("\"Selected\"=dword:00000002"),
         {"One", "Two"},
         1,
         std::nullopt,
         {}},
        {"Selected = 0: no preset, the Last record applied",
         two + last + Presets("\"Selected\"=dword:00000000"),
         {"One", "Two"},
         -1,
         lastApplied,
         {}},
        {"no Selected stored: none, and 0 is stored",
         two,
         {"One", "Two"},
         -1,
         kMainWindow,
         {{"Presets", "Selected", 0u},
          {"Presets\\Last", "DoSubs", 0u},
          {"Presets\\Last", "Threshold", 7u},
          {"Presets\\Last", "Dstpath", "/win/dst/"s}}},
        {"Selected naming the editor entry: none",
         two + Presets("\"Selected\"=dword:00000003"),
         {"One", "Two"},
         -1,
         kMainWindow,
         {}},
        {"Selected beyond the box: none",
         two + Presets("\"Selected\"=dword:00000063"),
         {"One", "Two"},
         -1,
         kMainWindow,
         {}},
        {"Selected that is no number: ignored",
         two + Presets("\"Selected\"=\"abc\""),
         {"One", "Two"},
         -1,
         kMainWindow,
         {{"Presets", "Selected", "abc"s}}},
        {"presets missing within the count: defaults, stored",
         Presets("\"Count\"=dword:00000004\n\"Selected\"=dword:00000001") +
             Preset("0001", "\"Caption\"=\"One\"") + Preset("0004", "\"Caption\"=\"Four\""),
         {"One", untitled, untitled, "Four"},
         0,
         std::nullopt,
         {{"Presets\\0003", "Caption", untitled},
          {"Presets\\0003", "Threshold", 2u},
          {"Presets\\0003", "ExclFilters", "*.lnk,*.url"s},
          {"Presets\\0002", "Dstpath", ""s},
          {"Presets", "Count", 4u}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hive replaces what the case before left. The case without a Selected depends on
        // that: it would otherwise find the Last record of an earlier case instead of the window's
        // settings.
        StoreHive(c.hive);
        const TPresetsLoad load = LoadPresets(kMainWindow);
        EXPECT_EQ(Captions(load.Presets), c.captions);
        EXPECT_EQ(load.Selected, c.selected);
        EXPECT_EQ(load.Last, c.last);
        EXPECT_FALSE(load.Error);
        EXPECT_FALSE(load.Presets.SavingRefused());
        for (const auto& [key, name, data] : c.storedAfter)
            EXPECT_EQ(Stored(key, name), data) << key << "\\" << name;
    }
    // None of these hives counts as damaged, so no problem may be left waiting after the loop, not
    // even for the Selected that is no number.
    EXPECT_FALSE(TakeSettingsProblem());
}

// Follows one list through load, reordering, save and a new start. Keys are numbered by place in
// the list, so after a move a preset is written under another key than the one it was read from.
TEST_F(PresetsTest, PresetValuesComeBackAsStoredAndSaveInListOrder) {
    // Folders that no longer exist, empty filter texts, a negative threshold, texts as Booleans.
    StoreHive(Presets("\"Count\"=dword:00000002\n\"Selected\"=dword:00000001") +
              Preset("0001", "\"Caption\"=\"Gone\"\n\"DoSubs\"=\"False\"\n\"DoHidden\"=\"True\"\n"
                             "\"ByContent\"=dword:00000000\n\"Threshold\"=dword:fffffffb\n"
                             "\"SrcPath\"=" +
                                 Quoted(Utf8(tree.Path("deleted/src/"))) +
                                 "\n"
                                 "\"Dstpath\"=\"/media/unplugged/\"\n\"InclFilters\"=\"\"\n"
                                 "\"ExclFilters\"=\"\"") +
              Preset("0002", "\"Caption\"=\"Second\""));
    // The dword fffffffb reads as -5, and the missing folders come back as written: loading does
    // not check that they exist.
    const TScanFilters gone = Filters("Gone", false, true, false, -5,
                                      Utf8(tree.Path("deleted/src/")), "/media/unplugged/", "", "");
    TPresetsLoad load = LoadPresets(kMainWindow);
    ASSERT_EQ(load.Presets.Count(), 2);
    EXPECT_EQ(load.Presets[0], gone);
    // An empty filter means everything, but it becomes "*" when applied, not in the record. The
    // empty text is therefore saved again as it was.
    EXPECT_EQ(InclFiltersToApply(load.Presets[0]), "*");
    EXPECT_EQ(load.Presets[0].ExclFilters, "");
    EXPECT_EQ(Stored("Presets\\0001", "DoHidden"), TRegData(1u)); // the text became a number

    // Eleven presets, the first two moved to the end, the selection on "Gone".
    TPresetList& list = load.Presets;
    // Adds P3 to P11, nine records after the two loaded ones, so that the numbering passes from
    // 0009 to 000A.
    for (int i = 3; i <= 11; ++i) {
        TScanFilters f;
        f.Caption = "P" + std::to_string(i);
        list.Append(f);
    }
    // The first move puts "Gone" last and the second puts "Second" behind it. The order is then P3
    // to P11, "Gone", "Second", with "Gone" at index 9 and so under key 000A.
    list.Move(0, 10);
    list.Move(0, 10);
    const TPresetsSave save = SavePresets(list, 9);
    EXPECT_FALSE(save.Error);
    EXPECT_EQ(save.PresetToSelect, 9);
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(11u));
    EXPECT_EQ(Stored("Presets\\0009", "Caption"), TRegData("P11"s));
    EXPECT_EQ(Stored("Presets\\000A", "Caption"), TRegData("Gone"s));
    EXPECT_EQ(Stored("Presets\\000A", "Dstpath"), TRegData("/media/unplugged/"s));
    EXPECT_EQ(Stored("Presets\\000A", "ExclFilters"), TRegData(""s));
    EXPECT_EQ(Stored("Presets\\000B", "Caption"), TRegData("Second"s));
    // The destination folder keeps the name's old spelling in every preset.
    for (int number = 1; number <= 11; ++number) {
        // Value names are found without regard to case, so looking up either spelling would
        // succeed. Counting the names as stored shows that the old spelling is there once and no
        // second value stands beside it.
        const std::vector<std::string> names = StoredNames("Presets\\" + PresetKeyName(number));
        EXPECT_EQ(std::count(names.begin(), names.end(), "Dstpath"), 1) << number;
        EXPECT_EQ(std::count(names.begin(), names.end(), "DstPath"), 0) << number;
    }

    // Deleting the last two of five leaves their keys; no selection gives -1.
    Restart();
    TPresetsLoad again = LoadPresets(kMainWindow);
    ASSERT_EQ(again.Presets.Count(), 11);
    EXPECT_EQ(again.Presets[9], gone);
    // Removes from the end until P3, P4 and P5 are left. Saving lowers the count to 3 and leaves
    // the keys after 0003 in place, so 0004 still holds P6 and 000B "Second".
    while (again.Presets.Count() > 3)
        again.Presets.Remove(again.Presets.Count() - 1);
    EXPECT_EQ(SavePresets(again.Presets, -1).PresetToSelect, -1);
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(3u));
    EXPECT_EQ(Stored("Presets\\0004", "Caption"), TRegData("P6"s));
    EXPECT_EQ(Stored("Presets\\000B", "Caption"), TRegData("Second"s));
}

// Staying on one file system is a setting of the preset: read where stored, off where not
// (presets of earlier versions), and written with every preset and the Last record.
TEST_F(PresetsTest, OneFileSystemIsStoredWithThePreset) {
    StoreHive(Presets("\"Count\"=dword:00000002\n\"Selected\"=dword:00000000") +
              Preset("0001", "\"Caption\"=\"Disk only\"\n\"OneFileSystem\"=dword:00000001") +
              Preset("0002", "\"Caption\"=\"Earlier\""));
    // The window's value differs from that of the second preset, which shows that a stored preset
    // without the value gets the default and not the window's setting, while the Last record does
    // take it from the window.
    TScanFilters window = kMainWindow;
    window.OneFileSystem = true;
    TPresetsLoad load = LoadPresets(window);
    ASSERT_EQ(load.Presets.Count(), 2);
    EXPECT_TRUE(load.Presets[0].OneFileSystem);
    EXPECT_FALSE(load.Presets[1].OneFileSystem);
    ASSERT_TRUE(load.Last);
    EXPECT_TRUE(load.Last->OneFileSystem); // the window's own where the Last record has none

    // Swaps the two presets. The setting must go along with its record, so the 1 stored under 0001
    // has to be overwritten with 0.
    load.Presets.Move(0, 1);
    EXPECT_FALSE(SavePresets(load.Presets, 1).Error);
    EXPECT_EQ(Stored("Presets\\0001", "OneFileSystem"), TRegData(0u));
    EXPECT_EQ(Stored("Presets\\0002", "OneFileSystem"), TRegData(1u));
    StorePresetSelection(-1, window);
    EXPECT_EQ(Stored("Presets\\Last", "OneFileSystem"), TRegData(1u));
    Restart();
    // Loads with kMainWindow instead of the changed window, so the value checked below comes from
    // the stored Last record.
    const TPresetsLoad again = LoadPresets(kMainWindow);
    EXPECT_FALSE(again.Presets[0].OneFileSystem);
    EXPECT_TRUE(again.Presets[1].OneFileSystem);
    ASSERT_TRUE(again.Last);
    EXPECT_TRUE(again.Last->OneFileSystem);
}

// A value of a wrong type gives its field the default and adds one line to a single error; the
// other fields of the preset are read as usual. The value as written is remembered with the
// record, so that saving does not replace it with the default the user never chose.
TEST_F(PresetsTest, HandWrittenValuesOfWrongTypesAreReportedOnceAndKept) {
    StoreHive(Presets("\"Count\"=dword:00000002\n\"Selected\"=dword:00000002") +
              Preset("0001", "\"Caption\"=\"Fine\"") +
              Preset("0002", "\"Caption\"=dword:00000005\n\"DoSubs\"=hex:01\n"
                             "\"Threshold\"=\"soon\"\n\"SrcPath\"=dword:00000001\n"
                             "\"Dstpath\"=\"/kept/\""));
    TPresetsLoad load = LoadPresets(kMainWindow);
    ASSERT_EQ(load.Presets.Count(), 2);
    EXPECT_EQ(load.Selected, 1);
    TScanFilters& broken = load.Presets[1];
    EXPECT_EQ(broken.Caption, LangText(250));
    EXPECT_TRUE(broken.DoSubs);
    EXPECT_EQ(broken.Threshold, 2);
    EXPECT_EQ(broken.SrcPath, "");
    EXPECT_EQ(broken.DstPath, "/kept/");
    ASSERT_TRUE(load.Error);
    EXPECT_EQ(load.Error->Kind, TSettingsError::TKind::NotRead);
    // One detail for each of the four unreadable values; "Dstpath" in the same preset is fine and
    // adds none.
    ASSERT_EQ(load.Error->Details.size(), 4u);
    const std::string text = load.Error->Text();
    EXPECT_EQ(text.find(LangText(608).substr(0, 20)), 0u) << text;
    for (const char* name : {"0002\\Caption", "0002\\DoSubs", "0002\\Threshold", "0002\\SrcPath"})
        EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;

    // Saved under another number, the unread values go along as they were written; a field the
    // user changed is saved as changed.
    broken.Threshold = 9;
    load.Presets.Move(1, 0);
    EXPECT_FALSE(SavePresets(load.Presets, 0).Error);
    // Under its new number 0001 the preset has its original dword, bytes and dword again, although
    // the record in memory showed defaults for them.
    EXPECT_EQ(Stored("Presets\\0001", "Caption"), TRegData(5u));
    EXPECT_EQ(Stored("Presets\\0001", "DoSubs"), TRegData(TRegRaw{3, {1}}));
    EXPECT_EQ(Stored("Presets\\0001", "SrcPath"), TRegData(1u));
    EXPECT_EQ(Stored("Presets\\0001", "Threshold"), TRegData(9u));
    EXPECT_EQ(Stored("Presets\\0001", "Dstpath"), TRegData("/kept/"s));
    EXPECT_EQ(Stored("Presets\\0002", "Caption"), TRegData("Fine"s));
}

// When the count cannot be read, the list shows the default preset although others are stored.
// Saving that list would write the default over "Mine", so the list itself carries the refusal and
// SavePresets answers with an error.
TEST_F(PresetsTest, AnUnreadableCountNeverLetsDefaultsReplaceTheStoredPresets) {
    StoreHive(Presets("\"Count\"=hex:02,00\n\"Selected\"=dword:00000001") +
              Preset("0001", "\"Caption\"=\"Mine\""));
    const std::string before = Snapshot();
    ASSERT_NE(before.find("Mine"), std::string::npos) << before;
    const TPresetsLoad load = LoadPresets(kMainWindow);
    EXPECT_EQ(Captions(load.Presets), std::vector<std::string>{LangText(252)});
    EXPECT_EQ(load.Selected, 0);
    ASSERT_TRUE(load.Error);
    EXPECT_NE(load.Error->Text().find("Presets\\Count"), std::string::npos);
    ASSERT_TRUE(load.Presets.SavingRefused());

    const TPresetsSave save = SavePresets(load.Presets, 0);
    EXPECT_EQ(save.PresetToSelect, 0);
    ASSERT_TRUE(save.Error);
    EXPECT_EQ(save.Error->Kind, TSettingsError::TKind::NotSaved);
    EXPECT_NE(save.Error->Text().find(LangText(601).substr(0, 20)), std::string::npos);
    // Equal to the snapshot taken before loading, so neither the load nor the refused save wrote
    // anything, and the count keeps its wrong type.
    EXPECT_EQ(Snapshot(), before);
}

// A count beyond the last stored preset, however large: the presets up to the last stored one,
// nothing made up past it, the count corrected in the store and the correction told once.
TEST_F(PresetsTest, ACountBeyondTheStoredPresetsIsCorrectedAndToldOnce) {
    const std::string three = Preset("0001", "\"Caption\"=\"One\"") +
                              Preset("0002", "\"Caption\"=\"Two\"") +
                              Preset("0003", "\"Caption\"=\"Three\"");
    const std::string untitled = LangText(250);
    struct Case {
        const char* name;
        std::uint32_t count;
        std::string keys;
        std::vector<std::string> captions;
        // The count expected in the store afterwards: the highest number up to the old count that
        // has a key, or 0 without one.
        std::uint32_t corrected;
    };
    // A key counts even without values of its own: "0003\Sub" makes 0003 exist, so 0002 and 0003
    // are filled with defaults. "000a" is 10, but "00011" is not how 17 is written (that is
    // "0011"), so it does not count. With a count of 5, key 0009 lies above it and is not looked
    // at; the highest key within is 3.
    const Case cases[] = {
        {"the largest count", 0x7fffffff, three, {"One", "Two", "Three"}, 3},
        {"a million", 1000000, three, {"One", "Two", "Three"}, 3},
        {"one more than stored", 4, three, {"One", "Two", "Three"}, 3},
        {"a missing preset within stays a default one",
         0x7fffffff,
         Preset("0001", "\"Caption\"=\"One\"") + Preset("0003\\Sub", "\"x\"=\"y\""),
         {"One", untitled, untitled},
         3},
        {"key names in lower case count, other names do not",
         0x7fffffff,
         Preset("0001", "\"Caption\"=\"One\"") + Preset("000a", "\"Caption\"=\"Ten\"") +
             Preset("00011", "\"Caption\"=\"not 17\"") + Preset("Last", "\"Caption\"=\"x\"") +
             Preset("0x0C", "\"Caption\"=\"x\"") + Preset("Zero", "\"Caption\"=\"x\""),
         {"One", untitled, untitled, untitled, untitled, untitled, untitled, untitled, untitled,
          "Ten"},
         10},
        {"keys above the count stay unread",
         5,
         three + Preset("0009", "\"Caption\"=\"Nine\""),
         {"One", "Two", "Three"},
         3},
        {"no preset stored: the default one", 0x7fffffff, "", {LangText(252)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHive(Presets("\"Count\"=" + Dword(c.count) + "\n\"Selected\"=dword:00000001") +
                  c.keys);
        const TPresetsLoad load = LoadPresets(kMainWindow);
        EXPECT_EQ(Captions(load.Presets), c.captions);
        EXPECT_EQ(load.Selected, 0);
        ASSERT_TRUE(load.Error);
        // A single detail that names the old and the corrected count.
        EXPECT_EQ(load.Error->Details,
                  std::vector<std::string>{FormatText(LangText(740), {c.count, c.corrected})});
        EXPECT_NE(load.Error->Text().find(std::to_string(c.count)), std::string::npos)
            << load.Error->Text();
        EXPECT_EQ(Stored("Presets", "Count"), TRegData(c.corrected));
        // The first number after the corrected count has no caption, so no defaults were written
        // past it.
        EXPECT_FALSE(
            Stored("Presets\\" + PresetKeyName(static_cast<int>(c.corrected) + 1), "Caption"));
        // The correction is told through load.Error and must not be waiting here for a second
        // message.
        EXPECT_FALSE(TakeSettingsProblem());

        Restart();
        const TPresetsLoad again = LoadPresets(kMainWindow);
        EXPECT_EQ(Captions(again.Presets), c.captions);
        // The corrected count now fits the stored keys, so the same presets load without a
        // message.
        EXPECT_FALSE(again.Error);
    }
}

// The highest older key is "preset_3", found despite its lower case; "Preset_05" does not count,
// as 5 is written without a leading zero. Number 2 is missing within the count and is taken over
// with its defaults.
TEST_F(PresetsTest, AnOlderCountBeyondItsStoredPresetsTakesOverTheStoredOnes) {
    StoreHive(Key("Twinfold\\v3", "\"PresetsCount\"=dword:7fffffff") +
              Key("Twinfold\\v3\\Preset_1", "\"Title\"=\"Old one\"") +
              Key("Twinfold\\v3\\preset_3", "\"Title\"=\"Old three\"") +
              Key("Twinfold\\v3\\Preset_05", "\"Title\"=\"not five\""));
    const std::optional<TSettingsError> error = MigrateOldPresets();
    // Here the error only tells of the corrected count: the presets were taken over all the same,
    // as the checks below show.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Details, std::vector<std::string>{FormatText(LangText(741), {0x7fffffff, 3})});
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(3u));
    EXPECT_EQ(Stored("Presets\\0001", "Caption"), TRegData("Old one"s));
    EXPECT_EQ(Stored("Presets\\0002", "Caption"), TRegData("Untitled-2"s));
    EXPECT_EQ(Stored("Presets\\0003", "Caption"), TRegData("Old three"s));
    EXPECT_FALSE(Stored("Presets\\0004", "Caption"));
    EXPECT_EQ(StoredOld("Twinfold\\v3", "PresetsCount"), TRegData(0u));
    Restart();
    EXPECT_FALSE(MigrateOldPresets());
}

// The count matches the last stored key, so it needs no correction and the gap between the first
// and the last preset is filled with stored defaults. The size shows up loading whose time grows
// too fast with the number of presets.
TEST_F(PresetsTest, AHundredThousandPresetsLoadWithTheirDefaultsStored) {
#ifdef _WIN32
    // Every default goes to the registry one value at a time, each a call to the registry
    // server under Wine: a hundred thousand presets take many minutes there, two thousand a few
    // seconds.
    constexpr int count = 2000;
#else
    constexpr int count = 100000;
#endif
    // The first and the last preset are stored, all between them are missing.
    StoreHive(Presets("\"Count\"=" + Dword(count) + "\n\"Selected\"=" + Dword(count)) +
              Preset("0001", "\"Caption\"=\"First\"") +
              Preset(PresetKeyName(count), "\"Caption\"=\"Last\""));
    const TPresetsLoad load = LoadPresets(kMainWindow);
    ASSERT_EQ(load.Presets.Count(), count);
    EXPECT_EQ(load.Selected, count - 1);
    EXPECT_EQ(load.Presets[0].Caption, "First");
    EXPECT_EQ(load.Presets[count - 2].Caption, LangText(250));
    EXPECT_EQ(load.Presets[count - 1].Caption, "Last");
    EXPECT_EQ(PresetBoxTexts(load.Presets).size(), std::size_t{count} + 1);
    // The key of the last missing preset: number count - 1, which is index count - 2 in the list.
    const std::string before = "Presets\\" + PresetKeyName(count - 1);
    EXPECT_EQ(Stored(before, "Caption"), TRegData(LangText(250)));
    EXPECT_EQ(Stored(before, "InclFilters"), TRegData("*"s));
    EXPECT_FALSE(load.Error);
}

TEST_F(PresetsTest, FailedSaveIsOneMessageAndTheRecordsStay) {
#ifdef _WIN32
    MakeVolatile("Presets"); // the registry makes no lasting key for a preset below it
    const std::string named = "Presets\\0001";
#else
    // A file cannot have anything below it, so the settings file can be neither made nor written,
    // whatever rights the user has.
    tree.File("plainfile", "x");
    SetSettingsFile(tree.Path("plainfile/registry.reg")); // its folder is a file
    const std::string named = "plainfile";
#endif
    TPresetList list;
    list.Append(DefaultPreset());
    const TPresetsSave save = SavePresets(list, 0);
    ASSERT_TRUE(save.Error);
    EXPECT_EQ(save.Error->Kind, TSettingsError::TKind::NotSaved);
    // A preset has many values, but the failure is told in one detail and not once for each value.
    ASSERT_EQ(save.Error->Details.size(), 1u);
    EXPECT_NE(save.Error->Text().find(named), std::string::npos) << save.Error->Text();
    // The selection comes back and the list keeps its record, so the user's presets are still
    // there for another try.
    EXPECT_EQ(save.PresetToSelect, 0);
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(PresetsTest, ClosingStoresTheSelectionAndWithoutOneTheLastRecord) {
    // Index 1 is stored as 2. With a preset selected, the window's settings are not written to the
    // Last record.
    StorePresetSelection(1, kMainWindow);
    EXPECT_EQ(Stored("Presets", "Selected"), TRegData(2u));
    EXPECT_EQ(Stored("Presets\\Last", "DoSubs"), std::nullopt);

    StorePresetSelection(-1, kMainWindow);
    StoreLastFolders("/shown/src/", "/shown/dst/");
    // Switches, threshold and folders come from the window, but caption and filters are the
    // defaults, not the window's "window", "*.txt" and "*.bak". That fits loading, which takes
    // these three from the window and not from the record.
    const std::pair<const char*, TRegData> last[] = {
        {"Caption", LangText(250)}, {"DoSubs", 0u},        {"DoHidden", 1u},
        {"ByContent", 0u},          {"Threshold", 7u},     {"SrcPath", "/win/src/"s},
        {"Dstpath", "/win/dst/"s},  {"InclFilters", "*"s}, {"ExclFilters", "*.lnk,*.url"s}};
    EXPECT_EQ(Stored("Presets", "Selected"), TRegData(0u));
    for (const auto& [name, data] : last)
        EXPECT_EQ(Stored("Presets\\Last", name), data) << name;
    // The folders shown at closing lie in the program's own key, apart from the folders of the
    // Last record.
    EXPECT_EQ(Stored("", "LastSrcPath"), TRegData("/shown/src/"s));
    EXPECT_EQ(Stored("", "LastDstPath"), TRegData("/shown/dst/"s));
}

// Without saved presets the settings of the last close come back at every start, not the
// default preset's.
TEST_F(PresetsTest, WithoutSavedPresetsTheLastUsedSettingsComeBackAtEachStart) {
    StoreHive("");
    EXPECT_EQ(LoadPresets(kMainWindow).Selected, 0); // the first start: the default preset
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        StorePresetSelection(-1, kMainWindow);
        // These settings differ from kMainWindow in both switches, the way of comparing and the
        // threshold, so the values checked below can only have come from the store.
        const TPresetsLoad load = LoadPresets(Filters("shown", true, false, true, 2, "", "", "*", ""));
        EXPECT_EQ(load.Selected, -1);
        ASSERT_TRUE(load.Last);
        EXPECT_EQ(load.Last->DoSubs, kMainWindow.DoSubs);
        EXPECT_EQ(load.Last->DoHidden, kMainWindow.DoHidden);
        EXPECT_EQ(load.Last->ByContent, kMainWindow.ByContent);
        EXPECT_EQ(load.Last->Threshold, kMainWindow.Threshold);
    }
}

TEST_F(PresetsTest, TheFirstPresetAtStartGivesWayToTheLastFoldersTheSecondDoesNot) {
    const std::string hive =
        Presets("\"Count\"=dword:00000002") +
        Preset("0001", "\"SrcPath\"=\"/first/src/\"\n\"Dstpath\"=\"/first/dst/\"") +
        Preset("0002", "\"SrcPath\"=\"/second/src/\"\n\"Dstpath\"=\"/second/dst/\"") +
        Key("Twinfold Pro", "\"LastSrcPath\"=\"/last/src/\"\n\"LastDstPath\"=\"/last/dst/\"");
    // The stored Selected and whether the last folders are to be restored: with no preset and with
    // the first one they are, with the second its own folders stay.
    const std::pair<std::uint32_t, bool> cases[] = {{0, true}, {1, true}, {2, false}};
    for (const auto& [selected, restores] : cases) {
        SCOPED_TRACE(selected);
        StoreHive(hive + Presets("\"Selected\"=" + Dword(selected)));
        const TPresetsLoad load = LoadPresets(kMainWindow);
        EXPECT_EQ(load.Selected, static_cast<int>(selected) - 1);
        EXPECT_EQ(RestoresLastFolders(load.Selected), restores);
    }
    // The arguments are the folders shown at the moment; they are not used here, as both values
    // are stored.
    const TLastFolders folders = ReadLastFolders("/shown/src/", "/shown/dst/");
    EXPECT_EQ(folders.Src, "/last/src/");
    EXPECT_EQ(folders.Dst, "/last/dst/");

    // A folder value that cannot be read leaves that tree alone; a missing one stores the shown.
    StoreHive(Key("Twinfold Pro", "\"LastSrcPath\"=dword:00000001"));
    const TLastFolders broken = ReadLastFolders("/shown/src/", "/shown/dst/");
    // No value means that the tree is to be left as it is, which differs from an empty path.
    EXPECT_EQ(broken.Src, std::nullopt);
    EXPECT_EQ(broken.Dst, "/shown/dst/");
    EXPECT_EQ(Stored("", "LastDstPath"), TRegData("/shown/dst/"s));
}

} // namespace
