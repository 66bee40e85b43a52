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
}
