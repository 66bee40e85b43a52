/*
 * Checks how setting paths turn into registry keys and how typed reads and writes treat what the
 * store holds. The first test works on strings alone. The fixture tests call the RegRead and
 * RegWrite functions, often on a value planted with StoreByHand, and then look at the raw value
 * through Stored, since a read may change the store: it saves a missing default or turns a text
 * into a dword. A conversion is right only when both the returned value and the value left behind
 * are.
 */
#include "settings/RegistryUtils.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

namespace {

using namespace std::string_literals;

// SplitSettingPath cuts at the last backslash and leaves ".." in the sub key; SettingKeyPath
// resolves it against the base key. For "..\..\Other\V" the sub key is "\..\..\Other"; two climbs
// from Software\Brindlewick\Twinfold Pro leave Software, so the key is Software\Other.
TEST(SettingPaths, AddressTheirKeysAndValues) {
    struct Case {
        const char* path;
        const char* subKey;
        const char* valueName;
        const char* key; // below HKEY_CURRENT_USER
    };
    // A leading backslash changes the sub key but not the key: "ShowTips" has an empty sub key and
    // "\Language" a single backslash, yet both lie in the base key. A path that ends in a
    // backslash names the value with the empty name.
    const Case cases[] = {
        {"ShowTips", "", "ShowTips", "Software\\Brindlewick\\Twinfold Pro"},
        {"\\Language", "\\", "Language", "Software\\Brindlewick\\Twinfold Pro"},
        {"Presets\\Count", "\\Presets", "Count", "Software\\Brindlewick\\Twinfold Pro\\Presets"},
        {"Presets\\000A\\Dstpath", "\\Presets\\000A", "Dstpath",
         "Software\\Brindlewick\\Twinfold Pro\\Presets\\000A"},
        {"Columns\\sMissing_0F", "\\Columns", "sMissing_0F",
         "Software\\Brindlewick\\Twinfold Pro\\Columns"},
        {"..\\Twinfold\\v3\\PresetsCount", "\\..\\Twinfold\\v3", "PresetsCount",
         "Software\\Brindlewick\\Twinfold\\v3"},
        {"..\\Twinfold\\v3\\Preset_12\\Path_1", "\\..\\Twinfold\\v3\\Preset_12", "Path_1",
         "Software\\Brindlewick\\Twinfold\\v3\\Preset_12"},
        {"..\\Maker", "\\..", "Maker", "Software\\Brindlewick"},
        {"..\\..\\Other\\V", "\\..\\..\\Other", "V", "Software\\Other"},
        // Climbing stops at the first component of the base key.
        {"..\\..\\..\\..\\Deep\\V", "\\..\\..\\..\\..\\Deep", "V", "Software\\Deep"},
        // Only whole ".." components at the front climb.
        {"..old\\V", "\\..old", "V", "Software\\Brindlewick\\Twinfold Pro\\..old"},
        {"A\\..\\B\\V", "\\A\\..\\B", "V", "Software\\Brindlewick\\Twinfold Pro\\A\\..\\B"},
        {"Presets\\", "\\Presets", "", "Software\\Brindlewick\\Twinfold Pro\\Presets"},
        {"", "", "", "Software\\Brindlewick\\Twinfold Pro"},
    };
    for (const Case& c : cases) {
        const TSettingPath split = SplitSettingPath(c.path);
        EXPECT_EQ(split.SubKey, c.subKey) << c.path;
        EXPECT_EQ(split.ValueName, c.valueName) << c.path;
        EXPECT_EQ(SettingKeyPath(split.SubKey), "HKEY_CURRENT_USER\\"s + c.key) << c.path;
    }
}

// The rules of the store, the same on both platforms: over the hive file on Linux, over the
// registry on Windows.
using RegistryUtilsTest = SettingsSandboxTest;

// Reading a missing value also writes its default to the store: texts as texts, integers and
// booleans as dwords.
TEST_F(RegistryUtilsTest, MissingValuesStoreTheirDefaults) {
    EXPECT_EQ(RegReadInt("Presets\\Count", 0), 0);
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(0u));

    // This path climbs out of the program's own key, so its default must be stored in the
    // neighbouring key too, which StoredAt addresses by its full path.
    EXPECT_EQ(RegReadInt("..\\Twinfold\\v3\\PresetsCount", 0), 0);
    EXPECT_EQ(StoredAt("Software\\Brindlewick\\Twinfold\\v3", "PresetsCount"), TRegData(0u));

    EXPECT_EQ(RegReadStr("\\Language", "Deutsch"), "Deutsch");
    EXPECT_TRUE(RegReadBool("ShowTips", true));
    EXPECT_EQ(RegReadInt("MainWindow\\WinLeft", -20), -20);
    EXPECT_EQ(Stored("", "Language"), TRegData("Deutsch"s));
    EXPECT_EQ(Stored("", "ShowTips"), TRegData(1u));
    // A negative integer is stored as its 32-bit two's complement: 2^32 - 20 = 0xffffffec.
    EXPECT_EQ(Stored("MainWindow", "WinLeft"), TRegData(0xffffffecu));

