#include "i18n/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

TEST(FormatText, DirectivesArgumentsAndSeparators) {
    const TNumberSeparators german{".", ","};
    const TNumberSeparators english{",", "."};
    struct Case {
        const char* format;
        std::vector<TFormatArg> args;
        TNumberSeparators seps;
        const char* expected;
    } cases[] = {
        {"%.0n", {1234567}, german, "1.234.567"},
        {"%.0n", {-1234}, english, "-1,234"},
        {"%.0n", {999}, english, "999"},
        {"%.0n", {0}, english, "0"},
        {"%.0n", {std::numeric_limits<std::int64_t>::min()}, english, "-9,223,372,036,854,775,808"},
        {"%.0n", {1234.5}, english, "1,235"}, // half away from zero
        {"%.2n", {1234.5}, german, "1.234,50"},
        {"%.2n", {4.03}, german, "4,03"},
        {"%.2n", {999.995}, english, "1,000.00"},
        {"%n", {12}, english, "12.00"},
        {"%.2f", {4.1}, german, "4,10"},
        {"%.2f", {1234567.891}, german, "1234567,89"},
        {"%.2f", {-0.001}, english, "0.00"},
        {"%.2f", {-1.005}, english, "-1.01"},
        {"%.0f", {2.5}, english, "3"},
        {"%d files", {-42}, english, "-42 files"},
        {"%.3d", {7}, english, "007"},
        {"[%5d]", {42}, english, "[   42]"},
        {"[%-5s]", {"ab"}, english, "[ab   ]"},
        {"[%4s]", {"äö"}, english, "[  äö]"},
        {"%.2s", {"äöü"}, english, "äö"},
        {"%s:|%s", {"a.txt", "no space"}, english, "a.txt:|no space"},
        {"%1:s %0:s %s", {"a", "b"}, english, "b a b"},
        {"%D %S", {5, "x"}, english, "5 x"},
        {"100%% done", {}, english, "100% done"},
        {"%d", {"text"}, english, "%d"}, // a text where a number belongs
        {"%s", {5}, english, "%s"},      // a number where a text belongs
        {"%d %d", {1}, english, "1 %d"}, // too few arguments
        {"%d", {1.5}, english, "%d"},
        {"%q %", {1}, english, "%q %"},     // no directive at all
        {"%.99f", {1.0}, english, "%.99f"}, // a precision no layout wants
        {"%3:d %d", {1}, english, "%3:d %d"},
        {"%.0n %s", {1234, "x"}, {"\u00A0", ","}, "1\u00A0234 x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatText(c.format, c.args, c.seps), c.expected);
    }
}
