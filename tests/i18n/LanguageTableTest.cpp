/*
 * Checks how the bytes of a language file become a table of numbered texts and how those texts are
 * looked up. The decoding and line tests work on bytes in memory, through DecodeLanguageBytes or
 * the helper Fill. The others go through LoadLanguage, which looks for the named file in the
 * Languages folder below the data folder root and replaces the table that LangText reads. Root and
 * table are shared by the whole process, so those tests use a fixture that puts both back, and a
 * test with its own files has to set the root before it loads.
 */
#include "i18n/BuiltinLanguage.h"
#include "i18n/DataFolders.h"
#include "i18n/Global.h"
#include "i18n/LanguageFile.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Loads through the real file search; puts the global table back afterwards.
class LanguageTable : public ::testing::Test {
  protected:
    // Without the reset, a table loaded by one test would still be there for the next, and the
    // test of lookups before the first load would depend on the order of the tests.
    void TearDown() override {
        SetDataFolderRoot({});
        ResetLanguage();
    }
};

// Table and note from one run of FillLanguageTable, kept together so that a test can check both.
struct TFilled {
    std::vector<std::string> Table;
    std::string Note;
};

// The note goes in as well as out: FillLanguageTable gets the caller's text and may change it. It
// is empty by default because a note that already holds text takes nothing from the file.
TFilled Fill(std::string_view bytes, std::string note = {}) {
    TFilled out;
    out.Note = std::move(note);
    out.Table = FillLanguageTable(bytes, out.Note);
    return out;
}

} // namespace

TEST_F(LanguageTable, EveryLookupBeforeTheFirstLoadIsUnknown) {
    EXPECT_TRUE(LangTable().empty());
    // The name is "English" although nothing is loaded; the empty table is what shows the state.
    EXPECT_EQ(CurrentLanguage(), "English");
    EXPECT_EQ(LangText(0), "ID???");
    EXPECT_EQ(LangText(101), "ID???");
}

TEST_F(LanguageTable, OneFixtureFilePerEncoding) {
    struct Case {
        const char* name;
        bool hasSmile; // the Windows-1252 file cannot hold U+1F600
    } cases[] = {{"Utf8Bom", true},
                 {"Utf8", true},
                 {"Utf16LE", true},
                 {"Utf16BE", true},
                 {"Windows1252", false}};
    SetDataFolderRoot(platform::NativeFromUtf8(TWINFOLD_I18N_FIXTURES));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh note for each file, since one still filled from the file before would be kept.
        std::string note;
        LoadLanguage(c.name, note);
        EXPECT_EQ(CurrentLanguage(), c.name);
        EXPECT_EQ(note, "Fixture note");
        EXPECT_EQ(LangText(101), "Größe – 5 €");
        EXPECT_EQ(LangText(102), "erste\r\nzweite");
        // A last line that ends with the file and not with a line break still counts.
        EXPECT_EQ(LangText(103), "last line, no line break");
        EXPECT_EQ(LangText(104), c.hasSmile ? "\U0001F600 smile" : "104=?");
    }

    // UTF-16 without a byte-order mark is 8-bit text: the file is read, but gives nothing.
    std::string note;
    // In UTF-16 a zero byte stands beside each ASCII character, and the first NUL ends the text,
    // so no complete line is left. The language name changes all the same, because the file itself
    // could be read.
    LoadLanguage("Utf16LENoMark", note);
    EXPECT_EQ(CurrentLanguage(), "Utf16LENoMark");
    EXPECT_EQ(note, "");
    // Stops at the first wrong entry instead of reporting up to a thousand of them.
    for (int n = 0; n < kLangTableSize; ++n)
        ASSERT_EQ(LangTable()[static_cast<std::size_t>(n)], LangPlaceholder(n));
}

TEST(LanguageDecoding, BrokenBytesBecomeReplacementCharacters) {
    // The literal is split because a hex escape takes in every hex digit that follows: "\xFFb" in
    // one piece would be read as a single escape.
    EXPECT_EQ(DecodeLanguageBytes("\xEF\xBB\xBF"
                                  "a\xFF"
                                  "b"),
              "a\uFFFDb");
    // The length is given because the bytes include NULs. After the mark FF FE come the units
    // D800, half of a surrogate pair with no partner, and 0061, the "a".
    EXPECT_EQ(DecodeLanguageBytes(std::string("\xFF\xFE\x00\xD8"
                                              "a\x00",
                                              6)),
              "\uFFFDa"); // lone surrogate
    // After the mark FE FF comes the unit 0061, the "a", and then one byte that is only half a
    // unit and becomes a replacement character.
    EXPECT_EQ(DecodeLanguageBytes(std::string("\xFE\xFF\x00"
                                              "a\x00",
                                              5)),
              "a\uFFFD");                                                 // half a unit
    // Read as Windows-1252: E9 is é and 95 the bullet. 81 has no character there and comes out as
    // the code point of the same value.
    EXPECT_EQ(DecodeLanguageBytes("caf\xE9 \x95 \x81"), "café • \u0081"); // no mark, not UTF-8
}