    // Once stored, the default of a later read no longer counts.
    EXPECT_EQ(RegReadStr("\\Language", "English"), "Deutsch");
    EXPECT_TRUE(RegReadBool("ShowTips", false));
    EXPECT_FALSE(TakeSettingsProblem());
}

// Each case overwrites the same value, reads it once and checks what is stored afterwards. An Int
// or Bool read that succeeds on a text replaces it with a dword, so "-7" becomes 0xfffffff9; a
// read that throws leaves the value as it was.
TEST_F(RegistryUtilsTest, ReadsConvertTextsAndFailAsTheyMust) {
    enum class Op { Str, Int, Bool };
    struct Case {
        const char* stored; // the value as written by hand, in the registry export form
        Op op;
        std::string result; // what the read returns, or the error kind
        TRegData after;     // the value stored afterwards
    };
    const std::string wrongType = "WrongType", notANumber = "NotANumber";
    // Type 3 is binary. The four bytes would make 15 as a little-endian dword, as the hex(4) case
    // shows, but the type decides and not the length, so number reads refuse them.
    const TRegData binary = TRegRaw{3, {0x0f, 0, 0, 0}};
    // For Bool the one true text is "True" in exactly this case; "true", "1" and the empty text
    // give false without an error. Int also takes "True" and "False", but throws on "false" and on
    // the empty text. A dword read as Bool is true when it is not zero and keeps its number, here
    // 5.
    const Case cases[] = {
        {"\"True\"", Op::Bool, "true", 1u},
        {"\"true\"", Op::Bool, "false", 0u},
        {"\"yes\"", Op::Bool, "false", 0u},
        {"\"1\"", Op::Bool, "false", 0u},
        {"\"\"", Op::Bool, "false", 0u},
        {"dword:00000005", Op::Bool, "true", 5u},
        {"dword:00000000", Op::Bool, "false", 0u},
        {"\"15\"", Op::Int, "15", 15u},
        {"\"False\"", Op::Int, "0", 0u},
        {"\"True\"", Op::Int, "1", 1u},
        {"\"-7\"", Op::Int, "-7", 0xfffffff9u},
        {"\"+3\"", Op::Int, "3", 3u},
        {"\"2147483647\"", Op::Int, "2147483647", 0x7fffffffu},
        {"dword:ffffffff", Op::Int, "-1", 0xffffffffu},
        {"hex(4):0f,00,00,00", Op::Int, "15", TRegRaw{4, {0x0f, 0, 0, 0}}},
        {"\"false\"", Op::Int, notANumber, "false"s},
        {"\"abc\"", Op::Int, notANumber, "abc"s},
        {"\"15 \"", Op::Int, notANumber, "15 "s},
        {"\"\"", Op::Int, notANumber, ""s},
        {"\"2147483648\"", Op::Int, notANumber, "2147483648"s},
        {"\"+-1\"", Op::Int, notANumber, "+-1"s},
        // Texts the system's conversion reads: leading spaces, "$", "0x" and "x" before
        // hexadecimal digits.
        {"\" 15\"", Op::Int, "15", 15u},
        {"\"$1F\"", Op::Int, "31", 31u},
        {"\"0x10\"", Op::Int, "16", 16u},
        // An expandable text reads as its text, nothing expanded: "%A%", "15", "True".
        {"hex(2):25,00,41,00,25,00,00,00", Op::Str, "%A%",
         TRegRaw{2, {0x25, 0, 0x41, 0, 0x25, 0, 0, 0}}},
        {"hex(2):31,00,35,00,00,00", Op::Int, "15", 15u},
        {"hex(2):54,00,72,00,75,00,65,00,00,00", Op::Bool, "true", 1u},
        {"hex(2):", Op::Str, "", TRegRaw{2, {}}},
        {"hex:0f,00,00,00", Op::Int, wrongType, binary},
        {"hex:0f,00,00,00", Op::Bool, wrongType, binary},
        {"hex:0f,00,00,00", Op::Str, wrongType, binary},
        {"hex(7):41,00,00,00,00,00", Op::Str, wrongType, TRegRaw{7, {0x41, 0, 0, 0, 0, 0}}},
        {"hex(b):01,00,00,00,00,00,00,00", Op::Int, wrongType,
         TRegRaw{11, {1, 0, 0, 0, 0, 0, 0, 0}}},
        {"dword:00000002", Op::Str, wrongType, 2u},
        {"\"text\"", Op::Str, "text", "text"s},
    };
    for (const Case& c : cases) {
        StoreByHand("Value", ExportedValue(c.stored));
        std::string result;
        try {
            // No case expects "default" or 99, so a read that fell back on its default instead of
            // converting or throwing would show.
            switch (c.op) {
            case Op::Str:
                result = RegReadStr("Value", "default");
                break;
            case Op::Int:
                result = std::to_string(RegReadInt("Value", 99));
                break;
            case Op::Bool:
                result = RegReadBool("Value", true) ? "true" : "false";
                break;
            }
        } catch (const ERegistryError& e) {
            // An error of another kind puts its message into the result, which matches no case and
            // is printed with the failure.
            result = e.Kind() == ERegistryError::TKind::WrongType    ? wrongType
                     : e.Kind() == ERegistryError::TKind::NotANumber ? notANumber
                                                                     : e.what();
            EXPECT_NE(std::string(e.what()).find("Twinfold Pro\\Value"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(result, c.result) << c.stored;
        EXPECT_TRUE(SameValue(Stored("", "Value"), c.after)) << c.stored;
    }
}

// Integer texts as the system's text-to-integer conversion reads them; a text it refuses stays
// stored as it is.
TEST_F(RegistryUtilsTest, IntegerTextsReadAsTheSystemsConversionReadsThem) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value; // none: refused
    };
    // The range check applies to the signed result: "-$80000000" fits as INT32_MIN, while
    // "$80000000" would be 2147483648, one above INT32_MAX, and is refused instead of wrapping
    // round to a negative number. Leading zeros do not count, so sixteen hexadecimal digits can
    // still give 255. Spaces may lead, but a tab, or a space after the sign or the digits, is
    // refused.
    const Case cases[] = {
        {"15", 15},
        {"  15", 15},
        {" -7", -7},
        {"+3", 3},
        {"007", 7},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"$1F", 31},
        {"$1f", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"x1F", 31},
        {"X1F", 31},
        {"-$1F", -31},
        {"+$10", 16},
        {"  $7FFFFFFF", INT32_MAX},
        {"-$80000000", INT32_MIN},
        {"$00000000000000FF", 255},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$80000000", std::nullopt},
        {"$FFFFFFFF", std::nullopt},
        {"15 ", std::nullopt},
        {"\t15", std::nullopt},
        {"- 7", std::nullopt},
        {"1F", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"$-1", std::nullopt},
        {"$G", std::nullopt},
        {"0$1F", std::nullopt},
        {"1.5", std::nullopt},
        {"1,000", std::nullopt},
        {" ", std::nullopt},
    };
    for (const Case& c : cases) {
        StoreByHand("Number", std::string(c.text));
        if (c.value) {
            EXPECT_EQ(RegReadInt("Number", 99), *c.value) << '"' << c.text << '"';
            // The text is gone after a successful read; the dword holds the same bits, for -31 the
            // number 0xffffffe1.
            EXPECT_EQ(Stored("", "Number"), TRegData(static_cast<std::uint32_t>(*c.value)))
                << c.text;
        } else {
            EXPECT_THROW(RegReadInt("Number", 99), ERegistryError) << '"' << c.text << '"';
            EXPECT_EQ(Stored("", "Number"), TRegData(std::string(c.text))) << c.text;
        }
    }
}

