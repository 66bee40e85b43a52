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
