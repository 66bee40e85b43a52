#include "settings/Hive.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

constexpr const char* kBase = "HKEY_CURRENT_USER\\Software\\Brindlewick\\Twinfold Pro";

std::string Key(const std::string& below = {}) {
    return below.empty() ? kBase : kBase + ("\\" + below);
}

TEST(Hive, HandEditedFileReadsBackAsWritten) {
    // The layout a user may leave behind: a comment before the first key, keys out of order,
    // short dword forms, a comment line between values, a comment after a value, a byte list
    // going on over two lines, escaped quotes and backslashes, a text with a line break.
    const std::string file =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "; copied from the old machine\n"
        "[HKEY_CURRENT_USER\\Software\\Brindlewick\\Twinfold Pro\\Presets\\0001]\n"
        "\"Caption\"=\"Say \\\"hi\\\" to C:\\\\Temp\\\\\"\n"
        "\"Threshold\"=dword:2\n"
        "; the raw bytes stay as they are\n"
        "\"Blob\"=hex:01,02,\\\n"
        "  ff\n"
        "\"Multi\"=hex(7):41,00,00,00,00,00\n"
        "@=\"default value\"\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Brindlewick\\Twinfold Pro]\n"
        "\"ShowTips\"=dword:00000001 ; on\n"
        "\"LastSrcPath\"=\"first line\n"
        "second line\"\n"
        "\n";
    THive hive = THive::Parse(file);

    EXPECT_EQ(*hive.FindValue(Key("Presets\\0001"), "Caption"),
              TRegData("Say \"hi\" to C:\\Temp\\"s));
    EXPECT_EQ(*hive.FindValue(Key("Presets\\0001"), "Threshold"), TRegData(2u));
    EXPECT_EQ(*hive.FindValue(Key("Presets\\0001"), "Blob"),
              TRegData(TRegRaw{3, {0x01, 0x02, 0xff}}));
    EXPECT_EQ(*hive.FindValue(Key("Presets\\0001"), "Multi"),
              TRegData(TRegRaw{7, {0x41, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(*hive.FindValue(Key("Presets\\0001"), ""), TRegData("default value"s));
    EXPECT_EQ(*hive.FindValue(Key(), "ShowTips"), TRegData(1u));
    EXPECT_EQ(*hive.FindValue(Key(), "LastSrcPath"), TRegData("first line\nsecond line"s));
    EXPECT_EQ(hive.ValueCount(), 7u);
    EXPECT_EQ(hive.Keys(), (std::vector<std::string>{Key("Presets\\0001"), Key()}));
    const std::vector<std::pair<std::string, TRegData>> preset = {
        {"Caption", "Say \"hi\" to C:\\Temp\\"s},
        {"Threshold", 2u},
        {"Blob", TRegRaw{3, {0x01, 0x02, 0xff}}},
        {"Multi", TRegRaw{7, {0x41, 0, 0, 0, 0, 0}}},
        {"", "default value"s}};
    EXPECT_EQ(hive.Values(Key("Presets\\0001")), preset);

    // Written back unchanged, the file comes out as it went in.
    EXPECT_EQ(hive.Serialise(), file);

    // A changed value gets the standard form; every other line stays as the user wrote it.
    hive.SetValue(Key("Presets\\0001"), "Threshold", 10u);
    hive.SetValue(Key("Presets\\0001"), "Caption", "Say \"hi\" to C:\\Temp\\"s); // same value
    std::string expected = file;
    expected.replace(expected.find("dword:2\n"), 8, "dword:0000000a\n");
    EXPECT_EQ(hive.Serialise(), expected);
}

TEST(Hive, ImportRulesCarriageReturnsAndLetterCase) {
    const std::string file =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Old]\r\n"
        "\"x\"=\"y\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\Old\\Child]\r\n"
        "\"x\"=\"y\"\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
        "\"ignored\"=\"below a deleted key\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\Brindlewick\\Twinfold Pro\\\\Presets\\]\r\n"
        "\"Count\"=dword:00000001\r\n"
        "\"Gone\"=\"x\"\r\n"
        "\"Gone\"=-\r\n"
        "\"Count\"=DWORD:00000003\r\n"
        "[hkey_current_user\\software\\brindlewick\\twinfold pro\\presets]\r\n"
        "\"Selected\"=dword:00000002\r\n"
        "\"Blob\"=hex:01,\\\r\n"
        "  02\r\n";
    THive hive = THive::Parse(file);
    EXPECT_FALSE(hive.KeyExists("HKEY_CURRENT_USER\\Software\\Old"));
    EXPECT_FALSE(hive.KeyExists("HKEY_CURRENT_USER\\Software\\Old\\Child"));
    EXPECT_EQ(hive.FindValue(Key("Presets"), "Gone"), nullptr);
    EXPECT_EQ(*hive.FindValue(Key("Presets"), "Count"), TRegData(3u)); // the later line wins
    EXPECT_EQ(*hive.FindValue(Key("PRESETS"), "selected"), TRegData(2u));
    EXPECT_EQ(*hive.FindValue(Key("Presets"), "Blob"), TRegData(TRegRaw{3, {1, 2}}));
    EXPECT_TRUE(hive.KeyExists("HKEY_CURRENT_USER\\Software\\Brindlewick")); // a parent
    EXPECT_EQ(hive.ValueCount(), 3u);
    // What an import leaves: one key under its first spelling, the values in the order of the
    // file, the removed ones gone.
    EXPECT_EQ(hive.Keys(), std::vector<std::string>{Key("Presets")});
    const std::vector<std::pair<std::string, TRegData>> presets = {
        {"Count", 3u}, {"Selected", 2u}, {"Blob", TRegRaw{3, {1, 2}}}};
    EXPECT_EQ(hive.Values(Key("PRESETS")), presets);
    EXPECT_TRUE(hive.Values("HKEY_CURRENT_USER\\Software\\Old").empty());

    // The second spelling of a key joins the first; the file keeps one section for it.
    const std::string out = hive.Serialise();
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(THive::Parse(out).ValueCount(), 3u);
    EXPECT_EQ(out.find("hkey_current_user"), std::string::npos) << out;
}

TEST(Hive, EveryValueSurvivesWritingAndReading) {
    const std::vector<std::pair<std::string, TRegData>> values = {
        {"Plain", "text"s},
        {"Empty", ""s},
        {"Quotes", "\"quoted\" and \\\"escaped\\\""s},
        {"TrailingBackslash", "C:\\"s},
        {"LineBreaks", "one\ntwo\r\nthree\r"s},
        {"NotUtf8", "caf\xe9 \xff\xfe"s},
        {"Utf8", "Fran\xc3\xa7"
                 "ais"s},
        {"Zero", 0u},
        {"AllBits", 0xffffffffu},
        {"NoBytes", TRegRaw{3, {}}},
        {"ManyBytes", TRegRaw{3, std::vector<std::uint8_t>(100, 0xab)}},
        {"Qword", TRegRaw{11, {1, 2, 3, 4, 5, 6, 7, 8}}},
        {"", "the default value"s},
        {"Name with \"quotes\" and \\", 7u},
        {"; not a comment", "x"s},
    };
    THive hive;
    for (const auto& [name, data] : values) hive.SetValue(Key("Values"), name, data);
    const THive back = THive::Parse(hive.Serialise());
    for (const auto& [name, data] : values) {
        const TRegData* found = back.FindValue(Key("Values"), name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(*found, data) << name;
    }
    EXPECT_EQ(back.ValueCount(), values.size());
    EXPECT_EQ(RegTypeName(TRegRaw{11, {}}), "REG_QWORD written as hex(b)");
}

// Names and texts with line breaks: written with \r and \n as the registry editor exports them,
// they read back the same after any number of saves, whether the value was set or kept as read.
// Line breaks written raw inside quotes (earlier versions did so) still read as they stand, with
// LF or CR LF line ends, and a backslash before any other letter is still a backslash.
TEST(Hive, NamesAndTextsWithLineBreaksKeepThemOverEverySave) {
    const std::vector<std::string> names = {"a\r\nb", "a\nb", "a\rb", "end\r", "\r\n", "\\r"};
    THive hive;
    for (const std::string& name : names) {
        hive.SetValue(Key("Set"), name, 1u);
        hive.SetValue(Key("Set"), "text of " + name, name);
    }
    const std::string written = hive.Serialise();
    EXPECT_NE(written.find("\"a\\r\\nb\"=dword:00000001\n"), std::string::npos) << written;
    std::string text = written;
    for (int save = 0; save < 3; ++save) {
        const THive back = THive::Parse(text);
        for (const std::string& name : names) {
            const TRegData* number = back.FindValue(Key("Set"), name);
            const TRegData* same = back.FindValue(Key("Set"), "text of " + name);
            ASSERT_NE(number, nullptr) << save << ": " << name;
            ASSERT_NE(same, nullptr) << save << ": " << name;
            EXPECT_EQ(*number, TRegData(1u));
            EXPECT_EQ(*same, TRegData(name));
        }
        EXPECT_EQ(back.ValueCount(), 2 * names.size());
        text = back.Serialise();
    }

    for (const char* lineEnd : {"\n", "\r\n"}) {
        const std::string end = lineEnd;
        const std::string file = std::string(THive::kHeader) + end + "[" + Key("Old") + "]" + end +
                                 "\"two" + end + "lines\"=dword:00000002" + end +
                                 "\"Path\"=\"C:\\temp\\x\"" + end + "\"Text\"=\"one" + end +
                                 "two\"" + end;
        THive old = THive::Parse(file);
        old.SetValue(Key("Old"), "Other", 3u); // a save of the key: the values read stay as read
        for (const THive& h : {old, THive::Parse(old.Serialise()),
                               THive::Parse(THive::Parse(old.Serialise()).Serialise())}) {
            const TRegData* number = h.FindValue(Key("Old"), "two" + end + "lines");
            ASSERT_NE(number, nullptr) << h.Serialise();
            EXPECT_EQ(*number, TRegData(2u));
            EXPECT_EQ(*h.FindValue(Key("Old"), "Path"), TRegData("C:\\temp\\x"s));
            EXPECT_EQ(*h.FindValue(Key("Old"), "Text"), TRegData("one" + end + "two"));
        }
    }
}

TEST(Hive, FilesThatAreNoRegistryExportSayWhereAndWhy) {
    struct Case {
        std::string text;
        int line;
        const char* says;
    };
    const std::string header = "Windows Registry Editor Version 5.00\n";
    const std::string key = "[HKEY_CURRENT_USER\\Software\\X]\n";
    const Case cases[] = {
        {"some notes\n", 1, "first line"},
        {"REGEDIT4\n", 1, "REGEDIT4"},
        {"\xFF\xFEW\0i\0"s, 1, "UTF-16"},
        {header + "\"Early\"=\"x\"\n", 2, "before the first key"},
        {header + key + "Count=dword:1\n", 3, "expected a key"},
        {header + key + "\"Count\"=dword:xyz\n", 3, "hexadecimal"},
        {header + key + "\"Count\"=dword:123456789\n", 3, "hexadecimal"},
        {header + key + "\"Count\"=dword:\n", 3, "hexadecimal"},
        {header + key + "\"Count\" dword:1\n", 3, "expected ="},
        {header + key + "\"Count\"=42\n", 3, "after ="},
        {header + key + "\"Caption\"=\"open\n\"Other\"=dword:1\n", 3, "closing quote"},
        {header + key + "\n\"Caption\"=\"never closed\n\n", 4, "closing quote"},
        {header + key + "\"Caption\"=\"a\" b\n", 3, "unexpected text"},
        {header + key + "\"Blob\"=hex:01,0g\n", 3, "unexpected text"},
        {header + key + "\"Blob\"=hex(7:00\n", 3, "closing )"},
        {header + key + "\"Blob\"=hex:01,\\ 02\n", 3, "backslash"},
        {header + "[HKEY_CURRENT_USER\\Software\\X\n", 2, "closing ]"},
        {header + "[\\\\]\n", 2, "empty key name"},
        {header + "[HKEY_CURRENT_USER\\X] extra\n", 2, "after the key name"},
    };
    for (const Case& c : cases) {
        try {
            THive::Parse(c.text);
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const EHiveSyntax& e) {
            EXPECT_EQ(e.Line(), c.line) << c.text << "\n" << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(THive::Parse("").ValueCount(), 0u);
    EXPECT_EQ(THive::Parse("\n  \n").ValueCount(), 0u);
}

} // namespace
