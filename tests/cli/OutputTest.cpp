#include "cli/Output.h"

#include <gtest/gtest.h>

TEST(Output, TextEscapesWhatALineCannotHold) {
    struct Case {
        std::string path, text;
    } cases[] = {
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeText(c.path), c.text);
        EXPECT_EQ(UnescapeText(EscapeText(c.path)), c.path);
    }
}

TEST(Output, JsonKeepsTheBytesOfNamesThatAreNotUtf8) {
    EXPECT_EQ(JsonLine("srcMiss", "/a/\"q\"\\\n"), R"({"list":"srcMiss","path":"/a/\"q\"\\\u000a"})");
    EXPECT_EQ(JsonLine("dstDups", "/a/\xc3\xa9"), "{\"list\":\"dstDups\",\"path\":\"/a/\xc3\xa9\"}");
    EXPECT_EQ(JsonLine("dstMiss", "/a/\xff"),
              "{\"list\":\"dstMiss\",\"path\":\"/a/\xef\xbf\xbd\",\"path_hex\":\"2f612fff\"}");
    // A bidirectional control stays as it is: JSON readers do not reorder anything.
    EXPECT_EQ(JsonLine("srcMiss", "/a/\xe2\x80\xae"), "{\"list\":\"srcMiss\",\"path\":\"/a/\xe2\x80\xae\"}");
}