// A text line starts with "ID" in capitals and has its first "=" as the sixth character. The three
// characters between are converted as a number, which may be hexadecimal, as in "$1F" for 31, or
// have a sign or leading blanks. What follows the "=" is the text, in which "|" stands for a line
// break. CR, LF and the pair of both end a line, and the last line for a number wins.
TEST(LanguageLines, TextLineRules) {
    // "number" is the table entry to look at and "text" what it must hold. A placeholder such as
    // "7=?" means that the line was not taken.
    struct Case {
        const char* file;
        int number;
        const char* text;
    } cases[] = {
        {"ID 05=x", 5, "x"},  // the blank is skipped
        {"ID05=x", 5, "5=?"}, // first "=" is the fifth character: no text line
        {"ID$1F=x", 31, "x"},
        {"IDx1F=x", 31, "x"},
        {"ID0x1=x", 1, "x"},
        {"ID+07=x", 7, "x"},
        {"ID-00=x", 0, "x"},
        {"ID999=x", 999, "x"},
        {"ID 7 =x", 7, "7=?"}, // a trailing blank fails the conversion
        {"id007=x", 7, "7=?"},
        {" ID007=x", 7, "7=?"},
        {"IDabc=x\nID002=y", 2, "y"}, // lines after a bad number are still read
        {"ID007=a=b", 7, "a=b"},
        {"ID007=  blanks kept  ", 7, "  blanks kept  "},
        {"ID007=", 7, ""},
        {"ID007=a|b||c", 7, "a\r\nb\r\n\r\nc"},
        {"ID007=first\nID007=second", 7, "second"},
        {"ID001=a\rID002=b\r\nID003=c", 2, "b"},
        {"ID001=a\rID002=b\r\nID003=c", 3, "c"},
        {"ID001=a\n\r\nID002=b\r\rID003=c\n", 3, "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TFilled filled = Fill(c.file);
        // Checked before the entry is read, so that a shorter table cannot lead to an index
        // outside it.
        ASSERT_EQ(filled.Table.size(), 1000u);
        EXPECT_EQ(filled.Table[static_cast<std::size_t>(c.number)], c.text);
    }
    // The text of a file ends at its first NUL.
    const TFilled cut = Fill(std::string("ID001=a\nID002=b\0c\nID003=d", 26));
    // The line with the NUL keeps what stands before it, and the line after it is not read.
    EXPECT_EQ(cut.Table[2], "b");
    EXPECT_EQ(cut.Table[3], "3=?");
}

// "-01" converts to -1 and stops the reading, unlike "-00", which is 0 and a normal entry. Entry 1
// therefore keeps "a" although "c" follows, and the late note is not seen.
TEST(LanguageLines, NegativeNumberEndsTheWalk) {
    const TFilled filled = Fill("ID001=a\nID-01=x\nID002=b\nID001=c\n#late note");
    EXPECT_EQ(filled.Table[1], "a");
    EXPECT_EQ(filled.Table[2], "2=?");
    EXPECT_EQ(filled.Note, "");
    EXPECT_EQ(Fill("ID003=a\nID-99=x\nID003=b").Table[3], "a");
}

// The run begins at the first line with "#", whatever stands before it, and its lines are joined
// with CR LF. Blanks and line breaks are trimmed from the ends of the whole note, not of each
// line, so "#  spaced  " followed by "#b" gives "spaced  ", a line break and "b".
TEST(LanguageLines, NoteTakesTheFirstRunOfNoteLines) {
    // "noteIn" is what the caller's note holds before the call, "note" what it must hold
    // afterwards.
    struct Case {
        const char* file;
        const char* noteIn;
        const char* note;
    } cases[] = {
        {"#a\n#b\nID001=x\n#c", "", "a\r\nb\r\nc"}, // a text line stays inside the run
        {"#a\nIDabc=x\n#b", "", "a\r\nb"},          // so does one whose number fails
        {"#a\n#b\n\n#c", "", "a\r\nb"},             // an empty line ends it
        {"#a\nID=1=x\n#b", "", "a"},                // so does a line that only starts with "ID"
        {"#a\nID\xC3\xA9"
         "0=x\n#b",
         "", "a"}, // "=" is the fifth character: no text line
        {"#a\nID\xC3\xA9"
         "01=x\n#b",
         "", "a\r\nb"},
        {"ID001=x\n\n#  spaced  \n#b", "", "spaced  \r\nb"},
        {"#\n#b", "", "b"},
        {"", "", ""},
        {"#a", "kept", "kept"}, // a note passed in receives nothing
        {"", " kept \r\n", "kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Fill(c.file, c.noteIn).Note, c.note);
    }
}

TEST_F(LanguageTable, EmptyFileAndTheLookupRules) {
    TempTree tree;
    tree.File("Languages/Empty.txt", "");
    // The first text has runs of nines of different lengths, the second none of three in a row.
    tree.File("Languages/Numbers.txt", "ID010=1999|99999 9999\nID011=9 99\n");
    SetDataFolderRoot(tree.Root());

    std::string note;
    LoadLanguage("Empty", note);
    EXPECT_EQ(CurrentLanguage(), "Empty");
    EXPECT_EQ(note, "");
    ASSERT_EQ(LangTable().size(), 1000u);
    EXPECT_EQ(LangText(0), "0=?");
    EXPECT_EQ(LangText(57), "57=?");
    // The replacement of "999" by "%.0n" is done at lookup and so hits the placeholder "999=?"
    // too.
    EXPECT_EQ(LangText(999), "%.0n=?");
    // The table has the numbers 0 to 999. Outside that range a lookup gives the same answer as
    // before the first load.
    EXPECT_EQ(LangText(1000), "ID???");
    EXPECT_EQ(LangText(-1), "ID???");

    LoadLanguage("Numbers", note);
    // Each "999" is replaced from the left without overlap: "1999" becomes "1%.0n", "99999"
    // becomes "%.0n99" and "9999" becomes "%.0n9".
    EXPECT_EQ(LangText(10), "1%.0n\r\n%.0n99 %.0n9");
    EXPECT_EQ(LangText(11), "9 99");
}

TEST_F(LanguageTable, BuiltInLanguageWhenNoFileCanBeRead) {
    TempTree tree;
    tree.File("Languages/Deutsch.txt", "#Note\nID101=Vergleichen\n");
    // A folder with the name of a language file: the name is found, but there is nothing to read.
    tree.Dir("Languages/Folder.txt");
    // Lies beside the Languages folder, where "../Outside" would lead if names with a path were
    // accepted.
    tree.File("Outside.txt", "ID101=outside\n");
    SetDataFolderRoot(tree.Root());

    const std::string english = Fill(BuiltinLanguageBytes()).Table[101];
    // Makes sure that the built-in language really has text 101, or the comparison below would
    // prove nothing.
    ASSERT_NE(english, "101=?");
    for (const char* name : {"Missing", "Folder", "../Outside", "", "Deutsch\\..\\..\\Outside"}) {
        SCOPED_TRACE(name);
        std::string note;
        // Loaded anew for each name, so that a failed load has to replace the German table and
        // cannot just leave the old one standing.
        LoadLanguage("Deutsch", note);
        ASSERT_EQ(LangText(101), "Vergleichen");
        // The German file has set the note, and a filled note would be kept by the next load.
        note.clear();
        LoadLanguage(name, note);
        // An empty name tells the built-in language from one that was read from a file.
        EXPECT_EQ(CurrentLanguage(), "");
        EXPECT_EQ(LangText(101), english);
        EXPECT_EQ(note, "");
    }
}

TEST_F(LanguageTable, FilesAreFoundBesideTheProgramNotInTheWorkingFolder) {
    // The build copies the shipped language files beside this test program.
    TempTree tree;
    // A decoy with another text: if the search went by the working folder, text 101 would show it.
    tree.File("Languages/Deutsch.txt", "ID101=from the working folder\n");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(tree.Root());

    std::string note;
    LoadLanguage("Deutsch", note);
    // Put back before the temporary folder, which is the working folder until here, goes out of
    // scope.
    std::filesystem::current_path(before);

    EXPECT_EQ(CurrentLanguage(), "Deutsch");
    EXPECT_EQ(LangText(101), "Vergleichen");
    EXPECT_EQ(LanguageFolder(), ProgramFolder() + "Languages"_n + platform::kPathSep);
    // A relative program folder would change its meaning with the working folder.
    EXPECT_TRUE(std::filesystem::path(ProgramFolder()).is_absolute());
}