// A write does not look at the old type: the binary value, which would make a read throw
// WrongType, is simply replaced. Names match in any letter case, so writing ShowTips changes
// showtips and adds no second value.
TEST_F(RegistryUtilsTest, WritesReplaceValuesWhateverTheirTypeOrLetterCase) {
    StoreByHand("showtips", "True"s);
    StoreByHand("Presets", TRegRaw{3, {1}});
    RegWriteInt("ShowTips", 0);
    RegWriteStr("Presets", "now text");
    RegWriteBool("Silent", true);
    // Quotes and the final backslash have a meaning of their own in the hive's text form;
    // unescaped, they would end the value early or swallow its closing quote. The bytes \xc3\xa9
    // are one UTF-8 letter, and the escape stops there because "m" is no hexadecimal digit.
    const std::string path = kWindows ? "C:\\Users\\\xc3\xa9mile\\Fotos \"2024\"\\" : "/home/user/Fotos \"2024\"\\";
    RegWriteStr("LastSrcPath", path);
    std::vector<std::string> names = StoredNames();
    // The order of the stored names is not under test. Sorting goes by byte, which puts capitals
    // before small letters and so showtips last.
    std::sort(names.begin(), names.end());
    // The first spelling of a name stays, as the registry keeps it.
    EXPECT_EQ(names, (std::vector<std::string>{"LastSrcPath", "Presets", "Silent", "showtips"}));
    EXPECT_EQ(Stored("", "ShowTips"), TRegData(0u));
    EXPECT_EQ(Stored("", "Presets"), TRegData("now text"s));
    EXPECT_EQ(Stored("", "Silent"), TRegData(1u));
    EXPECT_EQ(RegReadStr("LastSrcPath", ""), path);
    EXPECT_EQ(Stored("", "LastSrcPath"), TRegData(path));
    EXPECT_FALSE(RegReadBool("SHOWTIPS", true));
#ifndef _WIN32
    EXPECT_THROW(RegWriteInt("Two\nLines\\Value", 1),
                 std::invalid_argument); // no hive file could hold it
#endif
}

} // namespace
