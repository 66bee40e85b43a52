/*
 * Holds the shipped language files, the built-in language and the program's sources against each
 * other. A scan of the sources with regular expressions collects the text numbers in use, and the
 * built-in language must give a text for each. Every shipped file must then give the same numbers
 * as the built-in language, with the same format directives in the same order. The remaining tests
 * check that some English texts join into proper sentences and that the built-in language is the
 * packed form of English.txt. There is no fixture here, so a test that loads a language resets the
 * shared table itself.
 */
#include "i18n/BuiltinLanguage.h"
#include "i18n/DataFolders.h"
#include "i18n/Format.h"
#include "i18n/Global.h"
#include "i18n/LanguageFile.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Binary, because the built-in language is compared with the file byte for byte. A file that
// cannot be opened gives an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The helpers that fetch a language text by the number given as a literal among their arguments.
constexpr std::array<std::string_view, 7> kTextHelpers = {"LangText", "DisplayText", "Text", "Texts",
                                                         "WindowText", "Format", "tab"};

// The three-digit literals among the top-level arguments of the call whose "(" is at `open`, as in
// Texts(acScan, 101, 102) or Text(IsSourceList(n) ? 177 : 179); nested calls are matched on their own.
void ArgumentNumbers(const std::string& code, std::size_t open, std::set<int>& numbers) {
    // Three digits that do not begin with 0 and are not part of something longer: 101 is taken,
    // but not 1000, 100.5 or 0x101. Numbers below 100 are not found by this scan.
    static const std::regex number("^[1-9][0-9][0-9](?![0-9A-Za-z_.])");
    // The bracket at "open" raises this to 1, so 1 means the call's own arguments. Braces and
    // square brackets count as well, which keeps the members of a list or an index out.
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '{' || c == '[') {
            ++depth;
        } else if (c == ')' || c == '}' || c == ']') {
            if (--depth == 0) return;
        } else if (c == '"') {
            // Skips a string literal, stepping over escaped characters, so that brackets and
            // digits inside it do not count.
            for (++i; i < code.size() && code[i] != '"'; ++i)
                if (code[i] == '\\') ++i;
        } else if (depth == 1 && std::isdigit(static_cast<unsigned char>(c)) != 0 &&
                   (std::isalnum(static_cast<unsigned char>(code[i - 1])) == 0 && code[i - 1] != '_')) {
            // Reached only at the first digit of a token. In "101" the "0" follows a digit and is
            // passed over, as is the "1" in a name like "x1". Looking one character back is
            // possible because depth 1 means that the opening bracket has already been read.
            std::smatch m;
            // Eight characters are enough for the three digits and the one after them that the
            // expression looks at.
            const std::string rest = code.substr(i, 8);
            if (std::regex_search(rest, m, number)) numbers.insert(std::stoi(m.str()));
        }
    }
}

// Every text number the program's sources use: the values of the constants and the members of the
// constant tables whose names start with "k" and hold "Text" (kTextApply, kNotReadText,
// kColumnHeaderTexts), and the literals given to the text helpers.
// `helpersSeen` receives the helpers found with a literal, so that a renamed helper shows.
std::set<int> NumbersInUse(std::set<std::string>& helpersSeen) {
    // The second group is either a single number or the whole list in braces, from which the
    // expression below picks the numbers one by one.
    static const std::regex constant(R"(\bk\w*Text\w*\s*(\[[^\]]*\])?\s*=\s*(\{[^}]*\}|[0-9]+))");
    static const std::regex member("[0-9]+");
    std::string alternatives;
    for (const std::string_view helper : kTextHelpers)
        alternatives += (alternatives.empty() ? "" : "|") + std::string(helper);
    // Gives \b(LangText|DisplayText|...)\s*\( with the helpers in the order of the table. The word
    // boundary keeps "Text" from matching the end of "LangText".
    const std::regex call("\\b(" + alternatives + ")\\s*\\(");

    std::set<int> numbers;
    for (const char* part : {"app", "about", "controls", "settings", "i18n", "update", "cli", "pairview"}) {
        // A folder that does not exist makes the iterator throw, so a renamed source folder shows
        // as a failure and not as a smaller set of numbers.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(TWINFOLD_SOURCES + std::string(part))) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string code = ReadBytes(entry.path());
            for (auto it = std::sregex_iterator(code.begin(), code.end(), constant); it != std::sregex_iterator(); ++it) {
                const std::string members = (*it)[2].str();
                for (auto m = std::sregex_iterator(members.begin(), members.end(), member); m != std::sregex_iterator(); ++m)
                    numbers.insert(std::stoi(m->str()));
            }
            for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it) {
                std::set<int> found;
                // The match ends with the opening bracket, so its last character is where
                // ArgumentNumbers has to start.
                ArgumentNumbers(code, static_cast<std::size_t>(it->position() + it->length() - 1), found);
                numbers.insert(found.begin(), found.end());
                // A match without a literal, such as the helper's own declaration, does not count
                // as a use.
                if (!found.empty()) helpersSeen.insert((*it)[1].str());
            }
        }
    }
    return numbers;
}

// A number counts as given when its entry differs from the placeholder, so an empty text is given
// too.
std::set<int> GivenNumbers(const std::vector<std::string>& table) {
    std::set<int> numbers;
    for (int n = 0; n < static_cast<int>(table.size()); ++n)
        if (table[static_cast<std::size_t>(n)] != LangPlaceholder(n)) numbers.insert(n);
    return numbers;
}

// The format directives of a text in their order, the places of numbers ("999") included.
std::vector<std::string> Directives(const std::string& text) {
    // Matches an optional argument index, minus sign, width and precision before the letter, as in
    // "%.0n", "%.2f" or "%1:s".
    static const std::regex directive("%(\\d+:)?-?\\d*(\\.\\d+)?[dsfnDSFN]");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), directive);
         it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}


} // namespace

