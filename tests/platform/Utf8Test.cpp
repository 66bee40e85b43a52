#include "platform/Utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, SequenceLengthsAndInvalidForms) {
    struct Case {
        std::string bytes;
        std::size_t length;
    } cases[] = {
        {"a", 1},           {"\xc3\xa9", 2},     {"\xe2\x82\xac", 3}, {"\xf0\x9f\x98\x80", 4},
        {"\xc0\xaf", 0},    {"\xe0\x80\xaf", 0}, {"\xed\xa0\x80", 0},  {"\xf4\x90\x80\x80", 0},
        {"\xc3", 0},        {"\x80", 0},         {"\xff", 0},         {"\xe2\x82", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::Utf8SequenceLength(c.bytes, 0), c.length) << c.bytes;
    EXPECT_TRUE(platform::IsValidUtf8("plain \xc3\xa9t\xc3\xa9"));
    EXPECT_FALSE(platform::IsValidUtf8("bad \xff name"));
}

TEST(Utf8, Utf16RoundTripKeepsLoneSurrogates) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"plain", "plain"},
        {u"\u00e9t\u00e9 \u20ac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xed\xa0\x80x"}, // lone high surrogate
        {u"a" + std::u16string(1, char16_t(0xDFFF)), "a\xed\xbf\xbf"},  // lone low surrogate
        {std::u16string(1, char16_t(0xDC00)) + std::u16string(1, char16_t(0xD800)), "\xed\xb0\x80\xed\xa0\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Wtf8FromUtf16(c.utf16), c.utf8);
        EXPECT_EQ(platform::Utf16FromWtf8(c.utf8), c.utf16);
    }
    // Bytes that are no UTF-8 at all become one U+FFFD each.
    EXPECT_EQ(platform::Utf16FromWtf8("a\xff\xc3"), u"a\uFFFD\uFFFD");
    // Native strings survive the trip through UTF-8 on every platform.
    const platform::NativeString name = platform::NativeFromUtf8("Fran\xc3\xa7" "ais.txt");
    EXPECT_EQ(platform::NativeFromUtf8(platform::Utf8FromNative(name)), name);
}
