#include "i18n/BuiltinLanguage.h"
#include "i18n/DataFolders.h"
#include "i18n/Format.h"
#include "i18n/Global.h"
#include "i18n/LanguageFile.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Every number the windows, the status bar, the version check and the program's own messages use.
std::set<int> NumbersInUse() {
    std::set<int> numbers;
    auto range = [&](int from, int to) {
        for (int n = from; n <= to; ++n)
            numbers.insert(n);
    };
    range(101, 182);
    range(200, 232);
    numbers.insert({250, 252, 254});
    range(300, 304);
    range(500, 502);
    range(990, 993);
    numbers.insert(995);
    range(600, 608);
    range(610, 615);
    range(620, 623);
    range(630, 631);
    range(670, 679);
    return numbers;
}

std::set<int> GivenNumbers(const std::vector<std::string>& table) {
    std::set<int> numbers;
    for (int n = 0; n < static_cast<int>(table.size()); ++n)
        if (table[static_cast<std::size_t>(n)] != LangPlaceholder(n)) numbers.insert(n);
    return numbers;
}

// The format directives of a text in their order, the places of numbers ("999") included.
std::vector<std::string> Directives(const std::string& text) {
    static const std::regex directive("%(\\d+:)?-?\\d*(\\.\\d+)?[dsfnDSFN]");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), directive);
         it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(ShippedLanguages, EveryFileHoldsEveryNumberOfTheBuiltInLanguage) {
    std::string builtinNote;
    const std::vector<std::string> builtin = FillLanguageTable(BuiltinLanguageBytes(), builtinNote);
    const std::set<int> builtinNumbers = GivenNumbers(builtin);
    EXPECT_EQ(builtinNote, "");
    for (const int n : NumbersInUse())
        EXPECT_TRUE(builtinNumbers.contains(n)) << "built-in lacks " << n;

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TWINFOLD_RESOURCES "Languages"))
        names.insert(platform::Utf8FromNative(entry.path().stem().native()));
    EXPECT_EQ(names, (std::set<std::string>{"Deutsch", "English", "Español", "Français"}));

    SetDataFolderRoot(platform::NativeFromUtf8(TWINFOLD_RESOURCES));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string bytes =
            ReadBytes(platform::NativeFromUtf8(TWINFOLD_RESOURCES "Languages/" + name + ".txt"));
        EXPECT_TRUE(platform::IsValidUtf8(bytes));
        EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF"));

        std::string note;
        LoadLanguage(name, note);
        ASSERT_EQ(CurrentLanguage(), name);
        EXPECT_EQ(GivenNumbers(LangTable()), builtinNumbers);
        if (name == "English") {
            EXPECT_EQ(note, "");
        } else {
            EXPECT_NE(note.find("Twinfold Pro"), std::string::npos) << note;
            EXPECT_EQ(note.find('\n'), std::string::npos) << note;
        }
        for (const int n : builtinNumbers) {
            std::string builtinText = builtin[static_cast<std::size_t>(n)];
            for (std::size_t at; (at = builtinText.find("999")) != std::string::npos;)
                builtinText.replace(at, 3, "%.0n");
            EXPECT_EQ(Directives(LangText(n)), Directives(builtinText))
                << "text " << n << ": " << LangText(n);
        }
    }
    SetDataFolderRoot({});
    ResetLanguage();
}

TEST(ShippedLanguages, EnglishStatusTextsReadAsASentence) {
    std::string note;
    LoadLanguage("English", note); // the copy beside this program
    ASSERT_EQ(CurrentLanguage(), "English");
    const std::string counts = LangText(990) + ": %.0n " + LangText(991) + "  %.0n " +
                               LangText(993) + "  -  " + LangText(992) + ": %.0n " + LangText(991) +
                               "  %.0n " + LangText(993);
    EXPECT_EQ(FormatText(counts, {1234, 0, 2, 0}),
              "Total: 1,234 files,  0 bytes  -  Selected: 2 files,  0 bytes");
    EXPECT_EQ(FormatText(LangText(995) + ": %.2f", {410 / 100.0}, {".", ","}),
              "A newer version is available: 4,10");
    EXPECT_EQ(FormatText(LangText(615), {1234567, 2000000}, {"\u202F", ","}),
              "1\u202F234\u202F567 of 2\u202F000\u202F000 bytes");
    ResetLanguage();
}

TEST(BuiltinLanguage, IsEnglishTxtInflated) {
    EXPECT_EQ(BuiltinLanguageBytes(), ReadBytes(TWINFOLD_RESOURCES "Languages/English.txt"));
    EXPECT_LT(kBuiltinLanguage.Size, kBuiltinLanguage.InflatedSize);

    TEmbeddedZlib wrongLength = kBuiltinLanguage;
    ++wrongLength.InflatedSize;
    EXPECT_FALSE(Inflate(wrongLength));
    const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(Inflate({garbage, sizeof garbage, 100}));
}