TEST(ShippedLanguages, EveryFileHoldsEveryNumberOfTheBuiltInLanguage) {
    std::string builtinNote;
    // Filled directly from the built-in bytes, without touching the table that LangText reads.
    const std::vector<std::string> builtin = FillLanguageTable(BuiltinLanguageBytes(), builtinNote);
    const std::set<int> builtinNumbers = GivenNumbers(builtin);
    EXPECT_EQ(builtinNote, "");
    std::set<std::string> helpersSeen;
    const std::set<int> inUse = NumbersInUse(helpersSeen);
    // Each helper in the list must be found at least once with a number. One that is renamed or no
    // longer used has to be changed in kTextHelpers too.
    EXPECT_EQ(helpersSeen, std::set<std::string>(kTextHelpers.begin(), kTextHelpers.end()));
    for (const int n : {101, 200, 252, 621, 622, 718}) // a few the scan must find: each kind of use
        EXPECT_TRUE(inUse.contains(n)) << n;
    for (const int n : inUse) {
        EXPECT_TRUE(builtinNumbers.contains(n)) << "built-in lacks " << n;
        EXPECT_LT(n, kLangTableSize);
    }
    // The program's own table with the built-in language (no file of that name) resolves them.
    std::string ignored;
    LoadLanguage("No such language", ignored);
    ASSERT_EQ(CurrentLanguage(), "");
    for (const int n : inUse) {
        EXPECT_NE(LangText(n), "ID???") << n;
        EXPECT_NE(LangText(n), LangPlaceholder(n));
    }

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TWINFOLD_RESOURCES "Languages"))
        names.insert(platform::Utf8FromNative(entry.path().stem().native()));
    // The exact set of shipped files: a new language has to be added here as well.
    EXPECT_EQ(names, (std::set<std::string>{"Deutsch", "English", "Español", "Français"}));

    // From here on LoadLanguage reads the files in the resource folder, the same ones that
    // ReadBytes checks below.
    SetDataFolderRoot(platform::NativeFromUtf8(TWINFOLD_RESOURCES));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string bytes =
            ReadBytes(platform::NativeFromUtf8(TWINFOLD_RESOURCES "Languages/" + name + ".txt"));
        EXPECT_TRUE(platform::IsValidUtf8(bytes));
        // The files carry no byte-order mark, so the decoder has to recognize them as UTF-8 by
        // their bytes.
        EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF"));

        std::string note;
        LoadLanguage(name, note);
        ASSERT_EQ(CurrentLanguage(), name);
        // Compares both ways: a number that a translation lacks fails, and so does one that the
        // built-in language does not have.
        EXPECT_EQ(GivenNumbers(LangTable()), builtinNumbers);
        if (name == "English") {
            EXPECT_EQ(note, "");
        } else {
            // A translation's note must name the program and stay on one line.
            EXPECT_NE(note.find("Twinfold Pro"), std::string::npos) << note;
            EXPECT_EQ(note.find('\n'), std::string::npos) << note;
        }
        for (const int n : builtinNumbers) {
            std::string builtinText = builtin[static_cast<std::size_t>(n)];
            // LangText has already turned "999" into "%.0n", but this table holds the raw text, so
            // the same replacement is made before comparing. The loop ends because what it puts in
            // holds no nines.
            for (std::size_t at; (at = builtinText.find("999")) != std::string::npos;)
                builtinText.replace(at, 3, "%.0n");
            // The program passes the same arguments whatever the language, so a translation with
            // other directives, or the same in another order, would not fit them.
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
    // Puts the line together from single words and "%.0n" places, so it shows whether the texts
    // still fit each other after one of them is edited.
    const std::string counts = LangText(990) + ": %.0n " + LangText(991) + "  %.0n " +
                               LangText(993) + "  -  " + LangText(992) + ": %.0n " + LangText(991) +
                               "  %.0n " + LangText(993);
    EXPECT_EQ(FormatText(counts, {1234, 0, 2, 0}),
              "Total: 1,234 files,  0 bytes  -  Selected: 2 files,  0 bytes");
    // The last argument gives the thousands separator and then the decimal one: 4.1 with two
    // decimals becomes "4,10".
    EXPECT_EQ(FormatText(LangText(995) + ": %.2f", {410 / 100.0}, {".", ","}),
              "A newer version is available: 4,10");
    // Here the thousands separator is U+202F, a narrow space that takes several bytes in UTF-8, so
    // it must be inserted as a string and not as one character.
    EXPECT_EQ(FormatText(LangText(615), {1234567, 2000000}, {"\u202F", ","}),
              "1\u202F234\u202F567 of 2\u202F000\u202F000 bytes");
    ResetLanguage();
}

TEST(BuiltinLanguage, IsEnglishTxtInflated) {
    // Equal to the last byte, so after a change to English.txt the packed copy has to be made
    // again.
    EXPECT_EQ(BuiltinLanguageBytes(), ReadBytes(TWINFOLD_RESOURCES "Languages/English.txt"));
    EXPECT_LT(kBuiltinLanguage.Size, kBuiltinLanguage.InflatedSize);

    // A copy that claims one byte more than the data gives. Inflate has to report failure and not
    // return a text of another length.
    TEmbeddedZlib wrongLength = kBuiltinLanguage;
    ++wrongLength.InflatedSize;
    EXPECT_FALSE(Inflate(wrongLength));
    const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bytes that are not a zlib stream must lead to a failure result as well.
    EXPECT_FALSE(Inflate({garbage, sizeof garbage, 100}));
}
