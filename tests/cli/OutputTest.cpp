#include "cli/Output.h"

#include <gtest/gtest.h>

TEST(Output, TextEscapesWhatALineCannotHold) {
    struct Case {
        std::string path, text;
    } cases[] = {
#ifdef _WIN32
        // Backslashes separate the folders and print as they are.
        {"C:\\Users\\ann\\plain.txt", "C:\\Users\\ann\\plain.txt"},
        {"\\\\server\\share\\a b\\c.txt", "\\\\server\\share\\a b\\c.txt"},
        {"C:\\a\\\xc3\xa9t\xc3\xa9 \xe4\xb8\xad.txt", "C:\\a\\\xc3\xa9t\xc3\xa9 \xe4\xb8\xad.txt"},
        // What looks like the other platform's escapes is plain text here.
        {"C:\\x41\\u202E\\t\\n", "C:\\x41\\u202E\\t\\n"},
        // Bidirectional controls, which would show the rest of the line reversed.
        {"C:\\evil\xe2\x80\xaetxt.exe", "C:\\evil<U+202E>txt.exe"},
        {"C:\\\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "C:\\<U+202A><U+202B><U+202C><U+202D>"},
        {"C:\\\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "C:\\<U+2066><U+2067><U+2068><U+2069>"},
        {"C:\\\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "C:\\\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        // A lone surrogate (U+D800, U+DFFF) comes as bytes that are no UTF-8.
        {"C:\\a\xed\xa0\x80.txt", "C:\\a<xED><xA0><x80>.txt"},
        {"C:\\\xed\xbf\xbf", "C:\\<xED><xBF><xBF>"},
        // A C1 control is a valid name character that a terminal may act on.
        {"C:\\c1\xc2\x85", "C:\\c1<xC2><x85>"},
        // Not in a name, but in reasons and arguments quoted in messages.
        {"tab\there new\nline bell\x07 del\x7f", "tab<x09>here new<x0A>line bell<x07> del<x7F>"},
        {"a<b> <x41> <U+202E>", "a<x3C>b> <x3C>x41> <x3C>U+202E>"},
        {"<", "<x3C>"},
        {"bad\xff", "bad<xFF>"},
#else
        {"/a/plain.txt", "/a/plain.txt"},
        {"/a/back\\slash", "/a/back\\\\slash"},
        {"/a/tab\there", "/a/tab\\there"},
        {"/a/new\nline", "/a/new\\nline"},
        {"/a/bell\x07", "/a/bell\\x07"},
        {"/a/del\x7f", "/a/del\\x7f"},
        {"/a/\xc3\xa9t\xc3\xa9", "/a/\xc3\xa9t\xc3\xa9"},
        {"/a/bad\xff", "/a/bad\\xff"},
        {"/a/c1\xc2\x85", "/a/c1\\xc2\\x85"},
        // Bidirectional controls, which would show the rest of the line reversed.
        {"/a/evil\xe2\x80\xaetxt.exe", "/a/evil\\u202Etxt.exe"},
        {"/a/\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "/a/\\u202A\\u202B\\u202C\\u202D"},
        {"/a/\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "/a/\\u2066\\u2067\\u2068\\u2069"},
        // Their neighbours are printable and stay as they are.
        {"/a/\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "/a/\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        // Angle brackets are plain text here.
        {"/a/<x41> <U+202E>", "/a/<x41> <U+202E>"},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeText(c.path), c.text);
        EXPECT_EQ(UnescapeText(EscapeText(c.path)), c.path);
    }
}

// Text that no escape produced is read back as plainly as it can be.
TEST(Output, ReadingBackTakesTextThatIsNoEscapeAsItStands) {
    struct Case {
        std::string text, read;
    } cases[] = {
#ifdef _WIN32
        {"<", "<"}, {"a<", "a<"}, {"<x", "<x"}, {"<x4", "<x4"}, {"<x4>", "<x4>"}, {"<xZZ>", "<xZZ>"},
        {"<x41", "<x41"}, {"<U+", "<U+"}, {"<U+20>", "<U+20>"}, {"<U+202>", "<U+202>"}, {"<U+20G2>", "<U+20G2>"},
        {"<U+202E", "<U+202E"}, {"<u+202E>", "<u+202E>"}, {"<<x41>", "<A"}, {"<x41><x42>", "AB"},
#else
        {"\\", "\\"}, {"a\\", "a\\"}, {"\\x", "x"}, {"\\x4", "x4"}, {"\\xZZ", "xZZ"}, {"\\u20", "u20"},
        {"\\u20G2", "u20G2"}, {"\\q", "q"}, {"\\x41\\x42", "AB"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(UnescapeText(c.text), c.read) << c.text;
}

TEST(Output, JsonKeepsTheBytesOfNamesThatAreNotUtf8) {
    EXPECT_EQ(JsonLine("srcMiss", "/a/\"q\"\\\n"), R"({"list":"srcMiss","path":"/a/\"q\"\\\u000a"})");
    EXPECT_EQ(JsonLine("dstDups", "/a/\xc3\xa9"), "{\"list\":\"dstDups\",\"path\":\"/a/\xc3\xa9\"}");
    EXPECT_EQ(JsonLine("dstMiss", "/a/\xff"),
              "{\"list\":\"dstMiss\",\"path\":\"/a/\xef\xbf\xbd\",\"path_hex\":\"2f612fff\"}");
    // A bidirectional control stays as it is: JSON readers do not reorder anything.
    EXPECT_EQ(JsonLine("srcMiss", "/a/\xe2\x80\xae"), "{\"list\":\"srcMiss\",\"path\":\"/a/\xe2\x80\xae\"}");
}
